// Recordings in the ultrasound file format and B-mode images, through the scan library. HDF5 is
// not built for threads: its calls keep the interpreter lock, which serialises them.
#include <pybind11/stl.h>

#include <string>

#include "Gil.h"
#include "Scan.h"
#include "ostrel/scan/BMode.h"
#include "ostrel/scan/Uff.h"

namespace py = pybind11;
using namespace ostrel::scan;

namespace ostrelpy {

namespace {

// numpy shapes are signed, so sizes are converted before they are compared or passed on.
py::ssize_t Size(size_t n) {
    return static_cast<py::ssize_t>(n);
}

// Frames as the recording holds them: float32 waves x elements x samples.
std::vector<float> WavesOf(const Recording& r, const py::array& waves) {
    // The number of dimensions is tested first because shape(i) throws an index error for an axis
    // the array lacks, which would hide the message below.
    const bool shaped = waves.ndim() == 3 && waves.shape(0) == Size(r.waves.size()) &&
                        waves.shape(1) == Size(r.probe.elements) &&
                        waves.shape(2) == Size(r.samples);
    if (!shaped) {
        throw py::value_error("a frame of this recording has the shape (" +
                              std::to_string(r.waves.size()) + ", " +
                              std::to_string(r.probe.elements) + ", " + std::to_string(r.samples) +
                              ") (waves, elements, samples)");
    }
    // Converts other number types and memory layouts to float32 in C order; a float64 array in
    // Fortran order is accepted, for example. On failure `ensure` clears the Python error and
    // returns an empty handle, hence the test that follows.
    const auto values =
        py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(waves);
    if (!values) throw py::value_error("a frame holds numbers");
    // The values are copied, so the caller may release the interpreter lock without depending on
    // the numpy array.
    return {values.data(), values.data() + values.size()};
}

// Hands the vector to numpy without copying. It must hold waves x elements x samples values: 3
// waves, 128 elements and 2048 samples need 786432 floats.
py::array_t<float> FrameArray(const Recording& r, std::vector<float>&& values) {
    return ToArray(std::move(values),
                   {Size(r.waves.size()), Size(r.probe.elements), Size(r.samples)});
}

void BindRecording(py::module_& scan) {
    py::class_<RecordedWave>(scan, "RecordedWave", R"(A wave as the recording describes it:
wavefront 0 plane, 1 spherical; the source at `distance` (metres; infinite for a plane wave)
towards `azimuth` (radians); `delay` seconds (sample k at initial_time + k / fs + delay after the
wavefront passed the origin); transmit apodization per element.)")
        .def_readonly("wavefront", &RecordedWave::wavefront)
        .def_readonly("distance", &RecordedWave::distance)
        .def_readonly("azimuth", &RecordedWave::azimuth)
        .def_readonly("elevation", &RecordedWave::elevation)
        .def_readonly("delay", &RecordedWave::delay)
        .def_property_readonly("apodization",
                               [](const RecordedWave& w) { return ToArray(w.apodization); });
    // The `probe` attribute is returned as the Probe class that BindProbe registers, so that
    // registration must have run before the attribute is read. `waves` is converted to a new
    // Python list on each read, so appending to that list leaves the recording as it is.
    py::class_<Recording>(scan, "Recording", R"(Channel data as the ultrasound file format
describes it: sampling, probe, pulse, the waves with their delays; frames are float32 arrays
(waves, elements, samples), elements that did not receive a wave holding zeros.)")
        .def_readonly("sampling_frequency", &Recording::samplingFrequency, "Hz.")
        .def_readonly("initial_time", &Recording::initialTime, "Seconds.")
        .def_readonly("sound_speed", &Recording::soundSpeed, "Metres per second.")
        .def_readonly("modulation_frequency", &Recording::modulationFrequency, "Hz.")
        .def_readonly("prf", &Recording::prf, "Pulse repetition frequency, Hz (0: unknown).")
        .def_readonly("active_elements", &Recording::activeElements)
        .def_readonly("probe", &Recording::probe)
        .def_property_readonly("element_x", [](const Recording& r) { return ToArray(r.elementX); })
        .def_readonly("centre_frequency", &Recording::centreFrequency, "The pulse's, Hz.")
        .def_readonly("fractional_bandwidth", &Recording::fractionalBandwidth)
        .def_property_readonly(
            "waveform", [](const Recording& r) { return ToArray(r.waveform); },
            "The transmit burst at the sampling frequency (+-1).")
        .def_readonly("waves", &Recording::waves)
        .def_readonly("samples", &Recording::samples, "Per wave and element.")
        .def_property_readonly(
            "phantom",
            [](const Recording& r) {
                // Flattens the points into rows of four: two points give 8 floats and the shape
                // (2, 4), and no points give (0, 4), so column indexing works on an empty phantom
                // too.
                std::vector<float> values;
                for (const auto& p : r.phantom) values.insert(values.end(), p.begin(), p.end());
                return ToArray(std::move(values), {Size(r.phantom.size()), 4});
            },
            "The simulated medium's points: x, y, z (metres), reflectivity; empty when none.")
        .def_readonly("phantom_sound_speed", &Recording::phantomSoundSpeed)
        .def_property_readonly("frame_shape", [](const Recording& r) {
            return py::make_tuple(r.waves.size(), r.probe.elements, r.samples);
        });
}

void BindFiles(py::module_& scan) {
    py::class_<UffWriter>(scan, "UffWriter", R"(Writes a recording: the description at once,
then each frame appended and flushed, so the file holds every frame written whenever the writer
stops.)")
        .def(py::init<const std::string&, const Recording&>(), py::arg("path"),
             py::arg("recording"))
        .def(
            "append",
            [](UffWriter& w, const Recording& r, const py::array& waves) {
                // The shape is checked against the recording passed with the frame, so pass the
                // one the writer was created with.
                w.Append(WavesOf(r, waves));
            },
            py::arg("recording"), py::arg("waves"))
        .def_property_readonly("frames", &UffWriter::Frames)
        .def("close", &UffWriter::Close);
    py::class_<UffReader>(scan, "UffReader", "Reads a recording of channel data.")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("recording", &UffReader::Description)
        .def_property_readonly("frames", &UffReader::Frames)
        .def(
            "read_frame",
            [](const UffReader& r, uint64_t index) {
                // The shape comes from the reader's own description. The index is unsigned, so
                // pybind11 rejects a negative one instead of counting from the end.
                return FrameArray(r.Description(), r.ReadFrame(index));
            },
            py::arg("index"));
}

void BindBMode(py::module_& scan) {
    py::class_<BModeImage>(scan, "BModeImage", "A B-mode picture on square pixels.")
        .def_readonly("width", &BModeImage::width)
        .def_readonly("height", &BModeImage::height)
        .def_readonly("x0", &BModeImage::x0, "Metres: the centre of the top left pixel.")
        .def_readonly("z0", &BModeImage::z0)
        .def_readonly("pixel", &BModeImage::pixel, "Metres.")
        .def_readonly("dynamic_range", &BModeImage::dynamicRange, "dB from black to white.")
        .def_property_readonly(
            "grey",
            [](const BModeImage& i) {
                // The explicit copy is then moved into the array, so writing to the array in
                // Python leaves the image unchanged. Rows are the first axis, which puts pixel
                // (row, column) at row * width + column.
                return ToArray(std::vector<uint8_t>(i.grey), {Size(i.height), Size(i.width)});
            },
            "uint8 (rows, columns), top row first: the log-compressed picture.")
        .def_property_readonly(
            "envelope",
            [](const BModeImage& i) {
                return ToArray(std::vector<float>(i.envelope), {Size(i.height), Size(i.width)});
            },
            "float32 (rows, columns): the same pixels before log compression.");
    scan.def(
        "form_bmode",
        [](const Recording& r, const py::array& waves, float dynamicRange, float pixel, float top,
           float depth, float fNumber) {
            // Checked and copied while the interpreter lock is held, since both steps use Python
            // objects.
            std::vector<float> frame = WavesOf(r, waves);
            // The values are matched to the fields by position and all are floats, so the compiler
            // would not notice two of them swapped. Keep this order the same as in BModeSettings.
            const BModeSettings settings{dynamicRange, pixel, top, depth, fNumber};
            // Image formation works on C++ data only, so other Python threads can run meanwhile.
            // The lock is back before pybind11 converts the returned image.
            GilReleased release;
            return FormBMode(r, frame, settings);
        },
        py::arg("recording"), py::arg("waves"), py::arg("dynamic_range"), py::arg("pixel"),
        py::arg("top"), py::arg("depth"), py::arg("f_number"));
    scan.def("bmode_title", &BModeTitle, py::arg("recording"), py::arg("frame"));
    scan.def(
        "write_bmode_png",
        [](const std::string& path, const BModeImage& image, const std::string& title) {
            // The returned size is that of the figure written to the file, as WriteBModePng
            // reports it, not the width and height of `image`.
            const BModeFigure figure = WriteBModePng(path, image, title);
            return py::make_tuple(figure.width, figure.height);
        },
        py::arg("path"), py::arg("image"), py::arg("title") = "");
}

}  // namespace

// Recording is registered first because the writer, the reader and form_bmode name it in their
// signatures, which pybind11 renders at definition time.
void BindRecordings(py::module_& scan) {
    BindRecording(scan);
    BindFiles(scan);
    BindBMode(scan);
}

}  // namespace ostrelpy
