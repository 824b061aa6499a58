include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GATRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/GatrixCore)

install(TARGETS GatrixCore EXPORT GatrixCoreTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/GatrixCore)
# Internal helpers stay out of the install; their names are unique across floors.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/internal.txt gatrix_internal_headers REGEX "^[a-z]")
set(gatrix_internal_patterns "")
foreach(header IN LISTS gatrix_internal_headers)
    get_filename_component(name ${header} NAME)
    list(APPEND gatrix_internal_patterns PATTERN ${name} EXCLUDE)
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/GatrixCore
    FILES_MATCHING PATTERN "*.h" ${gatrix_internal_patterns})
install(FILES ${PROJECT_BINARY_DIR}/src/include/GatrixExport.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/GatrixCore)
install(EXPORT GatrixCoreTargets NAMESPACE GatrixCore:: DESTINATION ${GATRIX_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/GatrixCoreConfig.cmake.in
    ${PROJECT_BINARY_DIR}/GatrixCoreConfig.cmake INSTALL_DESTINATION ${GATRIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/GatrixCoreConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/GatrixCoreConfig.cmake
    ${PROJECT_BINARY_DIR}/GatrixCoreConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/GatrixFindOpenCV.cmake
    DESTINATION ${GATRIX_CMAKE_DIR})
if(GATRIX_BUILD_APPS)
    # The installed tool finds the installed library wherever the prefix is.
    set_target_properties(gatrix PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS gatrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
