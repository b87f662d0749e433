# kavo_add_backend_library(<name> SOURCES ... [LIBRARIES ...])
#
# A shared library that exports exactly the functions of the C interface: everything is hidden but the
# names in the generated version script, static dependencies export nothing, and symbols bind inside
# the library itself, so that several backends can live in one process, each with its own loader table.
function(kavo_add_backend_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES} $<TARGET_OBJECTS:kavo_interface_objects>)
  target_link_libraries(${name} PRIVATE kavo_interface_objects ${ARG_LIBRARIES})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${KAVO_EXPORT_MAP}
    -Wl,--exclude-libs,ALL
    -Wl,-Bsymbolic
    -Wl,--no-undefined)
  # Applications build against the public headers alone.
  target_link_libraries(${name} INTERFACE kavo_public_headers)
  # libKavoX.so.MAJOR names the binary interface; the file carries the whole version.
  set_target_properties(${name} PROPERTIES
    LINK_DEPENDS ${KAVO_EXPORT_MAP}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()
