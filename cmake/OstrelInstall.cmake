# How the libraries meet the programs that use them: versioned shared libraries, the install
# layout, the CMake package Ostrel and the pkg-config file ostrel.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The five libraries and the platform libraries carry the project's version; their SONAME carries
# the major version, which changes when an interface breaks. Installed as Debian packages them:
# libX.so.1.0 the file, libX.so.1 (the SONAME) for programs that run, libX.so for linking.
set(OSTREL_LIBRARIES Ostrel Plenkit Plenkor Voltrim Ampora)
foreach(lib ${OSTREL_LIBRARIES} OstrelSim OstrelVfio)
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()

# Hosts include <ostrel/Ostrel.h>, <ostrel/IHV.h>, ...: the interfaces under one folder of their
# own. The header of the platform API is installed beside them, for a lab that binds another PCI
# driver.
set(OSTREL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/ostrel)
foreach(lib ${OSTREL_LIBRARIES})
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The public headers use C++17 and the standard library only.
  target_compile_features(${lib} INTERFACE cxx_std_17)
endforeach()
file(GLOB OSTREL_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${OSTREL_PUBLIC_HEADERS} ${PROJECT_SOURCE_DIR}/pcie/Platform.h
  DESTINATION ${OSTREL_INCLUDE_DIR} COMPONENT Development)

install(TARGETS ${OSTREL_LIBRARIES} EXPORT OstrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
# The simulated bus is the default platform that libOstrel loads, so a lab can develop and run
# its programs without a board. Nothing links it: it is installed as a library to load, with no
# target of the package and no headers.
install(TARGETS OstrelSim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
  NAMELINK_SKIP)
# The VFIO platform, for a board bound to vfio-pci, likewise loaded by name (OSTREL_PLATFORM).
install(TARGETS OstrelVfio LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
  NAMELINK_SKIP)

# The tool finds its libraries relative to itself wherever the tree is installed.
file(RELATIVE_PATH OSTREL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(ostrel PROPERTIES INSTALL_RPATH "$ORIGIN/${OSTREL_BIN_TO_LIB}")
install(TARGETS ostrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

set(OSTREL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)
install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${OSTREL_PACKAGE_DIR}
  COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OstrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OstrelConfig.cmake INSTALL_DESTINATION ${OSTREL_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OstrelConfig.cmake
  ${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake DESTINATION ${OSTREL_PACKAGE_DIR}
  COMPONENT Development)

# ostrel.pc finds the prefix from its own place, so the tree may be installed anywhere
# (cmake --install --prefix P).
set(OSTREL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH OSTREL_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${OSTREL_PKGCONFIG_DIR}
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OSTREL_PC_TO_PREFIX "${OSTREL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ostrel.pc.in ${PROJECT_BINARY_DIR}/ostrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ostrel.pc DESTINATION ${OSTREL_PKGCONFIG_DIR}
  COMPONENT Development)
