# Settings baked into the executable. Addresses default to the reserved .example domain;
# packagers and tests override them with -D.
set(NUBO_SERVER_ENDPOINT "https://api.nubo.example/v1" CACHE STRING "Built-in API root")
set(NUBO_RELEASE_CHANNEL "https://releases.nubo.example" CACHE STRING "Release location")
set(NUBO_DOCS_BASE "https://docs.nubo.example" CACHE STRING "User documentation base address")
set(NUBO_SUPPORT_EMAIL "support@nubo.example" CACHE STRING "Support e-mail address")
set(NUBO_CONTACT_EMAIL "contact@nubo.example" CACHE STRING "Contact e-mail address")
set(NUBO_TERMS_URL "https://nubo.example/terms-and-conditions" CACHE STRING "Terms and conditions page")
set(NUBO_OBJECT_STORAGE_ENDPOINT "https://s3.nubo.example" CACHE STRING "Object-storage endpoint")
set(NUBO_TCP_ENDPOINT_HOST "tcp.nubo.example" CACHE STRING "Public TCP endpoint host")
set(NUBO_NOTICE_PATIENCE_MS "200" CACHE STRING
    "How long, in milliseconds, the new-version notice waits after a command for the release check")
set(NUBO_OS "linux" CACHE STRING "Target operating system word")
set(NUBO_ARCH "amd64" CACHE STRING "Target processor word")

find_package(Git QUIET)
set(_nubo_git_version "")
set(_nubo_git_hash "")
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --abbrev=0 --match "v[0-9]*"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE _nubo_git_version
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE _nubo_git_hash
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(_nubo_git_version STREQUAL "")
  set(_nubo_git_version "v${PROJECT_VERSION}")
endif()
if(_nubo_git_hash STREQUAL "")
  set(_nubo_git_hash "0000000")
endif()
set(NUBO_VERSION "${_nubo_git_version}" CACHE STRING "Release version (from git tags when empty)")
set(NUBO_COMMIT_HASH "${_nubo_git_hash}" CACHE STRING "Source revision")

# UTC, no zone; honours SOURCE_DATE_EPOCH for reproducible builds.
string(TIMESTAMP _nubo_build_time "%Y-%m-%dT%H:%M:%S" UTC)
set(NUBO_BUILD_TIME "" CACHE STRING "Build time override (layout 2025-11-13T09:43:20)")
if(NUBO_BUILD_TIME STREQUAL "")
  set(NUBO_EFFECTIVE_BUILD_TIME "${_nubo_build_time}")
else()
  set(NUBO_EFFECTIVE_BUILD_TIME "${NUBO_BUILD_TIME}")
endif()

# The Ed25519 public key (a PEM file, see scripts/release-key.sh) that releases must be signed with
# for `nubo upgrade` to install them. Without one the client checks only the published checksum and
# says that the release is unsigned.
set(NUBO_RELEASE_PUBLIC_KEY "" CACHE FILEPATH "PEM file of the release signing key's public half")
function(nubo_read_release_public_key path out)
  set(pem "")
  if(NOT path STREQUAL "")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "NUBO_RELEASE_PUBLIC_KEY: ${path} does not exist")
    endif()
    file(READ "${path}" pem)
    if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----")
      message(FATAL_ERROR "NUBO_RELEASE_PUBLIC_KEY: ${path} is not a PEM public key")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  endif()
  set(${out} "${pem}" PARENT_SCOPE)
endfunction()
nubo_read_release_public_key("${NUBO_RELEASE_PUBLIC_KEY}" NUBO_RELEASE_PUBLIC_KEY_PEM)
