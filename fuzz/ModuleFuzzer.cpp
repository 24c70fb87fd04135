// Drives the module interface with hostile arguments on a brought-up simulated board. Each input
// is a sequence of operations decoded from its bytes, on a module object of its own; after every
// operation:
//  - a failure is one of the driver's own exception classes, with a message;
//  - no register access reached an address that no core of the board claims;
//  - the board still answers GetID with its slot ID.
// After the module is deleted no DMA buffer is left locked. Anything else ends the run with a
// message naming the operation and the ones before it.

#include <fuzzer/FuzzedDataProvider.h>

#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "II2CMaster.h"
#include "IOstrel.h"
#include "Ostrel.h"
#include "OstrelExceptions.h"
#include "sim/board/Board.h"
#include "sim/bus/InterruptLine.h"
#include "sim/bus/SimBus.h"

namespace {

// Given to the board before bring-up; CheckBoard expects GetID to return it after each operation.
constexpr uint32_t SLOT_ID = 5;
constexpr size_t POOL_SIZE = 1 << 20;  // host memory the operations may name
constexpr size_t MAX_OPERATIONS = 64;  // per input
// Above 65535, so a count cut to 16 bits would show as 4464 instead of 70000.
constexpr size_t LARGE_VECTOR = 70000;

// Discards messages and attributes, which keeps stderr readable for the report that Fault prints.
class QuietLogger : public velor::Logger {
public:
    void log(velor::LogSeverity, const std::string&) override {}
    void addAttribute(const std::string&, const std::string&) override {}
};

// ---- Hostile values ----

// An edge value most of the time, any value of the type otherwise.
template <class T>
T Pick(FuzzedDataProvider& in, std::initializer_list<T> edges) {
    // One byte makes both decisions: a multiple of 4 asks for a free value, the others index the
    // edges by selector / 4. With 7 edges, selector 30 gives 7 % 7 = 0, the first edge. Once the
    // input is used up ConsumeIntegral returns the type's minimum, so selector is 0 and the result
    // is 0 for unsigned types and INT32_MIN for int32_t.
    const auto selector = in.ConsumeIntegral<uint8_t>();
    // The size test also keeps an empty edge list away from the modulo by zero below.
    if (selector % 4 == 0 || edges.size() == 0) return in.ConsumeIntegral<T>();
    return edges.begin()[(selector / 4) % edges.size()];
}

// Half of the selector values take a table entry, a quarter a finite number from the whole float
// range, and the last quarter 32 raw bits, which can also form subnormals and unusual NaN
// patterns.
float Float(FuzzedDataProvider& in) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float INF = std::numeric_limits<float>::infinity();
    static const float EDGES[] = {
        NaN,   -NaN,    INF,   -INF,    0.0f, -0.0f,   1e-45f, 1e-38f, 3.4e38f, -3.4e38f, -1.0f,
        1e-6f, 1.5e-5f, 2e-5f, 4.1e-3f, 1e6f, 32.5e6f, 65e6f,  130e6f, 200e6f,  5e5f,     1e-3f};
    const auto selector = in.ConsumeIntegral<uint8_t>();
    // The table has 22 entries, so selector 24 picks index 2, INF. A used-up input gives selector
    // 0 and therefore NaN.
    if (selector < 128) return EDGES[selector % std::size(EDGES)];
    if (selector < 192) return in.ConsumeFloatingPoint<float>();
    const auto bits = in.ConsumeIntegral<uint32_t>();
    float value;
    // Copies the bit pattern unchanged; a plain conversion would turn the integer's value into a
    // float instead.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The small edges sit on both sides of powers of two. The large ones show narrowing and overflow:
// cut to 32 bits, 1 << 32 becomes 0 and (1 << 33) + 1 becomes 1, while SIZE_MAX - 4095 plus 4096
// wraps to 0.
size_t Size(FuzzedDataProvider& in) {
    return Pick<size_t>(
        in, {0, 1, 31, 32, 127, 128, 255, 256, 1023, 1024, 16383, 16384, 65535, 65536,
             size_t{1} << 32, (size_t{1} << 33) + 1, SIZE_MAX, SIZE_MAX / 2, SIZE_MAX - 4095});
}

// Neighbours such as 1023, 1024 and 1025 test both sides of a table's end; 65535 plus 1 wraps to 0
// if the sum is kept in 16 bits.
uint16_t Index16(FuzzedDataProvider& in) {
    return Pick<uint16_t>(in, {0, 1, 127, 128, 255, 256, 1023, 1024, 1025, 16383, 16384, 65535});
}

uint8_t Byte(FuzzedDataProvider& in) {
    return Pick<uint8_t>(in, {0, 1, 15, 16, 17, 31, 32, 63, 64, 127, 128, 255});
}

uint32_t Word(FuzzedDataProvider& in) {
    return Pick<uint32_t>(
        in, {0, 1, 3, 4, 7, 8, 14, 15, 16, 255, 256, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF});
}

// Host memory the caller really has: the operations may name any part of the pool (aligned or
// not) and lengths up to its end, or sizes no host could have, or no memory at all. A length
// that runs past memory the caller owns would be the caller's own fault, not the driver's.
struct Buffer {
    // Null in one of the four cases of HostBuffer, where the length may still be nonzero.
    uint8_t* address;
    // With a non-null address it stays within the pool, unless it is 2^32 or more.
    size_t length;
};

// Page alignment makes offset 0 a page-aligned buffer and offsets 1 to 4095 misaligned ones.
// Static storage outlives each module object, so a buffer one operation hands over is still valid
// memory when a later operation or the module's destructor uses it.
alignas(4096) uint8_t pool[POOL_SIZE];

Buffer HostBuffer(FuzzedDataProvider& in) {
    const auto where = in.ConsumeIntegral<uint8_t>() % 4;
    if (where == 0) return {nullptr, Size(in)};
    // Case 1 starts on the page boundary, case 2 lies 1 to 4095 bytes into the first page, and
    // case 3 starts anywhere. The offset is at most POOL_SIZE - 1, so room is at least 1.
    const size_t offset = where == 1   ? 0
                          : where == 2 ? 1 + in.ConsumeIntegralInRange<size_t>(0, 4094)
                                       : in.ConsumeIntegralInRange<size_t>(0, POOL_SIZE - 1);
    const size_t room = POOL_SIZE - offset;
    size_t length = Size(in);
    // Folds a length below 4 GiB into the memory that is left: at the pool's last byte room is 1,
    // and 256 becomes 256 % 2 = 0. Lengths from 4 GiB up stay whole, as the sizes no host could
    // have.
    if (length > room && length < (size_t{1} << 32)) length = length % (room + 1);
    return {pool + offset, length};
}

// A bitset takes at most 64 bits from an integer, so two draws are joined: the first becomes bits
// 127 to 64, the second bits 63 to 0.
std::bitset<128> Channels(FuzzedDataProvider& in) {
    std::bitset<128> bits(in.ConsumeIntegral<uint64_t>());
    return (bits << 64) | std::bitset<128>(in.ConsumeIntegral<uint64_t>());
}

// Yields an empty callback, one that returns, or one that throws. Were that std::runtime_error to
// come out of a module call, Run would fault, since it is none of the driver's classes.
IOstrel::Callback Callback(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegral<uint8_t>() % 3) {
        case 0:
            return {};
        case 1:
            return [] {};
        default:
            return [] { throw std::runtime_error("host callback failed"); };
    }
}

// The choices are a null pointer, an empty name, a path expected to be missing and a directory;
// none names an image file.
const char* FileName(FuzzedDataProvider& in) {
    static const char* const NAMES[] = {nullptr, "", "/nonexistent/firmware.rpd", "/"};
    return NAMES[in.ConsumeIntegral<uint8_t>() % std::size(NAMES)];
}

// ---- The operations ----

struct Context {
    // Shared with the loop that picks the operations: bytes one operation leaves unread are
    // decoded by the next.
    FuzzedDataProvider& in;
    IOstrel& module;
    sim::Board& board;
};

// One row of the table the fuzzer picks from. A row's position is what the input selects, so
// inserting or reordering rows changes what saved inputs mean.
struct Operation {
    // `done` keeps this pointer and not a copy of the text, so it must stay valid for the run; the
    // table uses string literals.
    const char* name;
    // A plain function pointer, so the lambdas cannot capture and take their arguments from the
    // context. Return values are dropped; Run judges an operation by what it throws.
    void (*run)(Context&);
    // Goes through the TX channel map, whose entries beyond the 128 channels the module reports
    // with the standard library's out-of-range error, as documented for it.
    bool remaps = false;
};

// Left out, because they wait by design:
//  - Initialize(1): powers the board up with a 100 ms settling sleep, and programs the clock
//    chip with up to 16 lock attempts; the board is brought up once before fuzzing instead.
//  - WaitForPendingTransfers: waits up to its 1 s time-out while a transfer is pending.
// clang-format off
const Operation OPERATIONS[] = {
    {"GetID", [](Context& c) { c.module.GetID(); }},
    {"GetFirmwareVersion", [](Context& c) { c.module.GetFirmwareVersion(); }},
    {"GetTxFirmwareVersion", [](Context& c) { c.module.GetTxFirmwareVersion(); }},
    {"GetFpgaTemperature", [](Context& c) { c.module.GetFpgaTemperature(); }},
    {"ClearUCDFaults", [](Context& c) { c.module.ClearUCDFaults(); }},
    {"GetUCDStatusWord", [](Context& c) { c.module.GetUCDStatusWord(); }},
    {"GetUCDStatusByte", [](Context& c) { c.module.GetUCDStatusByte(); }},
    {"GetUCDTemperature1", [](Context& c) { c.module.GetUCDTemperature1(); }},
    {"GetUCDTemperature2", [](Context& c) { c.module.GetUCDTemperature2(); }},
    {"GetUCDVoltage", [](Context& c) { c.module.GetUCDVoltage(Byte(c.in)); }},
    {"GetUCDCurrent", [](Context& c) { c.module.GetUCDCurrent(Byte(c.in)); }},
    {"GetUCDVoltageStatus", [](Context& c) { c.module.GetUCDVoltageStatus(Byte(c.in)); }},
    {"GetUCDCurrentStatus", [](Context& c) { c.module.GetUCDCurrentStatus(Byte(c.in)); }},
    {"GetUCDCmlStatus", [](Context& c) { c.module.GetUCDCmlStatus(Byte(c.in)); }},
    {"GetUCDRailBlockF3", [](Context& c) { c.module.GetUCDRailBlockF3(Byte(c.in)); }},
    {"GetUCDBlockD7", [](Context& c) { c.module.GetUCDBlockD7(); }},
    {"GetUCDBlockB5", [](Context& c) { c.module.GetUCDBlockB5(); }},
    {"ClearUCDBlockB5", [](Context& c) { c.module.ClearUCDBlockB5(); }},
    {"GetUCDBlockEA", [](Context& c) { c.module.GetUCDBlockEA(); }},
    {"ClearUCDBlockEA", [](Context& c) { c.module.ClearUCDBlockEA(); }},
    {"GetUCDFlagEA", [](Context& c) { c.module.GetUCDFlagEA(); }},
    {"IsPowereddown", [](Context& c) { c.module.IsPowereddown(); }},
    {"Initialize", [](Context& c) {
         const int32_t step = Pick<int32_t>(c.in, {0, 2, 3, 4, 5, -1, INT32_MIN, INT32_MAX});
         // 1 is no edge value, but the free draw of Pick can still produce it, so the slow step is
         // filtered out here.
         if (step != 1) c.module.Initialize(step);
     }},
    {"Synchronize", [](Context& c) { c.module.Synchronize(); }},
    {"ScheduleReceive", [](Context& c) {
         // Separate declarations fix the order of the draws. C++ leaves the order of function
         // arguments unspecified, so drawing these inside the call could make the same input
         // decode differently under another compiler.
         const size_t firing = Size(c.in), address = Size(c.in), length = Size(c.in);
         const uint32_t start = Word(c.in), decimation = Word(c.in);
         const size_t map = Size(c.in);
         c.module.ScheduleReceive(firing, address, length, start, decimation, map, Callback(c.in));
     }},
    {"ClearScheduledReceive", [](Context& c) { c.module.ClearScheduledReceive(); }},
    {"TransferRXBufferToHost", [](Context& c) {
         const Buffer b = HostBuffer(c.in);
         c.module.TransferRXBufferToHost(b.address, b.length, Size(c.in), c.in.ConsumeBool());
     }},
    {"ReleaseHostBuffer", [](Context& c) {
         // The buffer is drawn afresh, so it may be one that was never prepared, or overlap a
         // prepared one only in part.
         const Buffer b = HostBuffer(c.in);
         c.module.ReleaseHostBuffer(b.address, b.length, Size(c.in));
     }},
    {"ScheduleTransferRXBufferToHost", [](Context& c) {
         // Neither index is tied to an earlier PrepareTransferRXBufferToHost, so the call may name
         // an element that has no host buffer yet.
         const size_t firing = Size(c.in), idx = Size(c.in);
         c.module.ScheduleTransferRXBufferToHost(firing, idx, Callback(c.in));
     }},
    {"PrepareTransferRXBufferToHost", [](Context& c) {
         const size_t idx = Size(c.in);
         const Buffer b = HostBuffer(c.in);
         c.module.PrepareTransferRXBufferToHost(idx, b.address, b.length, Size(c.in),
                                                c.in.ConsumeBool());
     }},
    {"PrepareHostBuffer", [](Context& c) {
         const Buffer b = HostBuffer(c.in);
         c.module.PrepareHostBuffer(b.address, b.length, Size(c.in), c.in.ConsumeBool());
     }},
    {"MarkEntriesAsReadyForReceive", [](Context& c) {
         // The two indexes are drawn independently, so the second may lie below the first, as in
         // 1024 then 0.
         const uint16_t start = Index16(c.in);
         c.module.MarkEntriesAsReadyForReceive(start, Index16(c.in));
     }},
    {"MarkEntriesAsReadyForTransfer", [](Context& c) {
         const uint16_t start = Index16(c.in);
         c.module.MarkEntriesAsReadyForTransfer(start, Index16(c.in));
     }},
    {"RegisterReceiveOverflowCallback",
     [](Context& c) { c.module.RegisterReceiveOverflowCallback(Callback(c.in)); }},
    {"RegisterTransferOverflowCallback",
     [](Context& c) { c.module.RegisterTransferOverflowCallback(Callback(c.in)); }},
    {"EnableWaitOnReceiveOverflow", [](Context& c) { c.module.EnableWaitOnReceiveOverflow(); }},
    {"EnableWaitOnTransferOverflow", [](Context& c) { c.module.EnableWaitOnTransferOverflow(); }},
    {"SyncReceive", [](Context& c) { c.module.SyncReceive(); }},
    {"SyncTransfer", [](Context& c) { c.module.SyncTransfer(); }},
    {"SetPGAGain", [](Context& c) { c.module.SetPGAGain(Word(c.in)); }},
    {"SetLPFCutoff", [](Context& c) { c.module.SetLPFCutoff(LPFCutoff{Word(c.in)}); }},
    {"SetActiveTermination", [](Context& c) {
         // Brace initialization takes the drawn word as it is, so values far outside a short list
         // of settings, such as 0xFFFFFFFF, reach the module.
         const auto enable = ActiveTerminationEnable{Word(c.in)};
         c.module.SetActiveTermination(enable, ActiveTermination{Word(c.in)});
     }},
    {"SetLNAGain", [](Context& c) { c.module.SetLNAGain(LNAGain{Word(c.in)}); }},
    {"SetDTGC", [](Context& c) {
         const auto enable = DTGCEnable{Word(c.in)};
         c.module.SetDTGC(enable, DTGCAttenuation{Word(c.in)});
     }},
    {"InitializeTX", [](Context& c) { c.module.InitializeTX(); }},
    {"SetNumberOfFirings", [](Context& c) { c.module.SetNumberOfFirings(Index16(c.in)); }},
    {"SetTxDelay", [](Context& c) {
         // Channels run up to 255, past the 128 bits of an aperture, and the delay may be
         // negative, infinite or NaN.
         const uint8_t channel = Byte(c.in);
         const float delay = Float(c.in);
         c.module.SetTxDelay(channel, delay, Index16(c.in));
     }},
    {"SetTxFreqency", [](Context& c) {
         const float frequency = Float(c.in);
         c.module.SetTxFreqency(frequency, Index16(c.in));
     }},
    {"SetTxHalfPeriods", [](Context& c) {
         const uint8_t nop = Byte(c.in);
         c.module.SetTxHalfPeriods(nop, Index16(c.in));
     }},
    {"SetTxInvert", [](Context& c) {
         const uint8_t onoff = Byte(c.in);
         c.module.SetTxInvert(onoff, Index16(c.in));
     }},
    {"SetTxCw", [](Context& c) {
         const uint8_t onoff = Byte(c.in);
         c.module.SetTxCw(onoff, Index16(c.in));
     }},
    {"SetRxAperture(bits)", [](Context& c) {
         // This row sets `remaps`, because the channel map it goes through may hold an entry of
         // 128 or more from an earlier SetTxChannelMapping.
         const auto aperture = Channels(c.in);
         c.module.SetRxAperture(aperture, Index16(c.in));
     }, true},
    {"SetRxAperture(origin, size)", [](Context& c) {
         // Origin and size are independent, so their sum may pass both the 128 channels and the
         // 8-bit range: 255 + 255 is 510, or 254 if kept in a byte.
         const uint8_t origin = Byte(c.in), size = Byte(c.in);
         c.module.SetRxAperture(origin, size, Index16(c.in));
     }, true},
    {"SetTxAperture(bits)", [](Context& c) {
         const auto aperture = Channels(c.in);
         c.module.SetTxAperture(aperture, Index16(c.in));
     }, true},
    {"SetTxAperture(origin, size)", [](Context& c) {
         const uint8_t origin = Byte(c.in), size = Byte(c.in);
         c.module.SetTxAperture(origin, size, Index16(c.in));
     }, true},
    {"SetActiveChannelGroup", [](Context& c) {
         const std::bitset<16> group(c.in.ConsumeIntegral<uint16_t>());
         c.module.SetActiveChannelGroup(group, Index16(c.in));
     }},
    {"SetRxTime", [](Context& c) {
         const float time = Float(c.in);
         c.module.SetRxTime(time, Index16(c.in));
     }},
    {"SetRxDelay", [](Context& c) {
         const float delay = Float(c.in);
         c.module.SetRxDelay(delay, Index16(c.in));
     }},
    {"EnableTransmit", [](Context& c) { c.module.EnableTransmit(); }},
    {"SetRxChannelMapping", [](Context& c) {
         // The modulo limits a freely drawn size to 70000 and leaves the edge values as they are,
         // since 70000 % 70001 is 70000.
         const size_t size = Pick<size_t>(c.in, {0, 1, 31, 32, 33, 256, LARGE_VECTOR}) %
                             (LARGE_VECTOR + 1);
         std::vector<uint8_t> mapping = c.in.ConsumeBytes<uint8_t>(size);
         // ConsumeBytes returns fewer bytes than asked when the input runs short, and resize then
         // restores the length. Padding is needed only once the input is used up, so Byte yields
         // 0: size 256 with 10 bytes left gives 10 drawn bytes and 246 zeros.
         mapping.resize(size, Byte(c.in));
         c.module.SetRxChannelMapping(mapping, Index16(c.in));
     }},
    {"SetTxChannelMapping", [](Context& c) {
         // A value of 128 or more stored in the map can surface later as std::out_of_range in the
         // rows marked `remaps`. This row is not marked, so the same exception thrown from here is
         // a fault.
         const uint8_t source = Byte(c.in);
         c.module.SetTxChannelMapping(source, Byte(c.in));
     }},
    {"TGCEnable", [](Context& c) { c.module.TGCEnable(); }},
    {"TGCDisable", [](Context& c) { c.module.TGCDisable(); }},
    {"TGCSetSamples", [](Context& c) {
         const size_t size = Pick<size_t>(c.in, {0, 1, 2, 1023, 1024, 1025, 4096, LARGE_VECTOR}) %
                             (LARGE_VECTOR + 1);
         // One drawn value fills the whole curve, so even 70000 samples cost few input bytes.
         std::vector<float> samples(size, Float(c.in));
         // Gives up to 64 leading samples values of their own. The remaining_bytes test keeps the
         // fill value when the input ends; without it Float would return NaN for the rest of those
         // 64.
         for (size_t i = 0; i < size && c.in.remaining_bytes() > 0 && i < 64; ++i) {
             samples[i] = Float(c.in);
         }
         c.module.TGCSetSamples(samples, c.in.ConsumeIntegral<int32_t>());
     }},
    {"EnableSequencer", [](Context& c) { c.module.EnableSequencer(Byte(c.in)); }},
    {"TriggerStart", [](Context& c) { c.module.TriggerStart(); }},
    {"TriggerStop", [](Context& c) { c.module.TriggerStop(); }},
    {"TriggerSync", [](Context& c) { c.module.TriggerSync(); }},
    {"SetNTriggers", [](Context& c) { c.module.SetNTriggers(Index16(c.in)); }},
    {"SetTrigger", [](Context& c) {
         const uint32_t time = Word(c.in);
         const bool syncReq = c.in.ConsumeBool();
         const uint16_t idx = Index16(c.in);
         c.module.SetTrigger(time, syncReq, idx, c.in.ConsumeBool());
     }},
    {"UpdateFirmware", [](Context& c) { c.module.UpdateFirmware(FileName(c.in)); }},
    {"GetUpdateFirmwareProgress", [](Context& c) { c.module.GetUpdateFirmwareProgress(); }},
    {"GetUpdateFirmwareStatus", [](Context& c) { c.module.GetUpdateFirmwareStatus(); }},
    {"UpdateTxFirmware", [](Context& c) {
         // The two names are drawn separately, so one may be null while the other is a path.
         const char* sea = FileName(c.in);
         c.module.UpdateTxFirmware(sea, FileName(c.in));
     }},
    {"GetUpdateTxFirmwareProgress", [](Context& c) { c.module.GetUpdateTxFirmwareProgress(); }},
    {"GetUpdateTxFirmwareStatus", [](Context& c) { c.module.GetUpdateTxFirmwareStatus(); }},
    {"SWTrigger", [](Context& c) { c.module.SWTrigger(); }},
    {"SWNextTX", [](Context& c) { c.module.SWNextTX(); }},
    {"EnableTestPatterns", [](Context& c) { c.module.EnableTestPatterns(); }},
    {"DisableTestPatterns", [](Context& c) { c.module.DisableTestPatterns(); }},
    {"SyncTestPatterns", [](Context& c) { c.module.SyncTestPatterns(); }},
    {"ResetCallbacks", [](Context& c) { c.module.ResetCallbacks(); }},
    {"LockDMABuffer", [](Context& c) {
         // A lock that no later operation releases must be undone when the module is deleted; the
         // LockedBuffers check at the end of the input counts on that.
         const Buffer b = HostBuffer(c.in);
         c.module.LockDMABuffer(b.address, b.length, c.in.ConsumeBool());
     }},
    {"ReleaseDMABuffer", [](Context& c) { c.module.ReleaseDMABuffer(HostBuffer(c.in).address); }},
    {"CheckFirmwareVersion", [](Context& c) { c.module.CheckFirmwareVersion(); }},
    {"SetTxFrequencyRange", [](Context& c) {
         c.module.SetTxFrequencyRange(Pick<int32_t>(c.in, {0, 1, 2, 3, -1, INT32_MIN, INT32_MAX}));
     }},
    {"GetTxFrequencyRange", [](Context& c) { c.module.GetTxFrequencyRange(); }},
    {"DisableInterrupts", [](Context& c) { c.module.DisableInterrupts(); }},
    {"EnableInterrupts", [](Context& c) { c.module.EnableInterrupts(); }},
    // The module's I2C master, its second base.
    {"II2CMaster::Write", [](Context& c) {
         const uint8_t address = Byte(c.in);
         const Buffer b = HostBuffer(c.in);
         // Casts across from IOstrel to the module's other base. A failed reference cast throws
         // std::bad_cast, which Run reports as an exception foreign to the driver.
         dynamic_cast<II2CMaster&>(c.module).Write(address, b.address, b.length);
     }},
    {"II2CMaster::Read", [](Context& c) {
         const uint8_t address = Byte(c.in);
         const Buffer b = HostBuffer(c.in);
         dynamic_cast<II2CMaster&>(c.module).Read(address, b.address, b.length);
     }},
    {"II2CMaster::WriteRead", [](Context& c) {
         const uint8_t address = Byte(c.in);
         // Both buffers come from the same pool, so the bytes to write and the space for the
         // answer may overlap or be identical.
         const Buffer out = HostBuffer(c.in), back = HostBuffer(c.in);
         dynamic_cast<II2CMaster&>(c.module).WriteRead(address, out.address, out.length,
                                                       back.address, back.length);
     }},
    // The board's side: an interrupt with any source IRQ_SOURCE can show, delivered while the
    // host keeps calling.
    {"board raises an interrupt", [](Context& c) {
         // The modulo keeps the source within 0 to SOURCES - 1.
         c.board.RaiseInterrupt(Word(c.in) % sim::InterruptLine::SOURCES);
         // Waiting here lets the effects of the interrupt be checked under this operation's name
         // and not under that of a later one.
         c.board.WaitForInterrupts(std::chrono::seconds(5));
     }},
};
// clang-format on

// ---- The checks ----

std::vector<const char*> done;  // operations of the current input, in order

// The operation at fault is the last name printed, because names are recorded before the operation
// runs. The abort is what makes libFuzzer stop and keep the input for replay.
[[noreturn]] void Fault(const std::string& what) {
    std::fprintf(stderr, "\nModuleFuzzer: %s\nOperations of this input:", what.c_str());
    for (const char* name : done) std::fprintf(stderr, " %s;", name);
    std::fprintf(stderr, "\n");
    std::abort();
}

// A pointer dynamic_cast gives null on a mismatch and also accepts derived classes. A new driver
// exception that derives from none of these must be added here, or Run will fault on it.
bool IsDriverException(const std::exception& e) {
    return dynamic_cast<const velor::OstrelException*>(&e) ||
           dynamic_cast<const velor::InvalidVersionException*>(&e) ||
           dynamic_cast<const kaldo::PCIDeviceException*>(&e) ||
           dynamic_cast<const kaldo::SPIException*>(&e) ||
           dynamic_cast<const kaldo::AFE58JD18Exception*>(&e) ||
           dynamic_cast<const kaldo::LMK04821Exception*>(&e) ||
           dynamic_cast<const kaldo::TGCControlException*>(&e) ||
           dynamic_cast<const kaldo::TXSubsystemException*>(&e) ||
           dynamic_cast<const kaldo::ValidationException*>(&e) ||
           dynamic_cast<const kaldo::JESD204BException*>(&e) ||
           dynamic_cast<const kaldo::MSGDMAException*>(&e) ||
           dynamic_cast<const kaldo::PCIDMAException*>(&e) ||
           dynamic_cast<const kaldo::I2CException*>(&e) ||
           dynamic_cast<const kaldo::UCDException*>(&e) ||
           dynamic_cast<const kaldo::EpcqControllerException*>(&e);
}

// Returning normally and throwing a driver exception both count as success, since bad arguments
// are meant to be refused. Fault does not return, so coming back from Run means the operation
// passed.
void Run(const Operation& operation, Context& context) {
    try {
        operation.run(context);
    } catch (const std::exception& e) {
        // std::out_of_range is accepted for rows marked `remaps` alone; from another row it would
        // mean a container's own bounds check got through to the caller.
        const bool documented =
            operation.remaps && dynamic_cast<const std::out_of_range*>(&e) != nullptr;
        if (!IsDriverException(e) && !documented) {
            // The reference is to a polymorphic type, so typeid names the class actually thrown
            // and not std::exception.
            Fault(std::string(operation.name) + " threw " + typeid(e).name() +
                  ", no exception class of the driver: " + e.what());
        }
        if (*e.what() == '\0') Fault(std::string(operation.name) + " failed with no message");
    } catch (...) {
        // Catches thrown values outside the std::exception hierarchy, such as an int, which would
        // otherwise end the run without the list of operations.
        Fault(std::string(operation.name) + " threw something that is no std::exception");
    }
}

// The access log is looked at before GetID is called, so that this call's own register reads do
// not mix with those of the operation being judged.
void CheckBoard(const char* operation, IOstrel& module, sim::Board& board) {
    if (board.UnclaimedAccessCount() != 0) {
        std::string accesses;
        for (const sim::Access& a : board.UnclaimedAccesses()) {
            // The longest entry fits: a write with a 10-digit BAR and 16 hex digits takes 48
            // characters, plus the terminator.
            char text[64];
            std::snprintf(text, sizeof text, " %s BAR %u offset 0x%llx;",
                          a.write ? "write" : "read", a.bar,
                          static_cast<unsigned long long>(a.offset));
            accesses += text;
        }
        Fault(std::string(operation) + " reached addresses no core claims:" + accesses);
    }
    uint32_t id = 0;
    try {
        // Unlike in Run, a driver exception is a fault here: GetID takes no arguments that could
        // be refused, so a failure means the operation before it left the module or the board
        // unusable.
        id = module.GetID();
    } catch (const std::exception& e) {
        Fault(std::string("after ") + operation + " GetID failed: " + e.what());
    }
    if (id != SLOT_ID) {
        Fault(std::string("after ") + operation + " GetID answered " + std::to_string(id));
    }
}

// One board, brought up once: every input runs on it with a module object of its own.
sim::Board& BroughtUpBoard() {
    // The initializer runs once, on the first input, and later calls return the same board. An
    // exception during bring-up is not caught, so it ends the run at once.
    static sim::Board* board = [] {
        sim::Bus& bus = sim::Bus::Instance();
        bus.Configure(1);
        // The slot ID is set before the module object is made, so bring-up already sees the value
        // that CheckBoard compares with.
        bus.GetBoard(0).SetSlotId(SLOT_ID);
        std::unique_ptr<IOstrel> module(GetOstrel(0, std::make_shared<QuietLogger>()));
        // Runs the steps in order, including step 1, which the table leaves out for its delays.
        // This module is deleted when the lambda returns; the modules made for the inputs work on
        // the board it has brought up.
        for (int32_t step = 1; step <= 4; ++step) module->Initialize(step);
        return &bus.GetBoard(0);
    }();
    return *board;
}

}  // namespace

// Of the state shared between inputs, the access log and `done` are reset here, while the board
// itself carries over. Returning 0 tells libFuzzer that the input was handled.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::Board& board = BroughtUpBoard();
    // Cleared before the module is made, so a stray access from its construction is still
    // reported, under the first operation's name.
    board.ClearUnclaimedAccesses();
    done.clear();
    FuzzedDataProvider in(data, size);
    {
        // The enclosing block ends the module's life before the locked buffers are counted.
        std::unique_ptr<IOstrel> module(GetOstrel(0, std::make_shared<QuietLogger>()));
        Context context{in, *module, board};
        // Picking an operation uses up input, so the loop ends even without the limit. An
        // operation picked with the last byte still runs, on the minimum values that an empty
        // provider returns.
        while (in.remaining_bytes() > 0 && done.size() < MAX_OPERATIONS) {
            const Operation& operation =
                OPERATIONS[in.ConsumeIntegralInRange<size_t>(0, std::size(OPERATIONS) - 1)];
            // Recorded before the run, so that a report from Run, or from CheckBoard after it,
            // includes this operation.
            done.push_back(operation.name);
            Run(operation, context);
            CheckBoard(operation.name, *module, board);
        }
    }
    // Must stay after the block: the module's destructor is what releases buffers the operations
    // left locked, and counting earlier would fault on locks that are still legitimate.
    if (sim::Bus::Instance().LockedBuffers() != 0) Fault("buffers left locked after the module");
    return 0;
}
