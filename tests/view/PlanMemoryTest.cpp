// The memory a sequence makes the live view hold, against what the view was seen to take.
#include <gtest/gtest.h>

#include "PlanMemory.h"

namespace {

namespace scan = ostrel::scan;

scan::Sequence Planned(scan::WaveKind kind, uint32_t angles, float depth) {
    scan::SequenceSettings settings;
    settings.kind = kind;
    settings.angles = angles;
    settings.depth = depth;
    return scan::PlanSequence(settings);
}

// 32 plane waves 200 mm deep took the view (20 frames kept, 0.2 mm pixels) to 3.6 GB, of which
// about 0.3 GB the program itself and the simulated board's DDR4.
TEST(PlanMemoryTest, CountsWhatTheViewWasSeenToHold) {
    const PlanMemory memory = MemoryOf(Planned(scan::WaveKind::Plane, 32, 0.2f), ViewShape{});
    EXPECT_GE(memory.Total(), uint64_t{3200} * MB);
    // Each frame kept costs a frame more while a save holds the frames it writes.
    ViewShape more;
    more.history = 21;
    const scan::Sequence sequence = Planned(scan::WaveKind::Plane, 32, 0.2f);
    EXPECT_EQ(MemoryOf(sequence, more).frames - MemoryOf(sequence, ViewShape{}).frames,
              2 * sequence.FrameBytes());
}

// The default budget takes the default sequence of every kind, and the page's default at its
// full depth.
TEST(PlanMemoryTest, TheDefaultBudgetTakesTheDefaultSequences) {
    const scan::SequenceSettings defaults;
    for (const scan::Sequence& sequence : {Planned(scan::WaveKind::Plane, 5, defaults.depth),
                                           Planned(scan::WaveKind::Diverging, 5, defaults.depth),
                                           Planned(scan::WaveKind::Focused, 5, defaults.depth),
                                           Planned(scan::WaveKind::Plane, 5, 0.2f)}) {
        EXPECT_LE(MemoryOf(sequence, ViewShape{}).Total(), uint64_t{DEFAULT_MEMORY_MB} * MB)
            << static_cast<int>(sequence.settings.kind) << " " << sequence.settings.depth;
    }
}

}  // namespace
