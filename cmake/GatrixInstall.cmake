include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GATRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/GatrixCore)

install(TARGETS GatrixCore EXPORT GatrixCoreTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/GatrixCore)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/GatrixCore
    FILES_MATCHING PATTERN "*.h")
install(EXPORT GatrixCoreTargets NAMESPACE GatrixCore:: DESTINATION ${GATRIX_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/GatrixCoreConfig.cmake.in
    ${PROJECT_BINARY_DIR}/GatrixCoreConfig.cmake INSTALL_DESTINATION ${GATRIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/GatrixCoreConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/GatrixCoreConfig.cmake
    ${PROJECT_BINARY_DIR}/GatrixCoreConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/GatrixDependencies.cmake
    DESTINATION ${GATRIX_CMAKE_DIR})
if(GATRIX_BUILD_APPS)
    install(TARGETS gatrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
