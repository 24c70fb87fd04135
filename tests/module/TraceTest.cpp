/*
 * Holds a table with one row per call of the module's interface and runs it against a single
 * module, comparing the first log record of each call with the exact text expected. The log is
 * cleared before each row and then filtered by the calling thread, so a row sees only its own
 * records. State carries over from row to row, because the module is not recreated between them. A
 * second test covers file names passed as null pointers.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ModuleFixture.h"
#include "OstrelExceptions.h"

namespace {

// Every operation of the module with sample arguments and the trace text it must write first
// ("" for operations that write none).
struct TraceCase {
    // One-based position in the table. The test compares it with the row's index, so a row that is
    // missing, doubled or out of place is noticed, and failures are reported by this number.
    int slot;
    // Any value the operation returns is dropped; only the log matters here.
    std::function<void(IOstrel&)> call;
    // Compared as a whole with the first record's message, so parameter names, casts and spacing
    // are all part of what is checked.
    std::string trace;
};

// Static storage keeps the address fixed for the whole run, so the text in HOST stays right for
// every row that passes this buffer.
uint8_t hostBytes[64];
// Decimal, because the expected traces show the pointer converted to size_t.
const std::string HOST = std::to_string(reinterpret_cast<size_t>(hostBytes));

// Only the first and the last channel are set, so an aperture text that lost either end would not
// match.
std::bitset<128> Edges() {
    std::bitset<128> bits;
    bits.set(0).set(127);
    return bits;
}
// The 128 characters of Edges() as to_string prints them: a one, 126 zeros and a one. The pattern
// reads the same from both ends; the channel group row, 0x8005 printed as 1000000000000101, is the
// one that shows the highest bit comes first.
const std::string EDGES = "1" + std::string(126, '0') + "1";

// Parameter names are expected as the expressions that are traced, for example "(int) gain" or
// "size_t(address)", so renaming a parameter in the module changes the text wanted here. Overloads
// such as the two forms of SetRxAperture have a row each. CheckFirmwareVersion expects the GetID
// text, as that is the first record it leaves. Some rows change the module for those after them,
// so moving a row can alter the conditions under which later ones run.
std::vector<TraceCase> Cases() {
    // An empty lambda still makes a non-empty std::function, so the trace says "callback !=
    // nullptr = true"; ScheduleReceive gets {} instead and prints false. The rows capture it by
    // value, since they outlive this function.
    auto none = [] {};
    return {
        {1, [](IOstrel& m) { m.GetID(); }, "Calling: 'GetID'"},
        {2, [](IOstrel& m) { m.GetFirmwareVersion(); }, ""},
        {3, [](IOstrel& m) { m.GetTxFirmwareVersion(); }, ""},
        {4, [](IOstrel& m) { m.GetFpgaTemperature(); }, ""},
        {5, [](IOstrel& m) { m.ClearUCDFaults(); }, ""},
        {6, [](IOstrel& m) { m.GetUCDStatusWord(); }, ""},
        {7, [](IOstrel& m) { m.GetUCDStatusByte(); }, ""},
        {8, [](IOstrel& m) { m.GetUCDTemperature1(); }, ""},
        {9, [](IOstrel& m) { m.GetUCDTemperature2(); }, ""},
        {10, [](IOstrel& m) { m.GetUCDVoltage(1); }, ""},
        {11, [](IOstrel& m) { m.GetUCDCurrent(1); }, ""},
        {12, [](IOstrel& m) { m.GetUCDVoltageStatus(1); }, ""},
        {13, [](IOstrel& m) { m.GetUCDCurrentStatus(1); }, ""},
        {14, [](IOstrel& m) { m.GetUCDCmlStatus(1); }, ""},
        {15, [](IOstrel& m) { m.GetUCDRailBlockF3(1); }, ""},
        {16, [](IOstrel& m) { m.GetUCDBlockD7(); }, ""},
        {17, [](IOstrel& m) { m.GetUCDBlockB5(); }, ""},
        {18, [](IOstrel& m) { m.ClearUCDBlockB5(); }, ""},
        {19, [](IOstrel& m) { m.GetUCDBlockEA(); }, ""},
        {20, [](IOstrel& m) { m.ClearUCDBlockEA(); }, ""},
        {21, [](IOstrel& m) { m.GetUCDFlagEA(); }, ""},
        {22, [](IOstrel& m) { m.IsPowereddown(); }, "Calling: 'IsPowereddown'"},
        {23, [](IOstrel& m) { m.Initialize(7); }, "Calling: 'Initialize' with params: step = 7"},
        {24, [](IOstrel& m) { m.Synchronize(); }, "Calling: 'Synchronize'"},
        {25, [=](IOstrel& m) { m.ScheduleReceive(3, 4096, 8192, 10, 2, 5, {}); },
         "Calling: 'ScheduleReceive' with params: firing = 3 address = 4096 length = 8192 start = "
         "10 decimation = 2 rxMapId = 5 callback != nullptr = false"},
        {26, [](IOstrel& m) { m.ClearScheduledReceive(); }, "Calling: 'ClearScheduledReceive'"},
        {27, [](IOstrel& m) { m.TransferRXBufferToHost(hostBytes, 64, 128, false); },
         "Calling: 'TransferRXBufferToHost' with params: size_t(dstAddress) = " + HOST +
             " length = 64 srcAddress = 128 isGpu = false"},
        {28, [](IOstrel& m) { m.ReleaseHostBuffer(hostBytes, 64, 128); }, ""},
        {29, [=](IOstrel& m) { m.ScheduleTransferRXBufferToHost(4, 300, none); },
         "Calling: 'ScheduleTransferRXBufferToHost' with params: firing = 4 idx = 300 callback != "
         "nullptr = true"},
        {30, [](IOstrel& m) { m.PrepareTransferRXBufferToHost(2, hostBytes, 64, 0, true); },
         "Calling: 'PrepareTransferRXBufferToHost' with params: idx = 2 (size_t) dstAddress = " +
             HOST + " length = 64 srcAddress = 0 isGpu = true"},
        {31, [](IOstrel& m) { m.PrepareHostBuffer(hostBytes, 64, 256, false); },
         "Calling: 'PrepareHostBuffer' with params: (size_t) dstAddress = " + HOST +
             " length = 64 srcAddress = 256 isGpu = false"},
        {32, [](IOstrel& m) { m.MarkEntriesAsReadyForReceive(0, 16383); },
         "Calling: 'MarkEntriesAsReadyForReceive' with params: startEntry = 0 stopEntry = 16383"},
        {33, [](IOstrel& m) { m.MarkEntriesAsReadyForTransfer(1, 2); },
         "Calling: 'MarkEntriesAsReadyForTransfer' with params: startEntry = 1 stopEntry = 2"},
        {34, [=](IOstrel& m) { m.RegisterReceiveOverflowCallback(none); },
         "Calling: 'RegisterReceiveOverflowCallback'"},
        {35, [=](IOstrel& m) { m.RegisterTransferOverflowCallback(none); },
         "Calling: 'RegisterTransferOverflowCallback'"},
        {36, [](IOstrel& m) { m.EnableWaitOnReceiveOverflow(); },
         "Calling: 'EnableWaitOnReceiveOverflow'"},
        {37, [](IOstrel& m) { m.EnableWaitOnTransferOverflow(); },
         "Calling: 'EnableWaitOnTransferOverflow'"},
        {38, [](IOstrel& m) { m.SyncReceive(); }, "Calling: 'SyncReceive'"},
        {39, [](IOstrel& m) { m.SyncTransfer(); }, "Calling: 'SyncTransfer'"},
        {40, [](IOstrel& m) { m.SetPGAGain(1); }, "Calling: 'SetPGAGain' with params: gain = 1"},
        {41, [](IOstrel& m) { m.SetLPFCutoff(LPFCutoff{15}); },
         "Calling: 'SetLPFCutoff' with params: (int) cutoff = 15"},
        {42,
         [](IOstrel& m) {
             // Enumerations are traced as integers: Enabled prints as 1 and the termination as the
             // 2 it was made from.
             m.SetActiveTermination(ActiveTerminationEnable::Enabled, ActiveTermination{2});
         },
         "Calling: 'SetActiveTermination' with params: (int) endis = 1 (int) term = 2"},
        {43, [](IOstrel& m) { m.SetLNAGain(LNAGain{3}); },
         "Calling: 'SetLNAGain' with params: (int) gain = 3"},
        {44, [](IOstrel& m) { m.SetDTGC(DTGCEnable::Disabled, DTGCAttenuation{7}); },
         "Calling: 'SetDTGC' with params: (int) endis = 0 (int) att = 7"},
        {45, [](IOstrel& m) { m.InitializeTX(); }, "Calling: 'InitializeTX'"},
        {46, [](IOstrel& m) { m.SetNumberOfFirings(1024); },
         "Calling: 'SetNumberOfFirings' with params: nFirings = 1024"},
        {47, [](IOstrel& m) { m.SetTxDelay(5, 1e-05f, 3); },
         "Calling: 'SetTxDelay' with params: (int) channel = 5 value = 1e-05 firing = 3"},
        {48, [](IOstrel& m) { m.SetTxFreqency(5e6f, 7); },
         "Calling: 'SetTxFreqency' with params: frequency = 5000000 firing = 7"},
        {49, [](IOstrel& m) { m.SetTxHalfPeriods(200, 1); },
         "Calling: 'SetTxHalfPeriods' with params: (int) nop = 200 firing = 1"},
        {50, [](IOstrel& m) { m.SetTxInvert(1, 2); },
         "Calling: 'SetTxInvert' with params: (int) onoff = 1 firing = 2"},
        {51, [](IOstrel& m) { m.SetTxCw(0, 1023); },
         "Calling: 'SetTxCw' with params: (int) onoff = 0 firing = 1023"},
        {52, [](IOstrel& m) { m.SetRxAperture(Edges(), 9); },
         "Calling: 'SetRxAperture' with params: aperture.to_string() = " + EDGES + " firing = 9"},
        {53, [](IOstrel& m) { m.SetRxAperture(96, 32, 9); },
         "Calling: 'SetRxAperture' with params: (int) origin = 96 (int) size = 32 firing = 9"},
        {54, [](IOstrel& m) { m.SetTxAperture(Edges(), 8); },
         "Calling: 'SetTxAperture' with params: aperture.to_string() = " + EDGES + " firing = 8"},
        {55, [](IOstrel& m) { m.SetTxAperture(0, 128, 8); },
         "Calling: 'SetTxAperture' with params: (int) origin = 0 (int) size = 128 firing = 8"},
        {56, [](IOstrel& m) { m.SetActiveChannelGroup(std::bitset<16>(0x8005), 6); },
         "Calling: 'SetActiveChannelGroup' with params: group.to_string() = 1000000000000101 "
         "firing = 6"},
        {57, [](IOstrel& m) { m.SetRxTime(0.00012f, 1); },
         "Calling: 'SetRxTime' with params: time = 0.00012 firing = 1"},
        {58, [](IOstrel& m) { m.SetRxDelay(2.5e-06f, 1); },
         "Calling: 'SetRxDelay' with params: delay = 2.5e-06 firing = 1"},
        {59, [](IOstrel& m) { m.EnableTransmit(); }, "Calling: 'EnableTransmit'"},
        {60,
         [](IOstrel& m) {
             // Three entries are enough to show the join: the list is printed with a comma and a
             // space between values, and the quotes inside the traced expression must be escaped
             // here.
             m.SetRxChannelMapping({1, 2, 31}, 9);
         },
         "Calling: 'SetRxChannelMapping' with params: fmt::join(mapping, \", \") = 1, 2, 31 "
         "rxMapId = 9"},
        {61, [](IOstrel& m) { m.SetTxChannelMapping(3, 127); },
         "Calling: 'SetTxChannelMapping' with params: srcChannel = 3 dstChannel = 127"},
        {62, [](IOstrel& m) { m.TGCEnable(); }, "Calling: 'TGCEnable'"},
        {63, [](IOstrel& m) { m.TGCDisable(); }, "Calling: 'TGCDisable'"},
        {64,
         [](IOstrel& m) {
             // The second argument, 42, does not appear in the expected text, as only the samples
             // are traced. A whole number such as 1.0f prints as 1, without a decimal point.
             m.TGCSetSamples({0.25f, 1.0f, 0.5f}, 42);
         },
         "Calling: 'TGCSetSamples' with params: fmt::join(samples, \", \") = 0.25, 1, 0.5"},
        {65, [](IOstrel& m) { m.EnableSequencer(1); }, "Calling: 'EnableSequencer'"},
        {66, [](IOstrel& m) { m.TriggerStart(); }, "Calling: 'TriggerStart'"},
        {67, [](IOstrel& m) { m.TriggerStop(); }, "Calling: 'TriggerStop'"},
        {68, [](IOstrel& m) { m.TriggerSync(); }, "Calling: 'TriggerSync'"},
        {69, [](IOstrel& m) { m.SetNTriggers(3); }, "Calling: 'SetNTriggers' with params: n = 3"},
        {70, [](IOstrel& m) { m.SetTrigger(1000, true, 2, false); },
         "Calling: 'SetTrigger' with params: timeToNextTrigger = 1000 syncReq = true idx = 2 "
         "syncMode = false"},
        {71, [](IOstrel& m) { m.UpdateFirmware("/nonexistent/main.rpd"); },
         "Calling: 'UpdateFirmware' with params: filename = /nonexistent/main.rpd"},
        {72, [](IOstrel& m) { m.GetUpdateFirmwareProgress(); }, ""},
        {73, [](IOstrel& m) { m.GetUpdateFirmwareStatus(); }, ""},
        {74, [](IOstrel& m) { m.UpdateTxFirmware("/nonexistent/a.sea", "/nonexistent/d.sed"); },
         "Calling: 'UpdateTxFirmware' with params: seaFilename = /nonexistent/a.sea sedFilename = "
         "/nonexistent/d.sed"},
        {75, [](IOstrel& m) { m.GetUpdateTxFirmwareProgress(); }, ""},
        {76, [](IOstrel& m) { m.GetUpdateTxFirmwareStatus(); }, ""},
        {77, [](IOstrel& m) { m.SWTrigger(); }, "Calling: 'SWTrigger'"},
        {78, [](IOstrel& m) { m.SWNextTX(); }, "Calling: 'SWNextTX'"},
        {79, [](IOstrel& m) { m.EnableTestPatterns(); }, "Calling: 'EnableTestPatterns'"},
        {80, [](IOstrel& m) { m.DisableTestPatterns(); }, "Calling: 'DisableTestPatterns'"},
        {81, [](IOstrel& m) { m.SyncTestPatterns(); }, "Calling: 'SyncTestPatterns'"},
        {82, [](IOstrel& m) { m.ResetCallbacks(); }, "Calling: 'ResetCallbacks'"},
        {83, [](IOstrel& m) { m.LockDMABuffer(hostBytes, 64, true); },
         "Calling: 'LockDMABuffer' with params: size_t(address) = " + HOST +
             " length = 64 isGpu = true"},
        {84, [](IOstrel& m) { m.ReleaseDMABuffer(hostBytes); },
         "Calling: 'ReleaseDMABuffer' with params: size_t(address) = " + HOST},
        {85, [](IOstrel& m) { m.WaitForPendingTransfers(); }, "Calling: 'WaitForPendingTransfers'"},
        {86, [](IOstrel& m) { m.CheckFirmwareVersion(); }, "Calling: 'GetID'"},
        {87, [](IOstrel& m) { m.SetTxFrequencyRange(1); },
         "Calling: 'SetTxFrequencyRange' with params: range = 1"},
        {88, [](IOstrel& m) { m.GetTxFrequencyRange(); }, ""},
        {89, [](IOstrel& m) { m.DisableInterrupts(); }, "Calling: 'DisableInterrupts'"},
        {90, [](IOstrel& m) { m.EnableInterrupts(); }, "Calling: 'EnableInterrupts'"},
    };
}

}  // namespace

// Each operation writes its trace record before anything else, also when it then fails (invalid
// arguments, a board that is not brought up); operations without a trace text write none.
TEST_F(ModuleTest, EveryOperationTracesFirst) {
    const auto cases = Cases();
    // A row added or removed has to be matched by this count; the slot check in the loop only
    // covers the order of the rows that are there.
    ASSERT_EQ(cases.size(), 90u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Fatal, because once a row is out of place every later slot number would be off as well.
        ASSERT_EQ(c.slot, static_cast<int>(i) + 1);
        // Without this, records[0] would still be the first record of an earlier row or of the
        // fixture's bring-up.
        logger->Clear();
        try {
            // The call may return or throw: an exception derived from std::exception is dropped,
            // and the checks below look only at what was logged up to then.
            c.call(*module);
        } catch (const std::exception&) {
        }
        // Operations earlier in the table start the sequencer; the interrupt thread's records
        // of the board's interrupts are not the operation's.
        const auto records = logger->RecordsOf(std::this_thread::get_id());
        // An empty text does not mean silence: such an operation may log at other severities, but
        // none of its records may be a trace.
        if (c.trace.empty()) {
            for (const auto& r : records)
                EXPECT_NE(r.severity, velor::TRACE) << c.slot << r.message;
            // Such a row may have left no record at all, so it must not reach the checks of
            // records[0].
            continue;
        }
        // Fatal, since indexing an empty vector is undefined. The two checks after it are not, so
        // a wrong text in one row does not hide those of later rows.
        ASSERT_FALSE(records.empty()) << "slot " << c.slot;
        EXPECT_EQ(records[0].severity, velor::TRACE) << "slot " << c.slot;
        // Only the first record is compared. An operation that calls others may leave more traces
        // after it.
        EXPECT_EQ(records[0].message, c.trace) << "slot " << c.slot;
    }
}

// A null C string traces as printf prints it; the operation's own failure follows, a driver
// exception with its message, not a formatting error from the trace line.
TEST_F(ModuleTest, NullFileNamesTraceAsNull) {
    // Drops what bringing the module up has logged, because the whole list of traces is compared
    // at the end.
    logger->Clear();
    // The two updates report failure in different ways: the first throws, while the second returns
    // -1.
    EXPECT_THROW(module->UpdateFirmware(nullptr), kaldo::EpcqControllerException);
    EXPECT_EQ(module->UpdateTxFirmware(nullptr, nullptr), -1);
    // Exactly two traces, in call order. Other severities are filtered out, so error messages from
    // the failed updates would not disturb the comparison, but an extra trace from either call
    // would.
    EXPECT_EQ(logger->Messages(velor::TRACE),
              (std::vector<std::string>{
                  "Calling: 'UpdateFirmware' with params: filename = (null)",
                  "Calling: 'UpdateTxFirmware' with params: seaFilename = (null) sedFilename = "
                  "(null)"}));
}
