// Recordings in the ultrasound file format through libhdf5.
#include "ostrel/scan/Uff.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Hdf5.h"
#include "RecordingCheck.h"

namespace ostrel::scan {

namespace {

// Writes channel data to an HDF5 file and reads it back, with one four-axis dataset of frames x
// waves x elements x samples under channel_data. The writer stores the whole description first and
// then grows the dataset by one frame per Append, so waves, elements and samples are fixed from
// the start. The reader goes the other way: it takes the probe, then the waves, then the dataset's
// shape, each step checked against the sizes found before it, and afterwards fetches single frames
// by index. Each class keeps its handles, its Recording and its frame count in a private File.
// Arrays that the format describes as [N x k] are stored here with the axes swapped, as (k, N), so
// each quantity is a contiguous row.
const char* const CHANNEL_DATA = "channel_data";

void WritePoint(hid_t parent, const std::string& name, float distance, float azimuth,
                float elevation) {
    const hdf5::Handle point = hdf5::CreateObject(parent, name, "uff.point");
    hdf5::WriteNumber(point.Id(), "distance", distance);
    hdf5::WriteNumber(point.Id(), "azimuth", azimuth);
    hdf5::WriteNumber(point.Id(), "elevation", elevation);
}

// Per element: x, y, z, theta, phi, width, height; the format's [N x 7] is HDF5's (7, N).
std::vector<float> Geometry(const Recording& r) {
    const uint32_t n = r.probe.elements;
    std::vector<float> geometry(7 * size_t{n}, 0.0f);
    for (uint32_t e = 0; e < n; ++e) {
        geometry[e] = r.elementX[e];
        geometry[5 * size_t{n} + e] = r.probe.elementWidth;
        geometry[6 * size_t{n} + e] = r.probe.elementHeight;
    }
    return geometry;
}

void WriteProbe(hid_t parent, const Recording& r) {
    const hdf5::Handle probe = hdf5::CreateObject(parent, "probe", "uff.linear_array");
    hdf5::WriteNumber(probe.Id(), "N", r.probe.elements);
    hdf5::WriteNumber(probe.Id(), "pitch", r.probe.pitch);
    hdf5::WriteNumber(probe.Id(), "element_width", r.probe.elementWidth);
    hdf5::WriteNumber(probe.Id(), "element_height", r.probe.elementHeight);
    hdf5::WriteArray(probe.Id(), "geometry", {7, r.probe.elements}, Geometry(r));
}

// The sound speed is the recording's single value repeated in each wave. ReadWave takes back
// neither it nor the event number, so a wave's place in the list is what ties it to the data's
// second axis.
void WriteWave(hid_t parent, const std::string& name, const RecordedWave& wave, uint32_t event,
               float soundSpeed) {
    const hdf5::Handle group = hdf5::CreateObject(parent, name, "uff.wave");
    hdf5::WriteNumber(group.Id(), "wavefront", wave.wavefront);
    WritePoint(group.Id(), "source", wave.distance, wave.azimuth, wave.elevation);
    WritePoint(group.Id(), "origin", 0, 0, 0);
    const hdf5::Handle apodization =
        hdf5::CreateObject(group.Id(), "apodization", "uff.apodization");
    // One weight per element as (n, 1). ReadApodization accepts the vector by its count of values,
    // which must equal the probe's elements, so CheckDescription insists on that length before
    // writing.
    hdf5::WriteArray(apodization.Id(), "apodization_vector", {wave.apodization.size(), 1},
                     wave.apodization);
    hdf5::WriteNumber(group.Id(), "event", event);
    hdf5::WriteNumber(group.Id(), "delay", wave.delay);
    hdf5::WriteNumber(group.Id(), "sound_speed", soundSpeed);
}

void WriteSequence(hid_t parent, const Recording& r) {
    const auto count = static_cast<uint32_t>(r.waves.size());
    const hdf5::Handle list = hdf5::CreateObject(parent, "sequence", "uff.wave", count, true);
    for (uint32_t w = 0; w < count; ++w) {
        // Names and events count from 1 while the data's wave axis counts from 0: waves[0] becomes
        // sequence_0001 with event 1 and is row 0 of a frame.
        WriteWave(list.Id(), fmt::format("sequence_{:04}", w + 1), r.waves[w], w + 1, r.soundSpeed);
    }
}

void WritePulse(hid_t parent, const Recording& r) {
    const hdf5::Handle pulse = hdf5::CreateObject(parent, "pulse", "uff.pulse");
    hdf5::WriteNumber(pulse.Id(), "center_frequency", r.centreFrequency);
    hdf5::WriteNumber(pulse.Id(), "fractional_bandwidth", r.fractionalBandwidth);
    hdf5::WriteNumber(pulse.Id(), "phase", 0);
    // The waveform is stored for other readers of the file: ReadOptional takes back the centre
    // frequency and the fractional bandwidth, not this array.
    hdf5::WriteArray(pulse.Id(), "waveform", {r.waveform.size(), 1}, r.waveform);
}

void WritePhantom(hid_t parent, const Recording& r) {
    const hdf5::Handle phantom = hdf5::CreateObject(parent, "phantom", "uff.phantom");
    const size_t n = r.phantom.size();
    // Turns the points from one array per point into one row per quantity. With n = 3, point 1
    // lands at values 1, 4, 7 and 10: its x, y, z and reflectivity. ReadPhantom undoes this with
    // the same indices.
    std::vector<float> points(4 * n);  // the format's [N x 4] is HDF5's (4, N)
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < 4; ++k) points[k * n + i] = r.phantom[i][k];
    hdf5::WriteArray(phantom.Id(), "points", {4, n}, points);
    hdf5::WriteNumber(phantom.Id(), "sound_speed", r.phantomSoundSpeed);
}

// Guards what the writing functions index without a test of their own, and runs before the file is
// created. The errors are std::invalid_argument, which the constructor lets through unchanged
// because the call stands outside its try block.
void CheckDescription(const Recording& r) {
    if (r.waves.empty() || r.samples == 0 || r.probe.elements == 0 ||
        r.elementX.size() != r.probe.elements) {
        throw std::invalid_argument("a recording needs waves, samples and the probe's elements");
    }
    for (const RecordedWave& wave : r.waves) {
        if (wave.apodization.size() != r.probe.elements) {
            throw std::invalid_argument("a wave's apodization needs one weight per element");
        }
    }
}

}  // namespace

struct UffWriter::File {
    std::string path;
    // A copy, so later changes to the caller's Recording can't shift the frame size that Append
    // checks against.
    Recording recording;
    // Members are destroyed in reverse order, so data is released before file even when the
    // constructor throws and Close never runs.
    hdf5::Handle file, data;
    // Frames written and flushed; also the index at which the next one goes.
    uint64_t frames = 0;

    [[noreturn]] void Fail() const { throw std::runtime_error("cannot write " + path); }
};

UffWriter::UffWriter(const std::string& path, const Recording& recording)
    : file_(std::make_unique<File>()) {
    // Must come before H5Fcreate: H5F_ACC_TRUNC empties a file that already exists at the path,
    // and a refused description should not cost the caller that file.
    CheckDescription(recording);
    file_->path = path;
    file_->recording = recording;
    const hdf5::QuietErrors quiet;
    try {
        const Recording& r = recording;
        file_->file = hdf5::Handle(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT),
                                   H5Fclose, "create " + path);
        const hdf5::Handle group =
            hdf5::CreateObject(file_->file.Id(), CHANNEL_DATA, "uff.channel_data");
        const hid_t g = group.Id();
        hdf5::WriteNumber(g, "sampling_frequency", r.samplingFrequency);
        hdf5::WriteNumber(g, "initial_time", r.initialTime);
        hdf5::WriteNumber(g, "sound_speed", r.soundSpeed);
        hdf5::WriteNumber(g, "modulation_frequency", r.modulationFrequency);
        hdf5::WriteNumber(g, "PRF", r.prf);
        hdf5::WriteNumber(g, "N_active_elements", r.activeElements);
        WriteSequence(g, r);
        WriteProbe(g, r);
        WritePulse(g, r);
        if (!r.phantom.empty()) WritePhantom(g, r);
        // The data grows by whole frames, one chunk per wave of a frame.
        const auto waves = static_cast<hsize_t>(r.waves.size());
        // The frame axis starts at 0 and has no limit; the other three are fixed. HDF5 lets a
        // dataset grow only when it is chunked, hence the chunk property below. With 128 elements
        // and 2048 samples a chunk is 262144 floats, 1 MiB, and a frame of 16 waves adds 16
        // chunks.
        const hsize_t dims[4] = {0, waves, r.probe.elements, r.samples};
        const hsize_t limits[4] = {H5S_UNLIMITED, waves, r.probe.elements, r.samples};
        const hsize_t chunk[4] = {1, 1, r.probe.elements, r.samples};
        const hdf5::Handle space(H5Screate_simple(4, dims, limits), H5Sclose, "make a dataspace");
        const hdf5::Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "chunk");
        if (H5Pset_chunk(properties.Id(), 4, chunk) < 0) file_->Fail();
        file_->data = hdf5::Handle(H5Dcreate2(g, "data", H5T_IEEE_F32LE, space.Id(), H5P_DEFAULT,
                                              properties.Id(), H5P_DEFAULT),
                                   H5Dclose, "create data");
        hdf5::SetNumberAttributes(file_->data.Id(), "data");
        // From here the file on disk is a complete recording of zero frames, readable even if no
        // Append follows.
        if (H5Fflush(file_->file.Id(), H5F_SCOPE_GLOBAL) < 0) file_->Fail();
    } catch (const std::runtime_error&) {
        // Replaces the library's message with one that names the path; callers see the same text
        // for every runtime error in the block.
        file_->Fail();
    }
}

UffWriter::~UffWriter() {
    try {
        Close();
    } catch (...) {  // a destructor never throws; what was flushed stays readable
    }
}

// Adds one frame, ordered by wave, then element, then sample: sample s of element e in wave w is
// value (w x elements + e) x samples + s. The steps are grow, write, flush, count; the count moves
// last, so a failed frame is not reported by Frames.
void UffWriter::Append(const std::vector<float>& frame) {
    File& f = *file_;
    // The data handle is what Close gives up first, so it tells an open recording from a closed
    // one.
    if (!f.data.Valid()) throw std::logic_error("the recording " + f.path + " is closed");
    const Recording& r = f.recording;
    // H5Dwrite gets a bare pointer and takes as many values as the selection holds, so a shorter
    // vector would be read past its end.
    if (frame.size() != r.FrameValues()) {
        throw std::invalid_argument(fmt::format("a frame of {} values for a recording of {}",
                                                frame.size(), r.FrameValues()));
    }
    const hdf5::QuietErrors quiet;
    const auto waves = static_cast<hsize_t>(r.waves.size());
    // With 3 frames stored, the extent grows to 4 and the selection starts at frame 3 with a count
    // of 1.
    const hsize_t size[4] = {f.frames + 1, waves, r.probe.elements, r.samples};
    const hsize_t start[4] = {f.frames, 0, 0, 0};
    const hsize_t count[4] = {1, waves, r.probe.elements, r.samples};
    if (H5Dset_extent(f.data.Id(), size) < 0) f.Fail();
    try {
        // Fetched after H5Dset_extent on purpose: a dataspace taken earlier would still have the
        // old extent, and the new frame would lie outside it.
        const hdf5::Handle fileSpace(H5Dget_space(f.data.Id()), H5Sclose, "read a dataspace");
        const hdf5::Handle memory(H5Screate_simple(4, count, nullptr), H5Sclose, "a dataspace");
        if (H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, start, nullptr, count, nullptr) <
                0 ||
            H5Dwrite(f.data.Id(), H5T_NATIVE_FLOAT, memory.Id(), fileSpace.Id(), H5P_DEFAULT,
                     frame.data()) < 0) {
            throw std::runtime_error("write");
        }
    } catch (const std::runtime_error&) {
        // The frame axis says only what was written.
        const hsize_t before[4] = {f.frames, waves, r.probe.elements, r.samples};
        // Shrinks the axis to the old count, so a reader doesn't find a frame of fill values where
        // the write failed. Its own result is not tested, since Fail reports the error either way.
        H5Dset_extent(f.data.Id(), before);
        f.Fail();
    }
    // Flushing after each frame is what keeps earlier frames on disk if the program ends without
    // Close.
    if (H5Fflush(f.file.Id(), H5F_SCOPE_GLOBAL) < 0) f.Fail();
    ++f.frames;
}

uint64_t UffWriter::Frames() const {
    return file_->frames;
}

void UffWriter::Close() {
    File& f = *file_;
    // Makes a second Close do nothing, so the destructor can call it after an explicit one.
    if (!f.file.Valid()) return;
    const hdf5::QuietErrors quiet;
    try {
        // The dataset goes first: by default HDF5 puts off the real closing of a file while
        // objects in it are still open.
        f.data.Close();
        f.file.Close();
    } catch (const std::runtime_error&) {
        // Drops the file handle after a failure, so that the destructor's Close returns at once
        // and doesn't try again.
        f.file = {};
        f.Fail();
    }
}

// Reading. A file from elsewhere is checked field by field before anything is sized from it.

namespace {

// A count or a code the format stores as a real number: a whole number within [low, high].
uint32_t WholeNumber(hid_t parent, const std::string& name, uint32_t low, uint32_t high) {
    const float value = hdf5::ReadNumber(parent, name);
    // The comparison is written as a negated "inside" so that NaN, which fails both tests, is
    // refused too. 2.5 passes the range 0 to 16384 but differs from its floor, 2, and is refused
    // as well. Only then is the cast to an unsigned integer well defined.
    if (!(value >= static_cast<float>(low) && value <= static_cast<float>(high)) ||
        value != std::floor(value)) {
        throw std::runtime_error(fmt::format("{} is {:g}, not a whole number within {} to {}",
                                             hdf5::PathOf(parent, name), value, low, high));
    }
    return static_cast<uint32_t>(value);
}

// The transmit weights when they are one per element; all ones otherwise.
std::vector<float> ReadApodization(hid_t wave, uint32_t elements) {
    std::vector<float> weights(elements, 1.0f);
    if (!hdf5::Exists(wave, "apodization")) return weights;
    const hdf5::Handle apodization = hdf5::OpenGroup(wave, "apodization");
    if (!hdf5::Exists(apodization.Id(), "apodization_vector")) return weights;
    size_t count = 0;
    // A vector of another length is not an error: the wave falls back to equal weights. The count
    // is looked at before the values are read, so an oversized vector is never loaded.
    if (hdf5::CountValues(hdf5::ShapeOf(apodization.Id(), "apodization_vector"), elements,
                          &count) &&
        count == elements) {
        weights = hdf5::ReadArray(apodization.Id(), "apodization_vector", elements);
    }
    return weights;
}

RecordedWave ReadWave(hid_t list, const std::string& name, uint32_t elements) {
    const hdf5::Handle group = hdf5::OpenGroup(list, name);
    RecordedWave wave;
    // Codes other than 0 and 1 are refused here, before the wave's other fields are read.
    wave.wavefront = static_cast<int>(WholeNumber(group.Id(), "wavefront", 0, 1));
    const hdf5::Handle source = hdf5::OpenGroup(group.Id(), "source");
    wave.distance = hdf5::ReadNumber(source.Id(), "distance");
    wave.azimuth = hdf5::ReadNumber(source.Id(), "azimuth");
    wave.elevation = hdf5::ReadNumber(source.Id(), "elevation");
    wave.delay = hdf5::ReadNumber(group.Id(), "delay");
    wave.apodization = ReadApodization(group.Id(), elements);
    return wave;
}

// The geometry's first row holds the elements' x: the format's [N x 7] is HDF5's (7, N).
void ReadProbe(hid_t channelData, Recording& r) {
    const hdf5::Handle probe = hdf5::OpenGroup(channelData, "probe");
    const std::string path = hdf5::PathOf(probe.Id(), "geometry");
    const std::vector<hsize_t> shape = hdf5::ShapeOf(probe.Id(), "geometry");
    // Three rows, x, y and z, are enough, although the writer stores seven: only the first is
    // used, and width and height come from their own fields.
    if (shape.size() != 2 || shape[0] < 3) {
        throw std::runtime_error(path + " is " + hdf5::ShapeText(shape) + ", not 7 x elements");
    }
    if (shape[1] < 1 || shape[1] > MAX_ELEMENTS) {
        throw std::runtime_error(
            fmt::format("{} holds {} elements, not within 1 to {}", path, shape[1], MAX_ELEMENTS));
    }
    // Lossless, as the count was just held to 1 to 16384. This number then sizes the apodization
    // of every wave and is compared with the data's third axis.
    const auto elements = static_cast<uint32_t>(shape[1]);
    // The limit passed is 64 x 16384 = 1048576 values; seven rows of the largest array take
    // 114688.
    const std::vector<float> geometry =
        hdf5::ReadArray(probe.Id(), "geometry", 64 * size_t{MAX_ELEMENTS});
    r.probe.elements = elements;
    r.elementX.assign(geometry.begin(), geometry.begin() + elements);
    // Without a stored pitch the spacing of the first two elements stands in: x of -0.00015 and
    // 0.00015 give 0.0003. A single element has no neighbour, so its pitch is 0.
    r.probe.pitch = hdf5::Exists(probe.Id(), "pitch") ? hdf5::ReadNumber(probe.Id(), "pitch")
                    : elements > 1                    ? r.elementX[1] - r.elementX[0]
                                                      : 0.0f;
    if (hdf5::Exists(probe.Id(), "element_width"))
        r.probe.elementWidth = hdf5::ReadNumber(probe.Id(), "element_width");
    if (hdf5::Exists(probe.Id(), "element_height"))
        r.probe.elementHeight = hdf5::ReadNumber(probe.Id(), "element_height");
}

// The simulated medium when it is [N x 4] points, x, y, z and reflectivity (HDF5's (4, N)).
void ReadPhantom(hid_t channelData, Recording& r) {
    const hdf5::Handle phantom = hdf5::OpenGroup(channelData, "phantom");
    const std::vector<hsize_t> shape = hdf5::ShapeOf(phantom.Id(), "points");
    // Points of another shape are passed over and the phantom stays empty; the recording still
    // opens, and the sound speed below is still read.
    if (shape.size() == 2 && shape[0] == 4) {
        if (shape[1] > MAX_PHANTOM_POINTS) {
            throw std::runtime_error(fmt::format("{} holds {} points, more than {}",
                                                 hdf5::PathOf(phantom.Id(), "points"), shape[1],
                                                 MAX_PHANTOM_POINTS));
        }
        const size_t n = shape[1];
        const auto points = hdf5::ReadArray(phantom.Id(), "points", 4 * MAX_PHANTOM_POINTS);
        for (size_t i = 0; i < n; ++i)
            r.phantom.push_back({points[i], points[n + i], points[2 * n + i], points[3 * n + i]});
    }
    if (hdf5::Exists(phantom.Id(), "sound_speed"))
        r.phantomSoundSpeed = hdf5::ReadNumber(phantom.Id(), "sound_speed");
}

// Fields a file may leave out; an absent one keeps the value the Recording was constructed with.
// Once a pulse group exists, its centre frequency is read without an Exists test, unlike the
// bandwidth.
void ReadOptional(hid_t g, Recording& r) {
    if (hdf5::Exists(g, "PRF")) r.prf = hdf5::ReadNumber(g, "PRF");
    if (hdf5::Exists(g, "N_active_elements"))
        r.activeElements = WholeNumber(g, "N_active_elements", 0, MAX_ELEMENTS);
    if (hdf5::Exists(g, "modulation_frequency"))
        r.modulationFrequency = hdf5::ReadNumber(g, "modulation_frequency");
    if (hdf5::Exists(g, "pulse")) {
        const hdf5::Handle pulse = hdf5::OpenGroup(g, "pulse");
        r.centreFrequency = hdf5::ReadNumber(pulse.Id(), "center_frequency");
        if (hdf5::Exists(pulse.Id(), "fractional_bandwidth"))
            r.fractionalBandwidth = hdf5::ReadNumber(pulse.Id(), "fractional_bandwidth");
    }
    if (hdf5::Exists(g, "phantom")) ReadPhantom(g, r);
}

void ReadSequence(hid_t g, Recording& r) {
    const hdf5::Handle list = hdf5::OpenGroup(g, "sequence");
    // Asks for one item beyond the limit, so a list that is too long can be told from one of
    // exactly 16384 waves; the message then says "more than 16384" rather than a count.
    const std::vector<std::string> items = hdf5::ListItems(list.Id(), "sequence", MAX_WAVES + 1);
    if (items.empty() || items.size() > MAX_WAVES) {
        throw std::runtime_error(
            fmt::format("channel_data/sequence holds {}{} waves, not within 1 to {}",
                        items.size() > MAX_WAVES ? "more than " : "",
                        std::min<size_t>(items.size(), MAX_WAVES), MAX_WAVES));
    }
    // Needs the element count from ReadProbe, which must therefore have run. The list's order
    // becomes the order of r.waves and so the index on the data's wave axis.
    for (const std::string& item : items)
        r.waves.push_back(ReadWave(list.Id(), item, r.probe.elements));
}

// Real samples (integers or floating point), or complex ones (IQ data: a compound of two
// numbers), whose description opens but whose frames this reader does not take.
bool ComplexSamples(hid_t data) {
    const hdf5::Handle type(H5Dget_type(data), H5Tclose, "read the type of channel_data/data");
    if (hdf5::IsRealType(type.Id())) return false;
    // The class is tested first because a member count has a meaning only for compound and
    // enumeration types. Both members must be real numbers; a pair such as a number and a string
    // falls through to the error.
    if (H5Tget_class(type.Id()) == H5T_COMPOUND && H5Tget_nmembers(type.Id()) == 2) {
        const hdf5::Handle re(H5Tget_member_type(type.Id(), 0), H5Tclose, "read a member type");
        const hdf5::Handle im(H5Tget_member_type(type.Id(), 1), H5Tclose, "read a member type");
        if (hdf5::IsRealType(re.Id()) && hdf5::IsRealType(im.Id())) return true;
    }
    throw std::runtime_error("channel_data/data holds no samples: its values are no numbers");
}

// libhdf5's signature opens a file, or follows a user block of 512, 1024, 2048, ... bytes.
bool HasSignature(const void* image, size_t size) {
    static const char SIGNATURE[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
    const auto* bytes = static_cast<const char*>(image);
    // Tries offsets 0, 512, 1024, 2048 and so on, as long as the eight bytes fit: an image of 519
    // bytes is tested at 0 only, one of 520 also at 512. A null image gives false without being
    // read.
    for (size_t at = 0; image != nullptr && at + sizeof SIGNATURE <= size; at = at ? 2 * at : 512)
        if (std::memcmp(bytes + at, SIGNATURE, sizeof SIGNATURE) == 0) return true;
    return false;
}

// The reader's refusal: the file and what is wrong in it.
[[noreturn]] void Refuse(const std::string& name, const std::exception& e) {
    std::string what = e.what();
    // rfind with position 0 tests for the prefix alone, and 6 is its length. The cause then
    // follows the file's name directly, as in "cannot read a.uff: no channel_data".
    if (what.rfind("HDF5: ", 0) == 0) what = what.substr(6);
    throw std::runtime_error("cannot read " + name + ": " + what);
}

}  // namespace

struct UffReader::File {
    std::string path;
    Recording recording;
    // Stays open for the reader's lifetime, since ReadFrame fetches from data on demand. Declared
    // after file, data is released before it.
    hdf5::Handle file, data;
    uint64_t frames = 0;
    // Set by ReadData for IQ samples: Description and Frames still work, while ReadFrame refuses.
    bool complex = false;

    void Open(const std::string& name, hid_t fileAccess);
    void ReadData(hid_t g);
};

void UffReader::File::ReadData(hid_t g) {
    Recording& r = recording;
    data = hdf5::OpenDataset(g, "data");
    complex = ComplexSamples(data.Id());
    const std::vector<hsize_t> dims = hdf5::Dimensions(data.Id(), "channel_data/data");
    // Ties the dataset to the description: its second and third axes must equal the waves and
    // elements already read, so this runs after ReadSequence and ReadProbe. The frame axis is
    // free, and 0 frames is accepted.
    if (dims.size() != 4 || dims[1] != r.waves.size() || dims[2] != r.probe.elements) {
        throw std::runtime_error(
            fmt::format("channel_data/data is {}, not frames x {} waves x {} elements x samples",
                        hdf5::ShapeText(dims), r.waves.size(), r.probe.elements));
    }
    if (dims[3] < 1 || dims[3] > MAX_SAMPLES) {
        throw std::runtime_error(fmt::format(
            "channel_data/data holds {} samples per wave and element, not within 1 to {}", dims[3],
            MAX_SAMPLES));
    }
    // Needs no upper bound, because memory is set aside for one frame at a time.
    frames = dims[0];
    r.samples = static_cast<uint32_t>(dims[3]);
}

// Shared by both constructors, which differ only in the access properties they pass. The order
// matters: ReadProbe gives the element count that ReadSequence needs, ReadData compares both with
// the dataset, and CheckRecording comes last, when the samples are known too.
void UffReader::File::Open(const std::string& name, hid_t fileAccess) {
    file =
        hdf5::Handle(H5Fopen(name.c_str(), H5F_ACC_RDONLY, fileAccess), H5Fclose, "open the file");
    if (!hdf5::Exists(file.Id(), CHANNEL_DATA)) throw std::runtime_error("no channel_data");
    const hdf5::Handle group = hdf5::OpenGroup(file.Id(), CHANNEL_DATA);
    const hid_t g = group.Id();
    const std::string cls = hdf5::ReadStringAttribute(g, "class");
    if (cls != "uff.channel_data") {
        throw std::runtime_error("channel_data is no uff.channel_data: its class is \"" + cls +
                                 "\"");
    }
    Recording& r = recording;
    r.samplingFrequency = hdf5::ReadNumber(g, "sampling_frequency");
    r.initialTime = hdf5::ReadNumber(g, "initial_time");
    r.soundSpeed = hdf5::ReadNumber(g, "sound_speed");
    ReadProbe(g, r);
    ReadOptional(g, r);
    ReadSequence(g, r);
    ReadData(g);
    CheckRecording(r, FieldNames::File);
}

UffReader::UffReader(const std::string& path) : file_(std::make_unique<File>()) {
    File& f = *file_;
    f.path = path;
    const hdf5::QuietErrors quiet;
    try {
        // The call returns 0 for a file of another kind and a negative number when it can't tell,
        // for example because the file can't be opened; both end in this message.
        if (H5Fis_hdf5(path.c_str()) <= 0) {
            throw std::runtime_error("it is no HDF5 file");
        }
        f.Open(path, H5P_DEFAULT);
    } catch (const std::exception& e) {
        Refuse(path, e);
    }
}

UffReader::UffReader(const std::string& name, const void* image, size_t size)
    : file_(std::make_unique<File>()) {
    File& f = *file_;
    f.path = name;
    const hdf5::QuietErrors quiet;
    try {
        // H5Fis_hdf5 works on a path, so an image in memory is tested by its signature instead,
        // which also turns away a null pointer before the library gets it.
        if (!HasSignature(image, size)) throw std::runtime_error("it is no HDF5 file");
        // With no image callbacks set, HDF5 copies the bytes it is given, so the const_cast
        // doesn't lead to writes into the caller's memory. The 1 << 16 is the step, 64 KiB, by
        // which the driver would enlarge its memory, and the 0 turns off saving to disk.
        const hdf5::Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "make file access");
        // The core driver holds the image as the file, with no file behind it.
        if (H5Pset_fapl_core(access.Id(), 1 << 16, 0) < 0 ||
            H5Pset_file_image(access.Id(), const_cast<void*>(image), size) < 0) {
            throw std::runtime_error("cannot take the image");
        }
        // libhdf5 takes two open images of one name for the same file, and refuses a name that
        // exists on disk: each image gets a name of its own below a file, which no path can be.
        static std::atomic<uint64_t> images{0};
        // The counter is atomic, so readers built on several threads at once still get different
        // names. Error messages use the caller's name, never this one.
        f.Open(fmt::format("/dev/null/uff-image-{}", ++images), access.Id());
    } catch (const std::exception& e) {
        Refuse(name, e);
    }
}

// Defined here, where File is a complete type, as std::unique_ptr needs to delete it.
UffReader::~UffReader() = default;

const Recording& UffReader::Description() const {
    return file_->recording;
}

uint64_t UffReader::Frames() const {
    return file_->frames;
}

// Returns one frame in the order Append takes it. HDF5 converts stored values to float while
// reading, so integer samples arrive as floats of the same size, not scaled.
std::vector<float> UffReader::ReadFrame(uint64_t index) const {
    const File& f = *file_;
    // Valid indices are 0 to frames - 1; a recording without frames refuses every index.
    if (index >= f.frames) {
        throw std::out_of_range(
            fmt::format("{} holds {} frames: no frame {}", f.path, f.frames, index));
    }
    if (f.complex) {
        throw std::runtime_error(fmt::format(
            "cannot read frame {} of {}: channel_data/data holds complex (IQ) samples; frames are "
            "read as real samples only",
            index, f.path));
    }
    const Recording& r = f.recording;
    const hdf5::QuietErrors quiet;
    const auto waves = static_cast<hsize_t>(r.waves.size());
    // The selection is one whole frame: with index 2 it starts at (2, 0, 0, 0) and spans all
    // waves, elements and samples. The memory dataspace has the same shape, so values land in the
    // vector without gaps.
    const hsize_t start[4] = {index, 0, 0, 0};
    const hsize_t count[4] = {1, waves, r.probe.elements, r.samples};
    std::vector<float> frame(r.FrameValues());
    const hdf5::Handle fileSpace(H5Dget_space(f.data.Id()), H5Sclose, "read a dataspace");
    const hdf5::Handle memory(H5Screate_simple(4, count, nullptr), H5Sclose, "a dataspace");
    if (H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(f.data.Id(), H5T_NATIVE_FLOAT, memory.Id(), fileSpace.Id(), H5P_DEFAULT,
                frame.data()) < 0) {
        throw std::runtime_error("cannot read frame " + std::to_string(index) + " of " + f.path);
    }
    return frame;
}

}  // namespace ostrel::scan
