/*
 * Writes a recording as one line of JSON followed by the raw int16 frames. The constructor writes
 * the header, which already states the number of frames, so the caller has to append exactly that
 * many and then call Close. A failure at any of these steps is thrown as std::runtime_error.
 */
#include "acquisition/RfFile.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace acquisition {

namespace {

// A single-precision setting as the decimal it was written as (0.3e-3, not 0.00030000001).
double Number(float value) {
    // fmt prints the shortest decimal that reads back as the same float, and stod takes that
    // decimal as a double: 0.3e-3f becomes 0.0003.
    return std::stod(fmt::format("{}", value + 0.0f));  // + 0: no negative zero
}

nlohmann::json Firings(const Sequence& sequence) {
    // Starts as an array, so that a sequence without firings gives [] and not null.
    nlohmann::json firings = nlohmann::json::array();
    for (const Firing& f : sequence.firings) {
        nlohmann::json transmit;
        if (f.transmit.kind == imaging::Transmit::Kind::PlaneWave) {
            transmit = {{"kind", "plane wave"}, {"angle", Number(f.transmit.angle)}};
        } else {
            transmit = {{"kind", "focused"},
                        {"focus", {Number(f.transmit.focusX), Number(f.transmit.focusZ)}},
                        {"aperture", {f.txOrigin, f.txSize}}};
        }
        transmit["origin"] = Number(f.transmit.origin);
        // rxElements holds the first and last element, both included: origin 32 gives [32, 63].
        // The aperture above is origin and size instead.
        firings.push_back({{"transmit", transmit}, {"rxElements", {f.rxOrigin, f.rxOrigin + 31}}});
    }
    return firings;
}

}  // namespace

std::string RfHeader(const Sequence& sequence, uint32_t frames) {
    const SequenceSettings& s = sequence.settings;
    const nlohmann::json header = {
        {"format", "ostrel rf"},
        {"version", 1},
        {"type", "int16"},
        {"byteOrder", "little"},
        {"shape", {frames, sequence.firings.size(), sequence.samples, CHANNELS}},
        {"axes", {"frame", "receive", "sample", "channel"}},
        {"sampleRate", Number(s.sampleRate)},
        {"rxStart", 0},
        {"decimation", 1},
        {"pulse", {{"frequency", Number(s.frequency)}, {"halfPeriods", s.halfPeriods}}},
        {"array", {{"elements", ELEMENTS}, {"pitch", Number(s.pitch)}}},
        {"speedOfSound", Number(s.speedOfSound)},
        {"firings", Firings(sequence)},
    };
    // Without an indent dump() puts no line break into the text, so the first newline in the file
    // marks the start of the samples.
    return header.dump();
}

RfFile::RfFile(const std::string& path, const Sequence& sequence, uint32_t frames)
    : path_(path), frameBytes_(sequence.FrameBytes()), file_(path, std::ios::binary) {
    file_ << RfHeader(sequence, frames) << '\n';
    // A file that failed to open also fails the write, so this one check covers both.
    if (!file_) throw std::runtime_error("cannot write " + path);
}

// The host is little-endian, as the file.
void RfFile::Append(const int16_t* rows) {
    // Takes FrameBytes() bytes from rows, which has to hold a whole frame. The stream buffers, so
    // a full disk may show only in a later Append or in Close.
    file_.write(reinterpret_cast<const char*>(rows), static_cast<std::streamsize>(frameBytes_));
    if (!file_) throw std::runtime_error("cannot write " + path_);
}

void RfFile::Close() {
    // Closing writes out what is still buffered. The destructor would close the file too, but drop
    // an error without a word.
    file_.close();
    if (!file_) throw std::runtime_error("cannot write " + path_);
}

}  // namespace acquisition
