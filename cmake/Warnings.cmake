# Project-wide compile settings as interface targets, so every target opts in the same way.
add_library(nubo_warnings INTERFACE)
target_compile_options(nubo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
# GCC 12 reports -Wrestrict false positives inside std::string concatenation once it inlines at
# -O2 and above (GCC bug 105329); they are about library code, not ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(nubo_warnings INTERFACE -Wno-restrict)
endif()
if(NUBO_WERROR)
  target_compile_options(nubo_warnings INTERFACE -Werror)
endif()

add_library(nubo_sanitizers INTERFACE)
if(NUBO_SANITIZE STREQUAL "address")
  target_compile_options(nubo_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(nubo_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(NUBO_SANITIZE STREQUAL "thread")
  # -Wno-tsan: GCC warns that Asio's atomic_thread_fence cannot be modelled; the fences only
  # order what the surrounding atomics already order.
  target_compile_options(nubo_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(nubo_sanitizers INTERFACE -fsanitize=thread)
elseif(NOT NUBO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "NUBO_SANITIZE must be empty, 'address' or 'thread'")
endif()
