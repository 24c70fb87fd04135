// What the acquisition options make: the board's medium, the sequence, the recording.
#include "AcquisitionOptions.h"
#include "sim/config/BoardSetup.h"
#include "sim/config/SimConfig.h"
#include "sim/medium/Medium.h"

namespace {

namespace scan = ostrel::scan;

// Factor for the option lengths: a focus of 30 becomes 0.03 in the settings.
constexpr float MM = 1e-3f;

}  // namespace

// Overlays the options on the settings in effect, applies the whole set again and returns the
// board's share. An index out of range applies nothing and yields default settings.
sim::BoardSettings SelectMedium(unsigned board, const AcquisitionOptions& options) {
    sim::SimSettings settings = sim::SettingsInEffect();
    if (board >= settings.boards) return {};  // opening the board reports it missing
    // A reference into the local copy: edits reach the simulator only through ApplySettings below.
    sim::BoardSettings& mine = settings.board[board];
    if (!options.phantom.empty()) mine.medium = options.phantom;
    // Comes after the option is copied in, so "none" is replaced whether it was asked for or
    // already in effect.
    if (mine.medium == "none") mine.medium = "default";
    // The count tells a given seed from the field's initial value; a null pointer counts as not
    // given.
    if (options.seedOption != nullptr && options.seedOption->count() > 0) mine.seed = options.seed;
    sim::ApplySettings(settings);
    return mine;
}

scan::SequenceSettings SequenceSettingsOf(const AcquisitionOptions& options,
                                          const sim::BoardSettings& board) {
    scan::SequenceSettings settings;
    // Any other text, an empty one included, selects plane waves.
    settings.kind = options.sequence == "focused"     ? scan::WaveKind::Focused
                    : options.sequence == "diverging" ? scan::WaveKind::Diverging
                                                      : scan::WaveKind::Plane;
    settings.angles = options.angles;
    settings.maxAngle = options.maxAngle;
    settings.lines = options.lines;
    settings.focus = options.focus * MM;
    settings.fNumber = options.fNumber;
    settings.sourceDistance = options.sourceDistance * MM;
    settings.depth = options.depth * MM;
    // The probe's geometry comes from the board, not from the options.
    settings.probe.pitch = board.pitch;
    settings.probe.elementWidth = sim::ArrayOf(board).elementWidth;
    settings.sampleRate = sim::Constants().sampleRate;
    return settings;
}

scan::Recording DescribeWithPhantom(const scan::Sequence& sequence, const sim::Medium& medium,
                                    uint32_t triggerPeriod) {
    scan::Recording recording = scan::Describe(sequence, triggerPeriod);
    for (const sim::Scatterer& s : medium.scatterers)
        recording.phantom.push_back({s.x, 0.0f, s.z, s.reflectivity});
    recording.phantomSoundSpeed = medium.speedOfSound;
    return recording;
}
