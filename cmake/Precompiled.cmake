# Precompiled headers for the tests, where many translation units parse the same heavy third-party
# headers: GoogleTest everywhere, Beast and Asio wherever the mock platform or a test server is used.
#
# With -g, GCC writes these headers as a 100-300 MB file that takes about a third of the parse to load
# and three parses to write, so a header pays off only with many users: the tests have dozens, while
# the library has three Beast files (server/transport/connection.cpp, http_client.cpp,
# server/streams.cpp) and the platform one, and they parse the headers themselves.
#
# Two donors, each a one-file object library whose compile flags match its users', shared with
# REUSE_FROM. A user differing from its donor in a flag or a macro the headers look at gets
# -Winvalid-pch, an error under NUBO_WERROR, rather than a silently slower build. GCC only (clang's
# precompiled headers reject any difference in command-line macros; the fuzz preset builds no tests).
#
# Off by default: on the shared 2-core build machine the Beast+GoogleTest header took ten minutes to
# write and made each test file slower to compile than parsing the headers did (pty_runner_test 65 s
# against 10 s, streams_test 220 s against 58 s, debug, under load). Measure before turning it on:
# bench/fresh_check.sh, with NUBO_PCH=ON in the presets.
set(_nubo_pch_default OFF)
option(NUBO_PCH "Precompile the tests' heavy third-party headers (GCC)" ${_nubo_pch_default})
if(NUBO_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "NUBO_PCH is for GCC builds")
endif()

set(NUBO_PCH_UNIT_HEADERS
  <functional> <map> <memory> <optional> <string> <string_view> <vector>
  <fmt/format.h> <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>)
set(NUBO_PCH_NET_HEADERS
  ${NUBO_PCH_UNIT_HEADERS}
  <boost/asio/connect.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/ssl.hpp>
  <boost/asio/write.hpp> <boost/beast/core.hpp> <boost/beast/http.hpp> <boost/beast/websocket.hpp>)

# nubo_add_test_pch(): the donors (tests/CMakeLists.txt calls it once GoogleTest is found).
# unit: GoogleTest, fmt, nlohmann-json. net: that plus Beast and Asio.
function(nubo_add_test_pch)
  add_library(nubo_pch_unit_flags INTERFACE)
  target_link_libraries(nubo_pch_unit_flags INTERFACE nubo_warnings nubo_sanitizers fmt::fmt
                                                      nlohmann_json::nlohmann_json GTest::gtest GTest::gmock
                                                      Threads::Threads)
  # RE2's pkg-config flags give the tests that link nubo_cli -pthread (_REENTRANT); all get it.
  target_compile_options(nubo_pch_unit_flags INTERFACE -pthread)
  add_library(nubo_pch_net_flags INTERFACE)
  target_link_libraries(nubo_pch_net_flags INTERFACE nubo_pch_unit_flags Boost::headers OpenSSL::SSL)
  if(NOT NUBO_PCH)
    return()
  endif()
  # ccache caches compilations with a precompiled header only with these (ccache manual, "Precompiled
  # headers"); the sloppiness is set with the launcher in the top CMakeLists.txt.
  if(CCACHE_PROGRAM)
    target_compile_options(nubo_pch_unit_flags INTERFACE -fpch-preprocess)
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/pch_donor.cpp "// This target's product is its precompiled header.\n")
  foreach(kind unit net)
    add_library(nubo_pch_${kind} OBJECT ${CMAKE_BINARY_DIR}/pch_donor.cpp)
    target_link_libraries(nubo_pch_${kind} PRIVATE nubo_pch_${kind}_flags)
  endforeach()
  target_precompile_headers(nubo_pch_unit PRIVATE ${NUBO_PCH_UNIT_HEADERS})
  target_precompile_headers(nubo_pch_net PRIVATE ${NUBO_PCH_NET_HEADERS})
endfunction()

# nubo_use_pch(<target> unit|net): <target> reuses that donor's precompiled header.
function(nubo_use_pch target kind)
  if(NOT NUBO_PCH OR NOT TARGET nubo_pch_${kind}_flags)
    return()
  endif()
  target_link_libraries(${target} PRIVATE nubo_pch_${kind}_flags)
  target_precompile_headers(${target} REUSE_FROM nubo_pch_${kind})
endfunction()
