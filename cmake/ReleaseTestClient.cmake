# A second client for tests and benchmarks of the release check and the upgrade: its release
# location is a name under the reserved ".test" domain that only a proxy set in the caller's
# environment can reach, and its build time and version are fixed, so builds older and newer than it
# can be published. It trusts a signing key made for this build folder when it is first configured
# (NUBO_TEST_RELEASE_KEY is the private half, for the tests to sign releases with). The real client
# keeps its settings and gains no option.

set(_nubo_test_key_dir ${CMAKE_BINARY_DIR}/test-release-key)
if(NOT EXISTS ${_nubo_test_key_dir}/release-key.pub.pem)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/release-key.sh ${_nubo_test_key_dir}
                  OUTPUT_QUIET RESULT_VARIABLE _nubo_key_made)
  if(NOT _nubo_key_made EQUAL 0)
    message(FATAL_ERROR "cannot make the tests' release signing key (scripts/release-key.sh)")
  endif()
endif()
set(NUBO_TEST_RELEASE_KEY ${_nubo_test_key_dir}/release-key.pem)
set(NUBO_TEST_RELEASE_PUBLIC_KEY ${_nubo_test_key_dir}/release-key.pub.pem)

# `patience_ms` is how long its new-version notice waits for the release check after a command; an
# optional third argument replaces the release location (same host, with a path).
function(nubo_release_test_client target patience_ms)
  set(NUBO_RELEASE_CHANNEL "http://releases.nubo.test")
  if(ARGC GREATER 2)
    set(NUBO_RELEASE_CHANNEL "${ARGV2}")
  endif()
  if(NOT DEFINED NUBO_RELEASE_TEST_CLIENT_KEY)
    set(NUBO_RELEASE_TEST_CLIENT_KEY ${NUBO_TEST_RELEASE_PUBLIC_KEY})
  endif()
  nubo_read_release_public_key("${NUBO_RELEASE_TEST_CLIENT_KEY}" NUBO_RELEASE_PUBLIC_KEY_PEM)
  set(NUBO_EFFECTIVE_BUILD_TIME "2025-11-13T09:43:20")
  set(NUBO_VERSION "v0.17.0")
  set(NUBO_COMMIT_HASH "3a13664")
  set(NUBO_NOTICE_PATIENCE_MS "${patience_ms}")
  set(settings ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_build_settings.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/src/config/build_settings.cpp.in ${settings} @ONLY)
  # The settings object is linked ahead of nubo_util, so the library's own settings member is never
  # pulled in.
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/main.cpp ${settings})
  target_link_libraries(${target} PRIVATE nubo_app nubo_warnings)
endfunction()

# The same client built without a release key: it installs releases checked by their published
# checksum alone.
function(nubo_unsigned_release_test_client target patience_ms)
  set(NUBO_RELEASE_TEST_CLIENT_KEY "")
  nubo_release_test_client(${target} ${patience_ms})
endfunction()
