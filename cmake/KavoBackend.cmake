# kavo_add_backend_library(<name> SOURCES ... [LIBRARIES ...] [EXTRA_EXPORTS <list file> ...])
#
# A shared library that exports exactly the functions of the C interface, plus the symbols of its extra
# export lists (see merge_exports.cmake): everything else is hidden, static dependencies export nothing,
# and symbols bind inside the library itself, so that several backends can live in one process, each
# with its own loader table. The target's KAVO_EXTRA_EXPORT_FILES property names its lists, for the
# export tests. Exported code must reach the library as sources or object libraries: --exclude-libs
# hides whatever comes from a static archive.
set(KAVO_MERGE_EXPORTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/merge_exports.cmake)

function(kavo_add_backend_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;EXTRA_EXPORTS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES} $<TARGET_OBJECTS:kavo_interface_objects>)
  target_link_libraries(${name} PRIVATE kavo_interface_objects ${ARG_LIBRARIES})

  set(export_map ${KAVO_EXPORT_MAP})
  if(ARG_EXTRA_EXPORTS)
    set(export_map ${CMAKE_CURRENT_BINARY_DIR}/${name}_exports.map)
    string(REPLACE ";" "|" extra_lists "${ARG_EXTRA_EXPORTS}")
    add_custom_command(
      OUTPUT ${export_map}
      COMMAND ${CMAKE_COMMAND} -DINTERFACE_MAP=${KAVO_EXPORT_MAP} "-DEXTRA_LISTS=${extra_lists}"
              -DOUTPUT=${export_map} -P ${KAVO_MERGE_EXPORTS_SCRIPT}
      DEPENDS ${KAVO_EXPORT_MAP} ${ARG_EXTRA_EXPORTS} ${KAVO_MERGE_EXPORTS_SCRIPT}
      COMMENT "Adding the extra exports of ${name} to its version script"
      VERBATIM)
    add_custom_target(${name}_export_map DEPENDS ${export_map})
    add_dependencies(${name} ${name}_export_map)
  endif()

  target_link_options(${name} PRIVATE
    -Wl,--version-script=${export_map}
    -Wl,--exclude-libs,ALL
    -Wl,-Bsymbolic
    -Wl,--no-undefined)
  # Applications build against the public headers alone.
  target_link_libraries(${name} INTERFACE kavo_public_headers)
  # libKavoX.so.MAJOR names the binary interface; the file carries the whole version.
  set_target_properties(${name} PROPERTIES
    LINK_DEPENDS ${export_map}
    KAVO_EXTRA_EXPORT_FILES "${ARG_EXTRA_EXPORTS}"
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()
