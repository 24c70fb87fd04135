#pragma once

// One frame as the live view serves it: its B-mode image, encoded for the page, and its channel
// data (the receives of every firing), with what the page needs to draw them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LiveFrame {
    uint64_t index = 0;  // frames acquired since the view started, counting from 0
    std::string title;   // the sequence and its angles, e.g. "Plane waves, 5 angles -10 to 10 deg"
    // The image: `width` x `height` bytes, row after row from the top, each the echo's level in
    // half decibels below the frame's strongest (0: 0 dB, 255: -127.5 dB or less).
    uint32_t width = 0, height = 0;
    float x0 = 0, z0 = 0;  // mm: the centre of the top left pixel
    float pixel = 0;       // mm between pixel centres, across and down
    std::vector<uint8_t> image;
    // The frame's receives in sequence order, each `samples` rows of 32 channels.
    std::shared_ptr<const std::vector<int16_t>> rows;
    uint32_t firings = 0, samples = 0;
    float sampleRate = 0;  // Hz
    float beamformMs = 0;  // how long the image took to form
};
