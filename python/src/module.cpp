// The gatrix Python module: the scripting facade under its own names, and a small Pythonic
// layer (read_fcs, Sample) over the same loading and gating road as the command-line tool.
#include "NumpyMat.h"
#include "Runtime.h"
#include "Sample.h"

#include "api/PythonApi.h"

#include <pybind11/stl.h>

#include <utility>

namespace py = pybind11;
using gatrix::python::Sample;

namespace {

using Release = py::call_guard<py::gil_scoped_release>;

// Polygons as lists of (x, y) tuples.
std::vector<std::vector<std::pair<double, double>>> polygonsOf(const gx::PythonApi& api)
{
    // Each vertex is reduced to its first and last coordinate, which gives one (x, y) pair per
    // vertex and one list per polygon.
    std::vector<std::vector<std::pair<double, double>>> polygons;
    for (const auto& polygon : api.gatePolygons()) {
        auto& vertices = polygons.emplace_back();
        for (const auto& vertex : polygon)
            vertices.emplace_back(vertex.front(), vertex.back());
    }
    return polygons;
}

// Text of a file as UTF-8 when it is valid UTF-8, else as Latin-1, as the tool shows it.
py::str fileText(const std::string& bytes)
{
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (!text) {
        // The failed UTF-8 attempt leaves a Python error set; it must be cleared before the second
        // decode, or it would leak into later calls.
        PyErr_Clear();
        // Latin-1 maps every byte to a character, so this decode does not reject content.
        text = PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    }
    if (!text)
        throw py::error_already_set();
    // The decoder returns a new reference; stealing it hands ownership to the py::str without an
    // extra increment.
    return py::reinterpret_steal<py::str>(text);
}

// One value per event as a one-dimensional view of the matrix.
py::object column(const cv::Mat& values)
{
    // The cast shares the matrix memory. reshape(-1) turns an N x 1 label matrix into N values,
    // and an empty matrix (shape 0 x 0) becomes length 0.
    return py::cast(values).attr("reshape")(-1);
}

} // namespace

PYBIND11_MODULE(_gatrix, module)
{
    module.doc() = "Flow-cytometry files, gates and automatic gating from GatrixCore";
    // The Qt application and the settings must exist before any class below is used, so they are
    // set up on import.
    gatrix::python::ensureRuntime();

    // Only the two library error types are mapped. Any other exception escapes this lambda, and
    // pybind11's standard translators handle it, so std::runtime_error becomes RuntimeError.
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer)
                std::rethrow_exception(pointer);
        } catch (const gatrix::python::OpenError& error) {
            PyErr_SetString(PyExc_OSError, error.what());
        } catch (const gatrix::python::ArgumentError& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        }
    });

    // Release drops the GIL for the duration of each call. setTubeIndex and disableOptimizations
    // run with the GIL held.
    py::class_<gx::PythonApi>(
        module, "PythonApi",
        "One sample file; every operation returns an empty result when there is no data.")
        .def(py::init<const std::string&, const std::string&>(), py::arg("path"),
             py::arg("root_gate") = "viable")
        .def("isEmpty", &gx::PythonApi::isEmpty, Release())
        .def("getTubeNames", &gx::PythonApi::getTubeNames, Release())
        .def("setTubeIndex", &gx::PythonApi::setTubeIndex, py::arg("index"))
        .def("events", &gx::PythonApi::events, Release())
        .def("filtered_events", &gx::PythonApi::filtered_events, py::arg("threshold"), Release())
        .def("antibodies", &gx::PythonApi::antibodies, Release())
        .def("cytometerName", &gx::PythonApi::cytometerName, Release())
        .def("cacheName", &gx::PythonApi::cacheName, Release())
        .def("medLabel", &gx::PythonApi::medLabel, Release())
        .def("hasGates", &gx::PythonApi::hasGates, Release())
        .def("gateNames", &gx::PythonApi::gateNames, Release())
        .def("gateLabels", &gx::PythonApi::gateLabels, Release())
        .def("filtered_gates", &gx::PythonApi::filtered_gates, py::arg("threshold"), Release())
        .def("gateMarkerInfo", &gx::PythonApi::gateMarkerInfo, Release())
        .def("gatePolygons", &polygonsOf, Release())
        .def("autoGate", &gx::PythonApi::autoGate, py::arg("train_path"),
             py::arg("num_initial_clusters") = -1, py::arg("top_n") = -1, Release())
        .def("autoGateNames", &gx::PythonApi::autoGateNames, Release())
        .def("autoGateLabels", &gx::PythonApi::autoGateLabels, Release())
        .def("logicleParameters", &gx::PythonApi::logicleParameters, py::arg("dim_index"), Release())
        .def("spilloverMatrix", &gx::PythonApi::spilloverMatrix, Release())
        .def("umapEmbedding", &gx::PythonApi::umapEmbedding, py::arg("num_components"), py::arg("num_train"),
             py::arg("num_more") = -1, Release())
        .def("umapEmbeddingCache", &gx::PythonApi::umapEmbeddingCache, Release())
        .def("umapClusterLabels", &gx::PythonApi::umapClusterLabels, Release())
        .def_static("disableOptimizations", &gx::PythonApi::disableOptimizations);

    module.def(
        "_read_fcs",
        [](const std::string& path, bool strict) {
            gatrix::python::FcsFile file;
            {
                // Only the file read runs without the GIL. Building the Python lists and dict
                // afterwards needs it again, which is why the block ends first.
                py::gil_scoped_release release;
                file = gatrix::python::readFcs(path, strict);
            }
            py::list channels;
            // Channel names and keywords come from file bytes that need not be UTF-8, so each goes
            // through fileText.
            for (const std::string& channel : file.channels)
                channels.append(fileText(channel));
            py::dict keywords;
            for (const auto& [key, value] : file.keywords)
                keywords[fileText(key)] = fileText(value);
            // The result is a tuple of channel list, events array and keyword dict; the events
            // array shares the matrix memory.
            return py::make_tuple(channels, file.events, keywords);
        },
        py::arg("path"), py::arg("strict") = false);

    // The constructor loads with the GIL released. The read-only properties keep the GIL, and
    // events returns an array over the sample's matrix without copying.
    py::class_<Sample>(module, "_Sample")
        .def(py::init<const std::string&, int>(), py::arg("path"), py::arg("tube") = 0, Release())
        .def_property_readonly("path", &Sample::path)
        .def_property_readonly("tube", &Sample::tube)
        .def_property_readonly("channels", &Sample::channels)
        .def_property_readonly("events", &Sample::events)
        .def_property_readonly("gate_names", &Sample::gateNames)
        .def("gate_labels",
             [](const Sample& sample) {
                 cv::Mat labels;
                 {
                     // The GIL is released only around the label lookup, because column creates a
                     // Python object and needs it back.
                     py::gil_scoped_release release;
                     labels = sample.gateLabels();
                 }
                 return column(labels);
             })
        .def(
            "autogate",
            [](Sample& sample, const std::string& trainDir, std::optional<int> topN,
               std::optional<int> clusters, std::optional<unsigned int> seed) {
                gatrix::python::AutogateResult result;
                {
                    py::gil_scoped_release release;
                    // The options are built from the Python arguments in field order: training
                    // folder, top_n, clusters, seed.
                    result = sample.autogate({trainDir, topN, clusters, seed});
                }
                // Python receives (labels, blast_share), with labels flattened to one value per
                // event.
                return py::make_tuple(column(result.labels), result.blastShare);
            },
            py::arg("train_dir"), py::arg("top_n") = py::none(), py::arg("clusters") = py::none(),
            py::arg("seed") = py::none())
        .def("evaluate", &Sample::evaluate)
        .def("umap", &Sample::umap, py::arg("n_train"), py::arg("n_more") = py::none(),
             py::arg("seed") = py::none(), Release());
}
