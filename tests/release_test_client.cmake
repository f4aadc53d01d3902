# A second client, built only with the tests, for the end-to-end tests of the release check and the
# upgrade: its release location is a name under the reserved ".test" domain that only a proxy set in
# the test's environment (the mock) can reach, and its build time and version are fixed, so tests can
# publish builds older and newer than it. The real client keeps its settings and gains no option.
block()
  set(NUBO_RELEASE_CHANNEL "http://releases.nubo.test")
  set(NUBO_EFFECTIVE_BUILD_TIME "2025-11-13T09:43:20")
  set(NUBO_VERSION "v0.17.0")
  set(NUBO_COMMIT_HASH "3a13664")
  # Generous, so a loaded test machine still sees the notice; the silent host is bounded by the fetch.
  set(NUBO_NOTICE_PATIENCE_MS "10000")
  configure_file(${PROJECT_SOURCE_DIR}/src/config/build_settings.cpp.in
                 ${CMAKE_CURRENT_BINARY_DIR}/generated/release_test_build_settings.cpp @ONLY)
endblock()
# The settings object is linked ahead of nubo_core, so the library's own settings member is never
# pulled in.
add_executable(nubo_release_test_client ${PROJECT_SOURCE_DIR}/src/main.cpp
                                        ${CMAKE_CURRENT_BINARY_DIR}/generated/release_test_build_settings.cpp)
target_link_libraries(nubo_release_test_client PRIVATE nubo_core nubo_warnings)
target_compile_definitions(nubo_e2e_tests PRIVATE
                           NUBO_RELEASE_TEST_CLIENT="$<TARGET_FILE:nubo_release_test_client>")
add_dependencies(nubo_e2e_tests nubo_release_test_client)
