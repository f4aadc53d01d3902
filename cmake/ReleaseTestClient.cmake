# A second client for tests and benchmarks of the release check and the upgrade: its release
# location is a name under the reserved ".test" domain that only a proxy set in the caller's
# environment can reach, and its build time and version are fixed, so builds older and newer than it
# can be published. The real client keeps its settings and gains no option.
# `patience_ms` is how long its new-version notice waits for the release check after a command; an
# optional third argument replaces the release location (same host, with a path).
function(nubo_release_test_client target patience_ms)
  set(NUBO_RELEASE_CHANNEL "http://releases.nubo.test")
  if(ARGC GREATER 2)
    set(NUBO_RELEASE_CHANNEL "${ARGV2}")
  endif()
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
