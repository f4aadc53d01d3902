# The clients the end-to-end tests of the release check and the upgrade run (see
# cmake/ReleaseTestClient.cmake). Their notice waits generously, so a loaded test machine still sees
# the notice; a silent release host is bounded by the check's own timeouts.
include(${PROJECT_SOURCE_DIR}/cmake/ReleaseTestClient.cmake)
nubo_release_test_client(nubo_release_test_client 10000)
nubo_unsigned_release_test_client(nubo_unsigned_release_test_client 10000)
target_compile_definitions(nubo_e2e_tests PRIVATE
                           NUBO_RELEASE_TEST_CLIENT="$<TARGET_FILE:nubo_release_test_client>"
                           NUBO_UNSIGNED_RELEASE_TEST_CLIENT="$<TARGET_FILE:nubo_unsigned_release_test_client>"
                           NUBO_TEST_RELEASE_KEY="${NUBO_TEST_RELEASE_KEY}")
add_dependencies(nubo_e2e_tests nubo_release_test_client nubo_unsigned_release_test_client)
# The same client with an https release location, for what a TLS release host may and may not do.
nubo_release_test_client(nubo_https_release_test_client 10000 "https://releases.nubo.test")
target_compile_definitions(nubo_e2e_tests PRIVATE
                           NUBO_HTTPS_RELEASE_TEST_CLIENT="$<TARGET_FILE:nubo_https_release_test_client>")
add_dependencies(nubo_e2e_tests nubo_https_release_test_client)
