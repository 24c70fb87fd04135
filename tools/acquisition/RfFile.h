#pragma once

// Raw echo data on disk: one line of JSON naming the shape, type and sampling (and the
// sequence, so a reader can beamform it), then the samples as little-endian int16:
// frames x receives x samples x 32 channels.

#include <cstdint>
#include <fstream>
#include <string>

#include "acquisition/Sequence.h"

namespace acquisition {

class RfFile {
public:
    // std::runtime_error when the file cannot be written.
    RfFile(const std::string& path, const Sequence& sequence, uint32_t frames);
    void Append(const int16_t* rows);
    void Close();

private:
    std::string path_;
    uint64_t frameBytes_;
    std::ofstream file_;
};

// The header line's JSON text.
std::string RfHeader(const Sequence& sequence, uint32_t frames);

}  // namespace acquisition
