// The options of the commands that acquire: the sequence, its depth, the phantom.
#include "AcquisitionOptions.h"

#include <fmt/format.h>

#include <algorithm>

#include "Command.h"

namespace {

// Options that shape one kind of sequence only are refused with the others.
void RefuseForeignOptions(const CLI::App& command, const AcquisitionOptions& options) {
    // Each name has to match an option registered in AddSequenceOptions, since count() throws for
    // one the command doesn't know. A new kind of sequence has to be listed beside each option it
    // takes, or that option is refused with it.
    const struct {
        const char* option;
        std::vector<std::string> sequences;
    } owners[] = {
        {"--angles", {"plane", "diverging"}},
        {"--max-angle", {"plane", "diverging"}},
        {"--lines", {"focused"}},
        {"--focus", {"focused"}},
        {"--f-number", {"focused"}},
        {"--source-distance", {"diverging"}},
    };
    for (const auto& owner : owners) {
        const bool applies = std::find(owner.sequences.begin(), owner.sequences.end(),
                                       options.sequence) != owner.sequences.end();
        // Counts what was typed, not the value: the default of 5 angles passes with focused lines,
        // but an explicit `--angles 5` is refused.
        if (!applies && command.count(owner.option) > 0) {
            // A CLI::ParseError, so it leaves the parse the same way as a value out of range.
            throw CLI::ValidationError(
                owner.option, fmt::format("does not apply to --sequence {}", options.sequence));
        }
    }
}

}  // namespace

void AddSequenceOptions(CLI::App& command, const std::shared_ptr<AcquisitionOptions>& options) {
    command
        .add_option("--sequence", options->sequence,
                    "plane waves, focused lines or diverging waves")
        ->check(CLI::IsMember({"plane", "focused", "diverging"}));
    AddNumberOption(command, "--angles", options->angles, 1, 256,
                    "plane or diverging waves per frame")
        ->default_str(std::to_string(options->angles));
    command
        .add_option("--max-angle", options->maxAngle,
                    "steering of the outer plane or diverging waves, degrees")
        ->check(CLI::Range(0.0f, 30.0f));
    AddNumberOption(command, "--lines", options->lines, 1, 1024, "focused lines per frame")
        ->default_str(std::to_string(options->lines));
    // The range includes 0, which picks the focus from the depth: 21 mm at the default 42 mm.
    command.add_option("--focus", options->focus, "focal depth in mm (0: half the depth)")
        ->check(CLI::Range(0.0f, 200.0f));
    command
        .add_option("--f-number", options->fNumber,
                    "focused lines: focus over the transmit aperture")
        ->check(CLI::Range(0.5f, 20.0f));
    command
        .add_option("--source-distance", options->sourceDistance,
                    "diverging waves: virtual source behind the array, mm (0: half its width)")
        ->check(CLI::Range(0.0f, 200.0f));
    CLI::App* app = &command;
    command.parse_complete_callback([app, options] { RefuseForeignOptions(*app, *options); });
}

void AddMediumOptions(CLI::App& command, const std::shared_ptr<AcquisitionOptions>& options) {
    command.add_option("--depth", options->depth, "imaging depth in mm")
        ->check(CLI::Range(5.0f, 200.0f));
    // Any text is accepted at this point, as it may be a file name.
    command.add_option("--phantom", options->phantom,
                       "default, wires, cyst, or a CSV file of x,z,reflectivity (mm); "
                       "default: the simulated board's medium");
    // The option itself is kept because the value can't tell a typed `--seed 1` from the default
    // 1. The pointer belongs to the command and is valid only as long as it.
    options->seedOption =
        AddNumberOption(command, "--seed", options->seed, 0, 0xFFFFFFFF, "seed of the speckle")
            ->default_str("the board's");
}
