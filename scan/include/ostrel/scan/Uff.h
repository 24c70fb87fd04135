#pragma once

// Recordings in the ultrasound file format (UFF): an HDF5 file with a group `channel_data` that
// holds the recording's description and its samples in `data`, an array of frames x waves x
// elements x samples (the format's time x channel x wave x frame, stored column-major). The
// frame axis grows as frames are appended and the file is flushed after each one, so it holds
// exactly the frames written so far whenever the writer stops.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/scan/Export.h"
#include "ostrel/scan/Recording.h"

namespace ostrel::scan {

class OSTREL_SCAN_EXPORT UffWriter {
public:
    // Creates (or replaces) the file and writes the description with no frames.
    // std::runtime_error "cannot write PATH" when the file cannot be created.
    UffWriter(const std::string& path, const Recording& recording);
    ~UffWriter();
    UffWriter(const UffWriter&) = delete;
    UffWriter& operator=(const UffWriter&) = delete;

    // Appends a frame of recording.FrameValues() values (waves x elements x samples) and flushes
    // the file. std::invalid_argument for a frame of another size, std::runtime_error "cannot
    // write PATH" when the file refuses it.
    void Append(const std::vector<float>& frame);
    uint64_t Frames() const;
    // Flushes and closes; later appends throw. The destructor closes too.
    void Close();

private:
    struct File;
    std::unique_ptr<File> file_;
};

class OSTREL_SCAN_EXPORT UffReader {
public:
    // std::runtime_error naming the file and what is wrong when it is no channel-data recording,
    // or a field is not of the format's type or out of the bounds of an array's channel data
    // (counts, sizes, sampling, positions): e.g. "cannot read r.uff: channel_data/probe/geometry
    // holds 0 elements, not within 1 to 16384".
    explicit UffReader(const std::string& path);
    // Reads a recording held in memory: the `size` bytes of a whole file at `image` (copied in),
    // `name` standing for the file in messages. Nothing is read from or written to disk.
    UffReader(const std::string& name, const void* image, size_t size);
    ~UffReader();
    UffReader(const UffReader&) = delete;
    UffReader& operator=(const UffReader&) = delete;

    const Recording& Description() const;
    uint64_t Frames() const;
    // Frame `index` as waves x elements x samples; std::out_of_range past the last.
    std::vector<float> ReadFrame(uint64_t index) const;

private:
    struct File;
    std::unique_ptr<File> file_;
};

}  // namespace ostrel::scan
