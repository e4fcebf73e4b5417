# Installs the library, its headers, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS veltosound EXPORT VeltoSoundTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VeltoSound)

set(VELTOSOUND_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VeltoSound)
install(EXPORT VeltoSoundTargets NAMESPACE VeltoSound:: DESTINATION ${VELTOSOUND_CMAKE_DIR})
configure_package_config_file(cmake/VeltoSoundConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VeltoSoundConfig.cmake
  INSTALL_DESTINATION ${VELTOSOUND_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VeltoSoundConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VeltoSoundConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VeltoSoundConfigVersion.cmake
        DESTINATION ${VELTOSOUND_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so that an installed tree
# still works after `cmake --install --prefix` elsewhere or a move.
file(RELATIVE_PATH VELTOSOUND_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VELTOSOUND_PC_TO_PREFIX "${VELTOSOUND_PC_TO_PREFIX}")
configure_file(cmake/veltosound.pc.in ${CMAKE_CURRENT_BINARY_DIR}/veltosound.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/veltosound.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
