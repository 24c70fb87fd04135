// `ostrel acquire`: brings the board up, runs a plane-wave (or focused-line) sequence over a
// simulated medium through the driver's whole acquisition path, and writes the raw echo data
// and a B-mode picture.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "Command.h"
#include "Ostrel.h"
#include "acquisition/Acquisition.h"
#include "acquisition/BMode.h"
#include "acquisition/RfFile.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"
#include "sim/medium/EchoSynthesis.h"
#include "sim/medium/Phantom.h"

namespace {

constexpr float MM = 1e-3f;
constexpr int BAR_WIDTH = 30;

struct AcquireOptions {
    std::string sequence = "plane";
    unsigned angles = 5;
    float maxAngle = 10.0f;
    unsigned lines = 64;
    float focus = 0.0f;  // mm; 0: half the depth
    unsigned frames = 4;
    float depth = 42.0f;  // mm
    std::string phantom = "default";
    unsigned seed = 1;
    std::string rf;
    std::string png;
    float dynamicRange = 50.0f;
};

sim::Medium Phantom(const AcquireOptions& options) {
    const sim::PhantomLayout layout = sim::DefaultLayout();
    if (options.phantom == "default") {
        return sim::MakePhantom(layout, sim::PhantomKind::Default, options.seed);
    }
    if (options.phantom == "wires") return sim::MakePhantom(layout, sim::PhantomKind::Wires, 0);
    if (options.phantom == "cyst") {
        return sim::MakePhantom(layout, sim::PhantomKind::Cyst, options.seed);
    }
    sim::Medium medium;
    medium.scatterers = sim::LoadScatterers(options.phantom);
    return medium;
}

acquisition::SequenceSettings Settings(const AcquireOptions& options,
                                       const sim::EchoSynthesis& synthesis) {
    acquisition::SequenceSettings settings;
    settings.kind = options.sequence == "focused"
                        ? acquisition::SequenceSettings::Kind::FocusedLines
                        : acquisition::SequenceSettings::Kind::PlaneWaves;
    settings.angles = options.angles;
    settings.maxAngle = options.maxAngle;
    settings.lines = options.lines;
    settings.focus = options.focus * MM;
    settings.depth = options.depth * MM;
    settings.pitch = synthesis.Array().pitch;
    settings.sampleRate = synthesis.Settings().sampleRate;
    return settings;
}

void ShowProgress(uint32_t done, uint32_t total) {
    const int filled = static_cast<int>(BAR_WIDTH * done / total);
    fmt::print(stderr, "\r[{:#<{}}{:.<{}}] {}/{} frames", "", filled, "", BAR_WIDTH - filled, done,
               total);
    if (done == total) fmt::print(stderr, "\n");
    std::fflush(stderr);
}

int Acquire(const ToolOptions& tool, const AcquireOptions& options) {
    auto synthesis = std::make_shared<sim::EchoSynthesis>(Phantom(options));
    const acquisition::Sequence sequence = acquisition::PlanSequence(Settings(options, *synthesis));
    sim::Bus::Instance().GetBoard(tool.board).AttachEchoSource(synthesis);
    std::unique_ptr<IOstrel> module(GetOstrel(tool.board));
    for (int step = 1; step <= 4; ++step) module->Initialize(step);
    acquisition::ProgramFirings(*module, sequence);

    std::optional<acquisition::RfFile> rf;
    if (!options.rf.empty()) rf.emplace(options.rf, sequence, options.frames);
    std::vector<int16_t> last(sequence.FrameBytes() / sizeof(int16_t));
    ShowProgress(0, options.frames);
    const acquisition::AcquireResult result = acquisition::Acquire(
        *module, sequence, options.frames, [&](uint32_t frame, const int16_t* rows) {
            if (rf) rf->Append(rows);
            if (frame + 1 == options.frames) std::copy(rows, rows + last.size(), last.begin());
            ShowProgress(frame + 1, options.frames);
        });
    if (rf) rf->Close();
    fmt::print("{} frames, {:.1f} MB moved, {:.2f} frames/s, {} overflows\n", result.frames,
               static_cast<double>(result.bytes) / 1e6, result.frames / result.seconds,
               result.receiveOverflows + result.transferOverflows);
    if (!options.png.empty()) {
        const imaging::Picture picture = acquisition::PictureOf(
            acquisition::EnvelopeOf(sequence, last.data()), options.dynamicRange);
        imaging::WritePng(options.png, picture);
        fmt::print("B-mode picture: {} ({} x {} pixels of 0.1 mm)\n", options.png, picture.width,
                   picture.height);
    }
    sim::Bus::Instance().GetBoard(tool.board).AttachEchoSource(nullptr);
    return 0;
}

}  // namespace

void AddAcquireCommand(Tool& tool) {
    auto options = std::make_shared<AcquireOptions>();
    CLI::App* command = tool.Add(
        "acquire", "acquire frames of echoes of a simulated phantom and form a B-mode picture",
        [&tool, options] { return Acquire(tool.Options(), *options); });
    command->add_option("--sequence", options->sequence, "plane (waves) or focused (lines)")
        ->check(CLI::IsMember({"plane", "focused"}));
    AddNumberOption(*command, "--angles", options->angles, 1, 256, "plane waves per frame");
    command
        ->add_option("--max-angle", options->maxAngle, "steering of the outer plane waves, degrees")
        ->check(CLI::Range(0.0f, 30.0f));
    AddNumberOption(*command, "--lines", options->lines, 1, 1024, "focused lines per frame");
    command->add_option("--focus", options->focus, "focal depth in mm (default: half the depth)")
        ->check(CLI::Range(0.0f, 200.0f));
    AddNumberOption(*command, "--frames", options->frames, 1, 100000, "frames to acquire");
    command->add_option("--depth", options->depth, "imaging depth in mm")
        ->check(CLI::Range(5.0f, 200.0f));
    command->add_option("--phantom", options->phantom,
                        "default, wires, cyst, or a CSV file of x,z,reflectivity (mm)");
    AddNumberOption(*command, "--seed", options->seed, 0, 0xFFFFFFFF, "seed of the speckle");
    command->add_option("--rf", options->rf, "raw echo data file to write");
    command->add_option("--png", options->png, "B-mode PNG file to write");
    command->add_option("--dynamic-range", options->dynamicRange, "dB from black to white")
        ->check(CLI::Range(10.0f, 120.0f));
}
