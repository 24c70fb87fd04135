// Recordings from anywhere as untrusted input, read from memory by the recording reader (nothing
// is written to disk). Each input is the bytes of an HDF5 file; the seeds are recordings the
// library wrote. A file is refused with std::runtime_error, or its description holds what a
// picture needs; then its last frame is read (or refused with std::runtime_error) and, when it
// is small, beamformed into a picture (or the picture refused with std::invalid_argument). Any
// other exception, crash or sanitizer report ends the run.
//
// The mutator edits the content of a file through libhdf5 and writes a new one: values, shapes
// and types of datasets, objects removed, swapped or linked elsewhere, the `class` attribute,
// waves added. libhdf5 1.10 itself fails on corrupt bytes (allocations of gigabytes from a broken
// object header, blocks lost on its error paths), which no reader can guard against; the reader
// meets every file libhdf5 can write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "UffMutations.h"
#include "ostrel/scan/BMode.h"
#include "ostrel/scan/Uff.h"

namespace {

using namespace ostrel::scan;

// The frames this target reads and images: a frame the bounds allow may be a GiB (a file can
// declare one it does not hold), which a fuzzing run cannot afford on every input.
constexpr size_t MAX_READ_VALUES = 1 << 20;
constexpr size_t MAX_IMAGED_RUNS = 256;  // waves x elements

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "UffReaderFuzzer: %s\n", what);
    std::abort();
}

void Image(const Recording& r, const std::vector<float>& frame) {
    BModeSettings settings;
    settings.pixel = 0.25e-3f;
    settings.top = 0;
    settings.depth = 3e-3f;
    try {
        const BModeImage image = FormBMode(r, frame, settings);
        Check(image.grey.size() == size_t{image.width} * image.height &&
                  image.envelope.size() == image.grey.size(),
              "a picture's pixels do not match its size");
    } catch (const std::invalid_argument&) {
    }
    Check(!BModeTitle(r, 0).empty(), "a recording has no title");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<UffReader> reader;
    try {
        reader = std::make_unique<UffReader>("input", data, size);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const Recording& r = reader->Description();
    Check(r.probe.elements >= 1 && r.elementX.size() == r.probe.elements,
          "a recording opened without the positions of its elements");
    Check(!r.waves.empty() && r.samples >= 1, "a recording opened without waves or samples");
    for (const RecordedWave& wave : r.waves)
        Check(wave.apodization.size() == r.probe.elements, "a wave without a weight per element");
    if (reader->Frames() == 0 || r.FrameValues() > MAX_READ_VALUES) return 0;
    std::vector<float> frame;
    try {
        frame = reader->ReadFrame(reader->Frames() - 1);
    } catch (const std::runtime_error&) {
        return 0;
    }
    Check(frame.size() == r.FrameValues(), "a frame of another size than the recording's");
    if (r.waves.size() * r.probe.elements <= MAX_IMAGED_RUNS) Image(r, frame);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::minstd_rand random(seed);
    const std::vector<uint8_t> mutated = uff_fuzz::Mutate(data, size, random);
    if (mutated.empty() || mutated.size() > maxSize) return size;  // left as it was
    std::copy(mutated.begin(), mutated.end(), data);
    return mutated.size();
}
