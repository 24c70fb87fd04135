#pragma once

// A frame as the acquisition takes it from the session, with the sequence it was taken with.

#include <cstdint>
#include <memory>
#include <vector>

#include "LiveSettings.h"
#include "ostrel/scan/Recording.h"
#include "ostrel/scan/Sequence.h"

// A programmed sequence and its recording's description; a new one at every restart.
struct LivePlan {
    ostrel::scan::Sequence sequence;
    ostrel::scan::Recording recording;
    LiveSettings settings;
};

struct RawFrame {
    uint64_t index = 0;  // frames acquired since the view started
    std::shared_ptr<const LivePlan> plan;
    std::shared_ptr<const std::vector<int16_t>> rows;  // as the session delivered them
};
