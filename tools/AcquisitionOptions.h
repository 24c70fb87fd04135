#pragma once

// The options that describe an acquisition (the sequence, its depth, the phantom of the simulated
// board), shared by the commands that acquire: `acquire` and `view`.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "ostrel/scan/Recording.h"
#include "ostrel/scan/Sequence.h"
#include "sim/config/SimSettings.h"

namespace sim {
struct Medium;
}

struct AcquisitionOptions {
    std::string sequence = "plane";
    unsigned angles = 5;
    float maxAngle = 10.0f;
    unsigned lines = 64;
    float focus = 0.0f;  // mm; 0: half the depth
    float fNumber = 2.0f;
    float sourceDistance = 0.0f;  // mm; 0: half the array's width
    float depth = 42.0f;          // mm
    std::string phantom;          // empty: the board's medium
    unsigned seed = 1;
    CLI::Option* seedOption = nullptr;  // given: the seed replaces the board's
};

// Adds the sequence options (--sequence, --angles, --max-angle, --lines, --focus, --f-number,
// --source-distance) to `command`, refusing an option of another kind of sequence than the one
// chosen.
void AddSequenceOptions(CLI::App& command, const std::shared_ptr<AcquisitionOptions>& options);
// Adds --depth, --phantom and --seed.
void AddMediumOptions(CLI::App& command, const std::shared_ptr<AcquisitionOptions>& options);

// The phantom goes to the simulated board through its settings, as OSTREL_SIM's medium and seed
// would: --phantom and --seed when given, otherwise the board's own medium (the default phantom
// when it has none). Returns the board's settings in effect.
sim::BoardSettings SelectMedium(unsigned board, const AcquisitionOptions& options);

// The sequence the options describe, on the simulated board's probe.
ostrel::scan::SequenceSettings SequenceSettingsOf(const AcquisitionOptions& options,
                                                  const sim::BoardSettings& board);

// The recording of a programmed sequence with the simulated medium it images.
ostrel::scan::Recording DescribeWithPhantom(const ostrel::scan::Sequence& sequence,
                                            const sim::Medium& medium, uint32_t triggerPeriod);
