# Installs the two backend libraries as one package: the shared libraries with their soname links, the
# public headers, a CMake package (find_package(Kavo) gives Kavo::Headers, Kavo::OpenGL and Kavo::Vulkan)
# and a pkg-config file per library. Nothing else is installed: the static dependencies live inside the
# libraries, and the installed interface names none of them.
include(CMakePackageConfigHelpers)

set(KAVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kavo)
set(KAVO_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(KavoOpenGL PROPERTIES EXPORT_NAME OpenGL)
set_target_properties(KavoVulkan PROPERTIES EXPORT_NAME Vulkan)
install(TARGETS kavo_public_headers KavoOpenGL KavoVulkan
  EXPORT KavoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# kavo.h is generated apart from the hand-written headers it includes; both directories go whole.
list(TRANSFORM KAVO_PUBLIC_HEADER_DIRS APPEND / OUTPUT_VARIABLE KAVO_PUBLIC_HEADER_CONTENTS)
install(DIRECTORY ${KAVO_PUBLIC_HEADER_CONTENTS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

install(EXPORT KavoTargets NAMESPACE Kavo:: DESTINATION ${KAVO_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KavoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KavoConfig.cmake
  INSTALL_DESTINATION ${KAVO_INSTALL_CMAKEDIR})
# Any version of the same major one is accepted, as the soname, which carries the major version alone.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KavoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KavoConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KavoConfigVersion.cmake
  DESTINATION ${KAVO_INSTALL_CMAKEDIR})

# pkg-config files find the prefix from their own place, so that `cmake --install --prefix` anywhere (and
# moving the installed tree) keeps them right. A directory given as an absolute path stays absolute.
function(kavo_pkgconfig_path variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(${variable} "${dir}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${KAVO_INSTALL_PKGCONFIGDIR}")
  set(KAVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KAVO_PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_PREFIX}/${KAVO_INSTALL_PKGCONFIGDIR}
    ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" KAVO_PC_PREFIX_FROM_PCFILEDIR "${KAVO_PC_PREFIX_FROM_PCFILEDIR}")
  set(KAVO_PC_PREFIX "\${pcfiledir}/${KAVO_PC_PREFIX_FROM_PCFILEDIR}")
endif()
kavo_pkgconfig_path(KAVO_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
kavo_pkgconfig_path(KAVO_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")

foreach(backend OpenGL Vulkan)
  string(TOLOWER ${backend} KAVO_PC_BACKEND_NAME)
  set(KAVO_PC_BACKEND ${backend})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kavo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kavo-${KAVO_PC_BACKEND_NAME}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kavo-${KAVO_PC_BACKEND_NAME}.pc DESTINATION ${KAVO_INSTALL_PKGCONFIGDIR})
endforeach()
