// `ostrel show`: a recording in the ultrasound file format, from this tool or from elsewhere,
// described and beamformed into a B-mode picture.
#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "Command.h"
#include "ostrel/scan/BMode.h"
#include "ostrel/scan/Uff.h"

namespace {

namespace scan = ostrel::scan;

// Metres in a millimetre: the options take mm, while the depth setting is handed over scaled, so
// 40 becomes 0.04.
constexpr float MM = 1e-3f;

struct ShowOptions {
    std::string recording;
    std::string png;  // empty: the recording's name with .png
    int frame = -1;   // -1: the last
    float depth = 0;  // mm; 0: as deep as the samples reach
    float dynamicRange = 50.0f;
};

int Show(const ShowOptions& options) {
    const scan::UffReader reader(options.recording);
    const scan::Recording& r = reader.Description();
    fmt::print("{}: {} frames of {} waves, {} elements x {} samples at {:g} MHz\n",
               options.recording, reader.Frames(), r.waves.size(), r.probe.elements, r.samples,
               r.samplingFrequency / 1e6);
    // The line above is printed even for an empty recording. Stopping here keeps Frames() - 1
    // below from going under zero; Tool::RunCommand prints the message and returns exit code 1.
    if (reader.Frames() == 0) throw std::runtime_error(options.recording + " holds no frame");
    // Frames count from 0: with 12 frames, -1 picks frame 11.
    const uint64_t frame =
        options.frame < 0 ? reader.Frames() - 1 : static_cast<uint64_t>(options.frame);
    scan::BModeSettings settings;
    settings.dynamicRange = options.dynamicRange;
    settings.depth = options.depth * MM;
    const scan::BModeImage image = scan::FormBMode(r, reader.ReadFrame(frame), settings);
    // Only the last extension is replaced and the folder stays, so scans/a.b.uff gives
    // scans/a.b.png.
    const std::string png =
        options.png.empty()
            ? std::filesystem::path(options.recording).replace_extension(".png").string()
            : options.png;
    const scan::BModeFigure figure = scan::WriteBModePng(png, image, scan::BModeTitle(r, frame));
    fmt::print("B-mode picture of frame {}: {} ({} x {} pixels of 0.1 mm, figure {} x {})\n", frame,
               png, image.width, image.height, figure.width, figure.height);
    return 0;
}

}  // namespace

// Parsing writes into the options after this function has returned, and the action runs later
// still, from Tool::RunCommand. The copy of the shared pointer in the action keeps the object
// alive for both.
void AddShowCommand(Tool& tool) {
    auto options = std::make_shared<ShowOptions>();
    CLI::App* command = tool.Add("show", "form a B-mode picture of a recording (.uff)",
                                 [options] { return Show(*options); });
    // Must come before the options it is meant for: CLI11 copies these defaults into options added
    // afterwards, and the help then shows the values from ShowOptions.
    command->option_defaults()->always_capture_default();
    command->add_option("recording", options->recording, "recording in the ultrasound file format")
        ->required();
    command->add_option("--png", options->png,
                        "picture to write (default: the recording's name with .png)");
    command->add_option("--frame", options->frame, "frame to show (-1: the last)")
        ->check(CLI::Range(-1, 1 << 30));
    command
        ->add_option("--depth", options->depth,
                     "deepest row in mm (0: as deep as the samples reach)")
        ->check(CLI::Range(0.0f, 300.0f));
    command->add_option("--dynamic-range", options->dynamicRange, "dB from black to white")
        ->check(CLI::Range(10.0f, 120.0f));
}
