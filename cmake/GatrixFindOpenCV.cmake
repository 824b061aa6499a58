# Shared by the build and by the installed package config, so that a consumer finds
# OpenCV the same way.
# Debian's small OpenCV packages ship no OpenCVConfig.cmake; use it when the
# full package is present, else find the two libraries by hand.
if(NOT TARGET Gatrix::OpenCV)
    find_package(OpenCV QUIET COMPONENTS core ml)
    add_library(Gatrix::OpenCV INTERFACE IMPORTED)
    if(OpenCV_FOUND)
        target_link_libraries(Gatrix::OpenCV INTERFACE opencv_core opencv_ml)
    else()
        find_path(GATRIX_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
        find_library(GATRIX_OPENCV_CORE_LIBRARY opencv_core REQUIRED)
        find_library(GATRIX_OPENCV_ML_LIBRARY opencv_ml REQUIRED)
        target_include_directories(Gatrix::OpenCV INTERFACE ${GATRIX_OPENCV_INCLUDE_DIR})
        target_link_libraries(Gatrix::OpenCV INTERFACE ${GATRIX_OPENCV_CORE_LIBRARY} ${GATRIX_OPENCV_ML_LIBRARY})
    endif()
endif()
