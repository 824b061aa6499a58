#pragma once

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace pybind11::detail {

// cv::Mat to a numpy array that shares the matrix's memory: the array's base object holds a
// reference to the matrix, so nothing is copied and the data lives as long as either side.
template <> struct type_caster<cv::Mat>
{
    PYBIND11_TYPE_CASTER(cv::Mat, _("numpy.ndarray"));

    bool load(handle, bool) { return false; }

    static handle cast(const cv::Mat& matrix, return_value_policy, handle)
    {
        dtype type = dtypeOf(matrix.depth());
        if (matrix.empty())
            return array(type, std::vector<ssize_t>{0, 0}).release();
        const cv::Mat source = matrix.isContinuous() ? matrix : matrix.clone();
        const auto* owner = new cv::Mat(source);
        capsule base(owner, [](void* pointer) { delete static_cast<cv::Mat*>(pointer); });
        const auto element = static_cast<ssize_t>(source.elemSize1());
        const ssize_t channels = source.channels();
        std::vector<ssize_t> shape{source.rows, source.cols};
        std::vector<ssize_t> strides{static_cast<ssize_t>(source.step[0]), element * channels};
        if (channels > 1) {
            shape.push_back(channels);
            strides.push_back(element);
        }
        array result(type, shape, strides, source.data, base);
        return result.release();
    }

private:
    static dtype dtypeOf(int depth)
    {
        switch (depth) {
        case CV_8U:
            return dtype::of<uint8_t>();
        case CV_8S:
            return dtype::of<int8_t>();
        case CV_16U:
            return dtype::of<uint16_t>();
        case CV_16S:
            return dtype::of<int16_t>();
        case CV_32S:
            return dtype::of<int32_t>();
        case CV_32F:
            return dtype::of<float>();
        default:
            return dtype::of<double>();
        }
    }
};

} // namespace pybind11::detail
