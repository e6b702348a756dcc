# Installation: the shared library with its soname, the public headers, the
# compiled data files with the default configuration, the build tools, a
# CMake package (find_package(qv3adv64)) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS qv3adv64 EXPORT qv3adv64Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/qv3alib/qv3msg.h ${PROJECT_SOURCE_DIR}/qv3alib/qv3status.h
  ${PROJECT_SOURCE_DIR}/qv3alib/qv3settings.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES
  ${QV_DATA_OUTPUT_DIR}/qvbase3.dct ${QV_DATA_OUTPUT_DIR}/qvbase3.msg
  ${QV_DATA_OUTPUT_DIR}/tarn.ini ${QV_DATA_OUTPUT_DIR}/quorra.pro
  ${QV_DATA_OUTPUT_DIR}/quorra.srv ${QV_DATA_OUTPUT_DIR}/quorra.app
  ${QV_DATA_OUTPUT_DIR}/default.pfl
  DESTINATION ${QV_INSTALL_DATADIR})
# Every program: the build tools and the utilities.  The utilities link the
# static library, which loads its codec libraries (libpicx20.so, libasj2k.so,
# installed in the library folder) beside itself, else through the program's
# run path: ../lib from the program's own folder, wherever the tree lies.
set(QV_INSTALLED_PROGRAMS qv3dict qv3info qv3dcomb qv3icomb cfgsource qv3list qv3file qv3valid
                          qv3comp qv3conv qv3echo)
file(RELATIVE_PATH QV_LIBDIR_FROM_BINDIR /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(${QV_INSTALLED_PROGRAMS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/${QV_LIBDIR_FROM_BINDIR}")
install(TARGETS ${QV_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(QV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qv3adv64)
install(EXPORT qv3adv64Targets NAMESPACE qv3adv64:: DESTINATION ${QV_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qv3adv64Config.cmake.in
  ${CMAKE_BINARY_DIR}/qv3adv64Config.cmake
  INSTALL_DESTINATION ${QV_PACKAGE_DIR}
  PATH_VARS QV_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qv3adv64ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qv3adv64Config.cmake
  ${CMAKE_BINARY_DIR}/qv3adv64ConfigVersion.cmake DESTINATION ${QV_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own folder, so that the tree
# may be installed anywhere (--prefix at install time).
file(RELATIVE_PATH QV_PC_PREFIX_FROM_PCFILEDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QV_PC_PREFIX_FROM_PCFILEDIR "${QV_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qv3adv64.pc.in ${CMAKE_BINARY_DIR}/qv3adv64.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qv3adv64.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
