# One library per layer, and a check that a layer's code calls nothing above it.
#
# nubo_layer_check(<library> ALLOWED <lower libraries>...)
#   Fails at configure time when <library> names a nubo_* library outside ALLOWED, and adds
#   nubo_layer_check_<name>: an empty program linking every object of <library> (whole archive) with
#   only the libraries it declares. A call into a layer above is then an undefined reference, so the
#   build (target `all`) fails where a plain link would just never pull the offending object in.
file(WRITE ${CMAKE_BINARY_DIR}/layer_check_main.cpp "int main() { return 0; }\n")
add_library(nubo_layer_check_main OBJECT ${CMAKE_BINARY_DIR}/layer_check_main.cpp)
target_link_libraries(nubo_layer_check_main PRIVATE nubo_sanitizers)

function(nubo_layer_check library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALLOWED")
  get_target_property(direct ${library} LINK_LIBRARIES)
  foreach(item IN LISTS direct)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^nubo_" AND NOT item MATCHES "^nubo_(warnings|sanitizers|pch_.*)$"
       AND NOT item IN_LIST arg_ALLOWED)
      message(FATAL_ERROR "${library} links ${item}, which is not a layer below it (allowed: ${arg_ALLOWED})")
    endif()
  endforeach()
  string(REGEX REPLACE "^nubo_" "" name ${library})
  add_executable(nubo_layer_check_${name} $<TARGET_OBJECTS:nubo_layer_check_main>)
  target_link_libraries(nubo_layer_check_${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
endfunction()
