// Every fault switch of the simulated board, armed by its name as a configuration arms it, and
// what the host sees of it through the driver: the exception it raises, the failure it records or
// returns, or (where the fault by design raises nothing) the reading or record that shows it.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "../common/Eventually.h"
#include "Acquisition.h"
#include "IHV.h"
#include "II2CMaster.h"
#include "IPlenk.h"
#include "Logger.h"
#include "sim/config/FaultSwitches.h"
#include "tools/sspi/SspiWriter.h"

using namespace acquisition;
using namespace std::chrono_literals;

namespace {

class FaultSwitchTest;
using HostAction = std::function<std::string(FaultSwitchTest&)>;

struct SwitchCase {
    const char* name;
    sim::BoardFault fault;
    HostAction action;
    std::string seen;  // what the host sees
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << c.name;
}

// The message of what `work` throws; "no error" when it returns.
std::string Raised(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class FaultSwitchTest : public AcquisitionTest, public ::testing::WithParamInterface<SwitchCase> {
public:
    IOstrel& Module() { return *module; }
    RecordingLogger& Log() { return *logger; }
    sim::Board& Sim() { return Board(); }

    // Bring-up steps 1 to `last`: the first failure.
    std::string BringUp(int last) {
        return Raised([&] {
            for (int step = 1; step <= last; ++step) module->Initialize(step);
        });
    }

    // One entry received and transferred, then stopped: what the host's wait for the transfers
    // raises once the fault has fired.
    std::string Acquire() {
        StartOneEntry();
        Eventually([&] { return Board().FaultFired(GetParam().fault); }, 10s);
        const bool transferred = events.WaitFor([](Events& e) { return !e.transfers.empty(); }, 1s);
        module->TriggerStop();
        const std::string raised = Raised([&] { module->WaitForPendingTransfers(); });
        return raised == "no error" && transferred ? "transferred" : raised;
    }

    std::string UpdateFirmware() {
        sim::BoardTiming timing = Board().Timing();
        timing.epcqStatusWrite = timing.epcqSectorErase = 0ns;
        Board().SetTiming(timing);
        const std::string file = File("image.rpd", 32 + 64);
        testing::internal::CaptureStdout();  // the driver's "." for each protection poll
        const std::string raised = Raised([&] { module->UpdateFirmware(file.c_str()); });
        testing::internal::GetCapturedStdout();
        return raised;
    }

    // The result, and the driver's record of why the update failed.
    std::string UpdateTxFirmware() {
        const sspiwriter::Job job{sspiwriter::TestImage(2)};
        const sspiwriter::Files files = sspiwriter::ProgrammingFiles(job);
        const std::string sea = File("tx.sea", 0), sed = File("tx.sed", 0);
        sspiwriter::WriteFile(sea, files.algorithm);
        sspiwriter::WriteFile(sed, files.data);
        const int32_t result = module->UpdateTxFirmware(sea.c_str(), sed.c_str());
        const auto errors = logger->Messages(velor::ERROR);
        return std::to_string(result) + ": " + (errors.empty() ? "" : errors.back());
    }

    IPlenk& Backplane() {
        if (!plenk) plenk.reset(GetPlenkit(&dynamic_cast<II2CMaster&>(*module)));
        return *plenk;
    }
    IHV& Supply() {
        if (!hv) hv.reset(GetAmpora(Backplane().GetI2CMaster(), new velor::LoggerImpl()));
        return *hv;
    }

    std::string File(const std::string& name, size_t bytes) {
        const std::string path = testing::TempDir() + "fault-switch-" + name;
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i * 37 + 11));
        return path;
    }

protected:
    void TearDown() override {
        hv.reset();
        plenk.reset();
        AcquisitionTest::TearDown();
    }

    std::unique_ptr<IPlenk> plenk;
    std::unique_ptr<IHV> hv;
};

}  // namespace

namespace {

using F = sim::BoardFault;
using T = FaultSwitchTest;

const std::string TX_MISMATCH =
    "-1: Tx #1/4 firmware update failed: what the FPGA read back differs from the expected data "
    "(engine result -20)";

const SwitchCase CASES[] = {
    // Bring-up.
    {"SpiNeverReady", F::SpiNeverReady, [](T& t) { return t.BringUp(1); }, "Timeout"},
    {"AfeNoReadBack", F::AfeNoReadBack, [](T& t) { return t.BringUp(3); },
     "AFE58JD18 #0not responding."},
    // By design the driver's retries absorb PLLs that lock at the second attempt: the host sees
    // the retry's record.
    {"LmkLocksLate", F::LmkLocksLate,
     [](T& t) {
         const std::string raised = t.BringUp(1);
         const auto traces = t.Log().Messages(velor::TRACE);
         const bool retried =
             std::count(traces.begin(), traces.end(), "Can't lock LMK04821 PLLs - retry") == 1;
         return raised + (retried ? ", one retry recorded" : "");
     },
     "no error, one retry recorded"},
    {"LmkNeverLocks", F::LmkNeverLocks, [](T& t) { return t.BringUp(1); },
     "Can't lock LMK04821 PLLs"},
    {"LmkPll2NeverLocks", F::LmkPll2NeverLocks, [](T& t) { return t.BringUp(1); },
     "Can't lock LMK04821 PLLs"},
    {"CorePllNeverLocks", F::CorePllNeverLocks, [](T& t) { return t.BringUp(3); },
     "Couldn't lock CORE PLL"},
    {"TransceiversNeverReady", F::TransceiversNeverReady, [](T& t) { return t.BringUp(3); },
     "Couldn't reset JESD204B transceivers"},
    {"Ddr4NeverCalibrates", F::Ddr4NeverCalibrates, [](T& t) { return t.BringUp(3); },
     "DDR4 calibraiton failed"},
    {"Ddr4CalibrationFails", F::Ddr4CalibrationFails, [](T& t) { return t.BringUp(3); },
     "DDR4 calibraiton failed"},
    {"JesdErrors", F::JesdErrors, [](T& t) { return t.BringUp(3); },
     "JESD204B configuration error"},
    {"TransceiverBusyStuck", F::TransceiverBusyStuck, [](T& t) { return t.BringUp(3); },
     "Recalibration error"},
    {"DispatcherNeverStops", F::DispatcherNeverStops, [](T& t) { return t.BringUp(3); },
     "RXDMA dispatcher stop timeout"},
    {"DispatcherNeverLeavesReset", F::DispatcherNeverLeavesReset, [](T& t) { return t.BringUp(3); },
     "RXDMA dispatcher reset timeout"},
    // Data path.
    {"DispatcherStalled", F::DispatcherStalled, [](T& t) { return t.Acquire(); },
     "WaitFotPendingTransfers timeout."},
    {"PcieDmaStalled", F::PcieDmaStalled, [](T& t) { return t.Acquire(); },
     "WaitFotPendingTransfers timeout."},
    // By design a slow engine raises nothing: the transfer arrives, later.
    {"PcieDmaSlow", F::PcieDmaSlow, [](T& t) { return t.Acquire(); }, "transferred"},
    // The module's I2C bus.
    {"I2cAddressNacks", F::I2cAddressNacks,
     [](T& t) { return Raised([&] { t.Module().GetUCDStatusByte(); }); },
     "[OSTREL] NACK after address phase - slave device not present or not responding"},
    {"I2cBusyStuck", F::I2cBusyStuck,
     [](T& t) { return Raised([&] { t.Module().GetUCDStatusByte(); }); }, "[OSTREL] Read timeout"},
    // By design a stretched clock within the driver's limits only slows the reading.
    {"I2cClockStretch", F::I2cClockStretch,
     [](T& t) { return Raised([&] { t.Module().GetUCDStatusByte(); }); }, "no error"},
    // Firmware updates.
    {"EpcqBusyStuck", F::EpcqBusyStuck, [](T& t) { return t.UpdateFirmware(); },
     "EraseFlashSector timeout"},
    {"EpcqWordStuck", F::EpcqWordStuck, [](T& t) { return t.UpdateFirmware(); },
     "Flash contents do not match with the bitstream file"},
    {"TxFpgaStuckBusy", F::TxFpgaStuckBusy, [](T& t) { return t.UpdateTxFirmware(); }, TX_MISMATCH},
    {"TxFpgaBadPage", F::TxFpgaBadPage, [](T& t) { return t.UpdateTxFirmware(); }, TX_MISMATCH},
    // The backplane and its HV supply.
    {"BackplaneI2cAddressNacks", F::BackplaneI2cAddressNacks,
     [](T& t) { return Raised([&] { t.Supply().EnableHV(); }); },
     "[Plenkit] NACK after address phase - slave device not present or not responding"},
    {"BackplaneI2cBusyStuck", F::BackplaneI2cBusyStuck,
     [](T& t) { return Raised([&] { t.Supply().SetVoltage(10); }); }, "[Plenkit] Write timeout"},
    {"BackplaneFlashBusyStuck", F::BackplaneFlashBusyStuck,
     [](T& t) {
         const std::string file = t.File("backplane.bin", 16);
         return Raised([&] { t.Backplane().UpdateFirmware(file.c_str()); });
     },
     "OnChipFlash busy."},
    // By design an overloaded supply raises nothing: its rail reads half the setting.
    {"HvSupplyOverload", F::HvSupplyOverload,
     [](T& t) {
         t.Sim().SetBackplaneTiming({.hvRampPerVolt = 0ns});
         t.Supply().SetVoltage(40);
         t.Supply().EnableHV();
         return fmt::format("HVP {:.2f} V", t.Supply().GetMeasuredHVPVoltage());
     },
     "HVP 20.00 V"},
    // By design a failed rail raises nothing: the power sequencer reports it in the rail's status.
    {"UcdRailFault", F::UcdRailFault,
     [](T& t) {
         const uint8_t status = t.Module().GetUCDVoltageStatus(0);
         return fmt::format("under-voltage fault {}", (status >> 4) & 1);
     },
     "under-voltage fault 1"},
};

std::string CaseName(const testing::TestParamInfo<SwitchCase>& info) {
    return info.param.name;
}

}  // namespace

// Each switch, armed with its usual argument through the configuration's own table, fires and
// reaches the host.
TEST_P(FaultSwitchTest, ReachesTheHost) {
    const SwitchCase& c = GetParam();
    const sim::FaultSwitch* fs = sim::FindFaultSwitch(c.name);
    ASSERT_NE(fs, nullptr);
    fs->arm(Board(), fs->usual);
    EXPECT_EQ(c.action(*this), c.seen);
    EXPECT_TRUE(Board().FaultFired(c.fault));
}

INSTANTIATE_TEST_SUITE_P(Switches, FaultSwitchTest, ::testing::ValuesIn(CASES), CaseName);

// No switch goes without its case above.
TEST(FaultSwitchTable, EverySwitchHasItsCase) {
    for (const sim::FaultSwitch& s : sim::FaultSwitches()) {
        EXPECT_TRUE(std::any_of(std::begin(CASES), std::end(CASES), [&](const SwitchCase& c) {
            return c.name == std::string(s.name);
        })) << s.name;
    }
}
