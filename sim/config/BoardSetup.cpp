/*
 * Turns parsed board settings into calls on a simulated board. SetUpBoard applies the slot,
 * memory, pace and backplane, attaches an echo source built from the medium and the array
 * geometry, then ties the flash to a file and arms the faults. Values that cannot be used surface
 * as ConfigError naming the key. Nothing is rolled back, so a board whose set-up threw keeps the
 * settings made before.
 */
#include "sim/config/BoardSetup.h"

#include "sim/board/Board.h"
#include "sim/config/ConfigError.h"
#include "sim/config/FaultSwitches.h"
#include "sim/config/SettingsParser.h"
#include "sim/medium/EchoCache.h"
#include "sim/medium/EchoSynthesis.h"
#include "sim/medium/Phantom.h"

namespace sim {

namespace {

constexpr float KERF_FRACTION = 0.1f;  // of the pitch, between neighbouring elements

// A field added to BackplaneSetup must be compared here too, or a setup differing from the default
// only in that field would never reach the board.
bool SameBackplane(const BackplaneSetup& a, const BackplaneSetup& b) {
    return a.variant == b.variant && a.addressBytes == b.addressBytes && a.supply == b.supply;
}

void ArmFaults(Board& board, const std::vector<FaultSetting>& faults) {
    for (const FaultSetting& fault : faults) {
        const FaultSwitch* fs = FindFaultSwitch(fault.name);
        if (fs == nullptr)
            throw ConfigError("key 'fault', value '" + fault.name + "': no such switch");
        // The switch's usual argument stands unless the setting gives its own, which must parse as
        // a whole number within the switch's maximum.
        uint64_t argument = fs->usual;
        if (!fault.argument.empty() &&
            !ParseWholeNumber(fault.argument, true, fs->maximum, &argument)) {
            throw ConfigError("key 'fault', value '" + fault.name + ":" + fault.argument +
                              "': no such argument");
        }
        auto arm = fs->arm;
        if (fault.after == 0) {
            arm(board, argument);
        } else {
            // The callback can run after this function has returned, so the function and argument
            // are captured by value; the board is held by reference and must outlive it.
            board.AtTrigger(fault.after, [&board, arm, argument] { arm(board, argument); });
        }
    }
}

}  // namespace

Medium MediumOf(const BoardSettings& s) {
    const PhantomLayout layout = DefaultLayout();
    if (s.medium == "default") return MakePhantom(layout, PhantomKind::Default, s.seed);
    if (s.medium == "wires") return MakePhantom(layout, PhantomKind::Wires, s.seed);
    if (s.medium == "cyst") return MakePhantom(layout, PhantomKind::Cyst, s.seed);
    Medium medium;
    try {
        // Any name that is no built-in phantom is handed to the scatterer loader.
        medium.scatterers = LoadScatterers(s.medium);
    } catch (const std::exception& e) {
        throw ConfigError("key 'medium', value '" + s.medium + "': " + e.what());
    }
    return medium;
}

LinearArray ArrayOf(const BoardSettings& s) {
    LinearArray array;
    array.elements = s.elements;
    array.pitch = s.pitch;
    // The gap comes out of the pitch: a pitch of 0.30 leaves elements 0.27 wide.
    array.elementWidth = s.pitch * (1.0f - KERF_FRACTION);
    return array;
}

std::shared_ptr<EchoCache> EchoesOf(const BoardSettings& s) {
    // Must come before MediumOf, which would try to load "none" as scatterers.
    if (s.medium == "none") return nullptr;
    auto synthesis = std::make_shared<EchoSynthesis>(MediumOf(s), ArrayOf(s));
    return std::make_shared<EchoCache>(synthesis, NoiseSettings{s.noise, s.seed}, s.elements);
}

void SetUpBoard(Board& board, const BoardSettings& s) {
    board.SetSlotId(s.slot);
    board.SetDdr4Size(s.ddr4Bytes);
    board.SetPace(s.pace);
    if (!s.backplane) {
        board.RemoveBackplane();
    } else if (!SameBackplane(s.backplaneSetup, BackplaneSetup{})) {
        board.SetBackplane(s.backplaneSetup);
    }
    board.AttachEchoSource(EchoesOf(s));
    if (!s.epcqFile.empty()) {
        try {
            board.KeepEpcqFlashIn(s.epcqFile);
        } catch (const std::runtime_error& e) {
            throw ConfigError(std::string("key 'epcq_file': ") + e.what());
        }
    }
    // Last, because a fault with no trigger count acts at once and should meet a board already set
    // up.
    ArmFaults(board, s.faults);
}

}  // namespace sim
