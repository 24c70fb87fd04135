#pragma once

/// @file
/// The module board driver's interface, IOstrel, and the codes of the analog front ends'
/// receive-chain settings.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "OstrelExport.h"

/// Low-pass filter cutoff code of both analog front ends: 0 to 14 select a cutoff, 15 bypasses the
/// filter. Wider values are masked to the chip's 4-bit field.
enum class LPFCutoff : uint32_t {};
/// Whether the front ends' active input termination is on.
enum class ActiveTerminationEnable : uint32_t {
    Disabled = 0,  ///< termination off
    Enabled = 1    ///< termination on
};
/// Active termination code of the front ends, 0 to 3 (masked to 2 bits).
enum class ActiveTermination : uint32_t {};
/// LNA gain code of the front ends, 0 to 3 (masked to 2 bits).
enum class LNAGain : uint32_t {};
/// Whether the front ends' digital time-gain compensation is on.
enum class DTGCEnable : uint32_t {
    Disabled = 0,  ///< digital TGC off
    Enabled = 1    ///< digital TGC on
};
/// Digital TGC attenuation code of the front ends, 0 to 7 (masked to 3 bits).
enum class DTGCAttenuation : uint32_t {};

/// The driver of one front-end module board, created by GetOstrel (Ostrel.h) and deleted through
/// this interface. The object is also the board's I2C master: cast it to II2CMaster to hand it to
/// the backplane and HV supply libraries.
///
/// **Threads.** One host thread at a time drives a module; the object takes no lock of its own.
/// The exceptions: the firmware update queries (GetUpdateFirmwareProgress,
/// GetUpdateFirmwareStatus, GetUpdateTxFirmwareProgress, GetUpdateTxFirmwareStatus) may be called
/// from another thread while an update runs, and the II2CMaster operations lock for each whole
/// transaction. Interrupt callbacks run on the platform's interrupt thread, concurrently with the
/// host's calls; a callback may call SyncReceive and SyncTransfer (single register strobes) and
/// should return quickly, since the next interrupt waits for it. A callback must not call
/// ResetCallbacks or delete the module.
///
/// **Every call** writes one TRACE record naming itself and its arguments before it checks
/// anything (the firmware queries, the board identity queries and ReleaseHostBuffer excepted), so
/// a call that fails still leaves its line. Every failure is an exception whose what() is the
/// driver's message (OstrelExceptions.h); nothing returns an error code except UpdateTxFirmware.
/// Arguments wider than the register field they go to lose their high bits unless the operation
/// names a check.
///
/// **Units.** Times and delays in seconds (single precision), frequencies in hertz, voltages in
/// volts, currents in amperes, temperatures in degrees Celsius. Firings 0 to 1023, sequencer
/// entries 0 to 16383, logical TX channels 0 to 127, receive channels 0 to 31, RX map ids 0 to
/// 127. A receive delivers rows: one row is one sample of all 32 receive channels, 32 little-endian
/// int16 values, 64 bytes.
///
/// The order of the operations is the binary contract with hosts: never reorder them.
class OSTREL_EXPORT IOstrel {
public:
    /// A host callback, called on the platform's interrupt thread.
    using Callback = std::function<void()>;

    /// Closes the board: stops and resets the RX DMA dispatcher, removes the interrupt handler
    /// (no callback runs afterwards), unlocks every DMA buffer still locked and closes the device.
    /// The board is not powered down. Never throws; failures are logged at FATAL.
    virtual ~IOstrel() = default;

    /// @name Board identity and health
    ///@{

    /// Slot ID of the board on the backplane, 0 to 7, read from the status PIO.
    virtual uint32_t GetID() = 0;
    /// Main FPGA firmware version word (the system ID register). Bring-up accepts 0xbd612458 and
    /// 0x83ec178c. No trace record.
    virtual uint32_t GetFirmwareVersion() = 0;
    /// TX FPGA firmware versions: one byte per TX FPGA (FPGA k in bits 8k+7..8k), only the high
    /// nibble of each kept (0xa0a0a0a0 passes bring-up). 0 until this module object has run
    /// bring-up step 4 (or InitializeTX): the driver reads the TX chips only once it has started
    /// them. Takes about 10 ms. No trace record.
    virtual uint32_t GetTxFirmwareVersion() = 0;
    /// FPGA die temperature in degrees Celsius (10-bit sensor: -265 + code × 693 / 1024). No trace
    /// record.
    virtual float GetFpgaTemperature() = 0;
    ///@}

    /// @name Power sequencer monitor (UCD90240 on the board's I2C bus, address 0x11)
    /// Rails are numbered 0 to 23 (PMBus pages); a rail above 23 throws kaldo::UCDException
    /// "Invalid rail ID" before the bus is touched. Bus errors throw kaldo::I2CException. Each
    /// transaction is followed by a 1 ms pause, so a rail reading takes a few milliseconds. A rail
    /// reading selects the rail's page first: two threads reading rails at once can read each
    /// other's page; serialise them.
    ///@{

    /// Clears the sequencer's latched faults (CLEAR_FAULTS), then waits 200 ms.
    virtual void ClearUCDFaults() = 0;
    /// STATUS_WORD, low byte first.
    virtual uint16_t GetUCDStatusWord() = 0;
    /// STATUS_BYTE.
    virtual uint8_t GetUCDStatusByte() = 0;
    /// READ_TEMPERATURE_1 (page 17), degrees Celsius, decoded from LINEAR11.
    virtual float GetUCDTemperature1() = 0;
    /// READ_TEMPERATURE_2 (page 17), degrees Celsius, decoded from LINEAR11.
    virtual float GetUCDTemperature2() = 0;
    /// Output voltage of `rail` in volts: READ_VOUT scaled by the exponent of VOUT_MODE. The
    /// READ_VOUT word is taken as a signed 16-bit mantissa (PMBus defines it unsigned), so a
    /// reading of 0x8000 or more comes out negative; this is the system's defined behaviour.
    virtual float GetUCDVoltage(uint8_t rail) = 0;
    /// Output current of `rail` in amperes (READ_IOUT, LINEAR11).
    virtual float GetUCDCurrent(uint8_t rail) = 0;
    /// STATUS_VOUT of `rail`: bit 7 over-voltage fault, 6 over-voltage warning, 5 under-voltage
    /// warning, 4 under-voltage fault.
    virtual uint8_t GetUCDVoltageStatus(uint8_t rail) = 0;
    /// STATUS_IOUT of `rail`: bit 7 over-current fault, 5 over-current warning.
    virtual uint8_t GetUCDCurrentStatus(uint8_t rail) = 0;
    /// STATUS_CML (communication and memory faults), read after selecting `rail`'s page.
    virtual uint8_t GetUCDCmlStatus(uint8_t rail) = 0;
    /// Device block 0xF3 of `rail`, 6 bytes as read.
    virtual std::vector<uint8_t> GetUCDRailBlockF3(uint8_t rail) = 0;
    /// Device block 0xD7, 9 bytes as read.
    virtual std::vector<uint8_t> GetUCDBlockD7() = 0;
    /// Device block 0xB5, 22 bytes as read (byte count first).
    virtual std::vector<uint8_t> GetUCDBlockB5() = 0;
    /// Clears device block 0xB5 (a block write of 21 zero bytes).
    virtual void ClearUCDBlockB5() = 0;
    /// Device block 0xEA, 29 bytes as read (byte count first).
    virtual std::vector<uint8_t> GetUCDBlockEA() = 0;
    /// Clears device block 0xEA (a block write of 28 zero bytes).
    virtual void ClearUCDBlockEA() = 0;
    /// Bit 0 of the first byte of device block 0xEA.
    virtual bool GetUCDFlagEA() = 0;
    ///@}

    /// @name Bring-up
    ///@{

    /// True when the board's power-down watchdog reports the board powered down (state 4).
    virtual bool IsPowereddown() = 0;
    /// Runs bring-up step `step`; a host calls steps 1 to 4 in that order, once, after GetOstrel.
    /// The module records no progress between steps.
    /// 1. Checks the main firmware version (velor::InvalidVersionException before anything is
    ///    written), powers up, programs the clock generator for the TX frequency range and waits
    ///    for its PLLs, up to 16 attempts of 1 s ("Can't lock LMK04821 PLLs").
    /// 2. Enables SYSREF.
    /// 3. Calibrates DDR4 ("DDR4 calibraiton failed"), brings up both analog front ends, the
    ///    transceivers and the JESD204B links ("Couldn't lock CORE PLL", "Couldn't reset JESD204B
    ///    transceivers", "JESD204B configuration error"), and resets the RX DMA dispatcher.
    /// 4. InitializeTX, then checks the TX firmware version (InvalidVersionException, after the
    ///    transmit path was started).
    ///
    /// After a failure the board stays where the step stopped; the step may be called again.
    /// @throws velor::OstrelException "Wrong initialization step" for a step outside 1 to 4, and
    ///         the messages above; component errors (SPI, AFE, clock chip) pass through.
    virtual void Initialize(int32_t step) = 0;
    /// Pulses the board's synchronisation line (control PIO bit 1) for 1 ms.
    virtual void Synchronize() = 0;
    ///@}

    /// @name Receive and transfer scheduling
    /// The sequencer runs a ring of entries (SetNTriggers); each entry can receive one echo into
    /// DDR4 (ScheduleReceive) and then copy a DDR4 area into a host buffer by replaying a
    /// prepared transfer (PrepareTransferRXBufferToHost, ScheduleTransferRXBufferToHost).
    /// Receives and transfers stay unacknowledged until the host's SyncReceive and SyncTransfer;
    /// an entry that comes round again while its previous receive (transfer) is unacknowledged
    /// overflows: the overflow callback is called and the data is overwritten, or, with
    /// EnableWaitOnReceiveOverflow (EnableWaitOnTransferOverflow), the sequencer waits instead.
    ///@{

    /// Makes sequencer entry `firing` receive into DDR4. `address` is the DDR4 byte address of the
    /// first row (only its low 32 bits reach the entry); `length` is the number of rows, 0 to
    /// 65535 (taken modulo 65536: 70000 rows become 4464; a row is 64 bytes); `start` is the index
    /// of the first front-end sample taken after the firing's receive starts, and `decimation`
    /// keeps every decimation-th sample (0 counts as 1: every sample); both are board-wide
    /// registers, so the values of the last call hold for every entry. `rxMapId` names the RX
    /// channel map (SetRxChannelMapping), taken modulo 128. The entry's TX firing is the entry
    /// index modulo the number of firings (SetNumberOfFirings).
    ///
    /// A callback that holds a target is queued for interrupt source 1 (receive done) and makes
    /// the entry raise that interrupt: the queue serves one callback per interrupt in the order
    /// they were added, round and round. Scheduling the same entry twice queues two callbacks.
    /// Call it with no acquisition running; callbacks stay queued until ResetCallbacks.
    /// @throws kaldo::ValidationException for an entry above 16383.
    virtual void ScheduleReceive(size_t firing, size_t address, size_t length, uint32_t start,
                                 uint32_t decimation, size_t rxMapId, const Callback& callback) = 0;
    /// Clears the receive interrupt and transfer-enable bits of every sequencer entry and opens
    /// both readiness ranges to the whole table (entries 0 to 16383). The other receive fields
    /// stay; no queued callback is removed (ResetCallbacks does that). It rewrites all 16384
    /// entries: call it before an acquisition, not during one.
    virtual void ClearScheduledReceive() = 0;
    /// Copies `length` bytes of DDR4 from byte address `srcAddress` into the host buffer
    /// `dstAddress` now, from software, and returns when the data is in host memory (at most 1 s).
    /// The buffer is prepared as by PrepareHostBuffer, once, and stays locked until
    /// ReleaseHostBuffer.
    /// @throws kaldo::PCIDMAException as PrepareHostBuffer, or "PCI DMA Write timeout" after 1 s
    ///         (the engine is left running).
    virtual void TransferRXBufferToHost(uint8_t* dstAddress, size_t length, size_t srcAddress,
                                        bool isGpu) = 0;
    /// Gives the host buffer of a prepared transfer back: frees its descriptor table and unlocks
    /// `dstAddress`, whoever locked it (also a LockDMABuffer lock), unless another prepared
    /// transfer still writes into it. A transfer program that launched the table is disarmed as
    /// ReleaseDMABuffer says. `length` is not used. Call it only when no transfer into the buffer
    /// can still run (see WaitForPendingTransfers). No trace record; a buffer never prepared is
    /// only unlocked if locked.
    virtual void ReleaseHostBuffer(uint8_t* dstAddress, size_t length, size_t srcAddress) = 0;
    /// Makes sequencer entry `firing` replay transfer program `idx` (taken modulo 256; see
    /// PrepareTransferRXBufferToHost) after its receive. A callback that holds a target is queued
    /// for interrupt source 0 (transfer done), served one per interrupt in the order added. The
    /// board raises that interrupt for every transfer the sequencer replays, whether or not a
    /// callback was given (an interrupt for an empty queue is only logged).
    /// @throws kaldo::ValidationException for an entry above 16383.
    virtual void ScheduleTransferRXBufferToHost(size_t firing, size_t idx,
                                                const Callback& callback) = 0;
    /// Prepares the transfer of `length` bytes from DDR4 byte address `srcAddress` into the host
    /// buffer `dstAddress` (as PrepareHostBuffer) and writes it as transfer program `idx`, 0 to
    /// 255, for the sequencer to replay. Note the units: `length` here is in bytes, while
    /// ScheduleReceive counts rows of 64 bytes.
    /// @throws kaldo::ValidationException "Exceeded number of unique transfer indexes: " + idx for
    ///         idx above 255, before anything is prepared or locked; kaldo::PCIDMAException as
    ///         PrepareHostBuffer.
    virtual void PrepareTransferRXBufferToHost(size_t idx, uint8_t* dstAddress, size_t length,
                                               size_t srcAddress, bool isGpu) = 0;
    /// Locks the host buffer (unless LockDMABuffer locked it already: then its page list is used
    /// as recorded, whatever `length` says now) and builds the engine's descriptor table for it,
    /// one descriptor per physically contiguous run, at most 16384. A second call for the same
    /// (dstAddress, srcAddress) changes nothing, even with another length. Keep the buffer alive
    /// until ReleaseHostBuffer. `isGpu` asks for peer-to-peer DMA into device memory; a platform
    /// without it refuses.
    /// @throws kaldo::PCIDMAException "Incorrect PCI DMA Write size" (length 0 or not a multiple of
    ///         4), "PCI DMA Write destination address not aligned on 4096B boundary",
    ///         "Incorrect PCI DMA Write source address" (not a multiple of 4), "Exceeded available
    ///         number of descriptors. Requested N available 16384."; kaldo::PCIDeviceException
    ///         when the platform cannot lock the memory.
    virtual void PrepareHostBuffer(uint8_t* dstAddress, size_t length, size_t srcAddress,
                                   bool isGpu) = 0;
    /// Opens entries `startEntry` to `stopEntry`, both inclusive, to receiving: entries outside
    /// the range do not receive. Both are taken modulo 16384.
    virtual void MarkEntriesAsReadyForReceive(uint16_t startEntry, uint16_t stopEntry) = 0;
    /// Opens entries `startEntry` to `stopEntry`, both inclusive, to transfers. Both are taken
    /// modulo 16384.
    virtual void MarkEntriesAsReadyForTransfer(uint16_t startEntry, uint16_t stopEntry) = 0;
    /// Queues `callback` for interrupt source 5, raised when a receive overwrites one the host has
    /// not acknowledged with SyncReceive. Several callbacks take turns, one per interrupt. An
    /// empty callback is ignored.
    virtual void RegisterReceiveOverflowCallback(const Callback& callback) = 0;
    /// Queues `callback` for interrupt source 6, raised when a transfer overwrites one the host
    /// has not acknowledged with SyncTransfer. Several callbacks take turns. An empty callback is
    /// ignored.
    virtual void RegisterTransferOverflowCallback(const Callback& callback) = 0;
    /// Makes the sequencer wait, instead of overwriting, at an entry whose previous receive is not
    /// yet acknowledged. EnableSequencer clears this setting: call it after EnableSequencer. Called
    /// before, it silently does nothing and the board overwrites unread frames.
    virtual void EnableWaitOnReceiveOverflow() = 0;
    /// Makes the sequencer wait, instead of overwriting, at an entry whose previous transfer is
    /// not yet acknowledged. Like EnableWaitOnReceiveOverflow, it takes effect only when called
    /// after EnableSequencer.
    virtual void EnableWaitOnTransferOverflow() = 0;
    /// Acknowledges one receive: the oldest one not yet acknowledged. Call it once per receive
    /// the host has finished with; the entry may then receive again without an overflow. Safe
    /// from a callback.
    virtual void SyncReceive() = 0;
    /// Acknowledges one transfer, the oldest not yet acknowledged, so that its host buffer may be
    /// written again. Safe from a callback.
    virtual void SyncTransfer() = 0;
    ///@}

    /// @name Analog front end settings
    /// Each is written to both AFE58JD18 front ends by read-modify-write over SPI; values wider
    /// than the chip's field are masked. kaldo::SPIException "Timeout" after 10 s.
    ///@{

    /// PGA gain setting: bit 0 of `gain` (the front ends' two PGA gains).
    virtual void SetPGAGain(uint32_t gain) = 0;
    /// Low-pass filter cutoff code; 15 bypasses the filter.
    virtual void SetLPFCutoff(LPFCutoff cutoff) = 0;
    /// Active termination on or off, and its code.
    virtual void SetActiveTermination(ActiveTerminationEnable endis, ActiveTermination term) = 0;
    /// LNA gain code.
    virtual void SetLNAGain(LNAGain gain) = 0;
    /// Digital TGC on or off, and its attenuation code.
    virtual void SetDTGC(DTGCEnable endis, DTGCAttenuation att) = 0;
    ///@}

    /// @name Transmit
    /// Firings are 0 to 1023; a firing above 1023 throws kaldo::ValidationException "Exceeded
    /// maximum firing index of 1023: N" before anything is written. Every check comes before the
    /// first register write, so a failed call changes nothing.
    ///@{

    /// Starts the transmit path: starts the four TX FPGAs, sets the TX channel map to the identity
    /// and takes the transmit path out of its held state. Also bring-up step 4's first action.
    /// Afterwards the TX frequency range is fixed.
    virtual void InitializeTX() = 0;
    /// Number of firings in the sequence, 1 to 1024; the sequencer's entry k fires firing k modulo
    /// this number.
    /// @throws kaldo::TXSubsystemException "Number of firings should be greater than zero.";
    ///         kaldo::ValidationException "Exceeded maximum number of firings: 1024".
    virtual void SetNumberOfFirings(uint16_t nFirings) = 0;
    /// Transmit delay of logical `channel` (0 to 127, through the TX channel map) in `firing`, in
    /// seconds, from 0 to 15 us plus 259 TX clocks (about 18.98 us at range 1, 16.99 us at range
    /// 2). The delay is rounded to whole TX clocks (65 MHz times the TX frequency range).
    /// @return the delay programmed, in seconds.
    /// @throws kaldo::TXSubsystemException "Tx delay cannot be negative.", "Requested delay D for
    ///         channel C firing F exceeds max delay of M" (C is the physical channel),
    ///         "Exceeded maximum transmit delay value."; kaldo::ValidationException for a channel
    ///         above 127 or a delay that is not finite.
    virtual float SetTxDelay(uint8_t channel, float value, uint16_t firing) = 0;
    /// Transmit frequency of `firing` in hertz. The pulsers divide the TX clock F (65 MHz times the
    /// TX frequency range) by an even number: the frequency programmed is the nearest of F / 2,
    /// F / 4, ... F / 128 (32.5 MHz down to 507.8 kHz at range 1).
    /// @return the frequency programmed, in hertz.
    /// @throws kaldo::TXSubsystemException "Requested frequency R for firing N exceeds max
    ///         frequency of F/128" for a frequency outside the range, at either end: a frequency
    ///         below F / 128 gets this same message, which then names the lowest frequency.
    ///         kaldo::ValidationException for zero, negative or non-finite frequencies.
    virtual float SetTxFreqency(float frequency, uint16_t firing) = 0;
    /// Number of half periods of the transmit pulse in `firing`, 1 to 16; 0 is taken as 1 and
    /// values above 16 as 16.
    /// @return the number of half periods used.
    virtual uint8_t SetTxHalfPeriods(uint8_t nop, uint16_t firing) = 0;
    /// Inverts the transmit pulse of `firing` (any non-zero `onoff`) or not (0).
    virtual void SetTxInvert(uint8_t onoff, uint16_t firing) = 0;
    /// Continuous-wave transmission for `firing` (any non-zero `onoff`) or pulsed (0).
    virtual void SetTxCw(uint8_t onoff, uint16_t firing) = 0;
    ///@}

    /// @name Apertures, channel maps and receive timing
    ///@{

    /// Receive aperture of `firing`: the logical channels (bit i = channel i) switched to the
    /// receivers, mapped through the TX channel map. At most 32 channels can be received; the
    /// bit-set form does not check that.
    /// @throws std::out_of_range when the TX channel map sends a chosen channel to 128 or above.
    virtual void SetRxAperture(const std::bitset<128>& aperture, uint16_t firing) = 0;
    /// Receive aperture of `firing`: channels `origin` to `origin` + `size` - 1. Calls the
    /// bit-set form (a second trace record follows).
    /// @throws velor::OstrelException "RX aperture size grater than the number of RX channels"
    ///         (size above 32), "RX aperture size + origin grater than the number channels"
    ///         (origin + size above 128).
    virtual void SetRxAperture(uint8_t origin, uint8_t size, uint16_t firing) = 0;
    /// Transmit aperture of `firing`: the logical channels that fire, mapped through the TX
    /// channel map.
    /// @throws std::out_of_range when the TX channel map sends a chosen channel to 128 or above.
    virtual void SetTxAperture(const std::bitset<128>& aperture, uint16_t firing) = 0;
    /// Transmit aperture of `firing`: channels `origin` to `origin` + `size` - 1. Calls the
    /// bit-set form.
    /// @throws velor::OstrelException "TX aperture size greater than the number of TX channels",
    ///         "TX aperture size + origin greater than the number channels".
    virtual void SetTxAperture(uint8_t origin, uint8_t size, uint16_t firing) = 0;
    /// Active channel groups of `firing`: four bits per TX FPGA, FPGA 0 taking bits 3..0. No
    /// channel map applies.
    virtual void SetActiveChannelGroup(const std::bitset<16>& group, uint16_t firing) = 0;
    /// Receive time of `firing` in seconds, rounded to whole microseconds; times above 4095 us
    /// wrap (12-bit field).
    /// @throws kaldo::ValidationException for a negative or non-finite time.
    virtual void SetRxTime(float time, uint16_t firing) = 0;
    /// Receive delay of `firing` in seconds: the board takes 3 us off its whole microseconds
    /// (never below 0) and counts the fraction in TX clocks. Delays above 258 us wrap.
    /// @throws kaldo::ValidationException for a negative or non-finite delay.
    virtual void SetRxDelay(float delay, uint16_t firing) = 0;
    /// Enables the TX FPGAs' transmitters (configuration bits 14 and 12, 1 ms apart).
    virtual void EnableTransmit() = 0;
    /// RX channel map `rxMapId` (0 to 127): entry r names the front-end input that receive channel
    /// r delivers. Receives choose their map with ScheduleReceive's rxMapId.
    /// @throws velor::OstrelException "Size of the rx mapping vector must be equal to the number
    ///         of rx channels." unless `mapping` holds 32 entries; kaldo::ValidationException for
    ///         a map id above 127.
    virtual void SetRxChannelMapping(const std::vector<uint8_t>& mapping, uint16_t rxMapId) = 0;
    /// TX channel map: logical channel `dstChannel` (0 to 127) drives physical channel
    /// `srcChannel`. Only stored: it applies to later SetTxDelay, SetRxAperture and
    /// SetTxAperture calls. The map is all zeros until InitializeTX makes it the identity.
    /// @throws kaldo::ValidationException for a dstChannel above 127.
    virtual void SetTxChannelMapping(uint8_t srcChannel, uint8_t dstChannel) = 0;
    ///@}

    /// @name Time-gain compensation
    ///@{

    /// Switches the time-gain compensation curve on.
    virtual void TGCEnable() = 0;
    /// Switches it off; the curve stays loaded.
    virtual void TGCDisable() = 0;
    /// Loads the TGC curve, up to 1022 samples stepped along during each receive: sample values 0
    /// to 1 map onto the board's codes 3000 down to 0 (0.5 is 1500); values outside 0..1 are not
    /// checked and wrap. May be replaced while TGC is on. The second argument is not used.
    /// @throws kaldo::TGCControlException "Too many TGC samples." above 1022 samples; nothing is
    ///         written then.
    virtual void TGCSetSamples(const std::vector<float>& samples, int32_t unused) = 0;
    ///@}

    /// @name Sequencer and triggers
    /// The sequencer fires one entry per trigger and waits each entry's time before the next.
    /// Order of a start: SetNTriggers, SetTrigger for each entry, the receives and transfers,
    /// EnableSequencer, then EnableWaitOn*Overflow if wanted, then TriggerStart. A clean stop:
    /// TriggerStop, WaitForPendingTransfers, ResetCallbacks, then release the buffers
    /// (ReleaseHostBuffer or ReleaseDMABuffer) before freeing them.
    ///@{

    /// Stops and resets the RX DMA dispatcher, enables its interrupt and the sequencer: a new run
    /// starts at entry 0 with nothing outstanding. Clears both wait-on-overflow settings. Bit 0 of
    /// `flag` goes to the sequencer's mode register (bit 4) for the firmware; the simulated board
    /// does not use it; pass 1.
    /// @throws kaldo::MSGDMAException "RXDMA dispatcher stop timeout", "RXDMA dispatcher reset
    ///         timeout" (100 ms each), before the sequencer is touched.
    virtual void EnableSequencer(uint8_t flag) = 0;
    /// Starts the triggers: the sequencer fires entries while enabled.
    virtual void TriggerStart() = 0;
    /// Stops the triggers after the entry in progress; the sequencer stays enabled. Transfers
    /// already started still complete (WaitForPendingTransfers).
    virtual void TriggerStop() = 0;
    /// Gives the synchronisation that an entry set with syncReq and not syncMode waits for.
    virtual void TriggerSync() = 0;
    /// Chains entries 0 to n-1 into a ring (entry n-1 is followed by entry 0), 1 to 16384. Call it
    /// before SetTrigger, which accepts only entries of the ring.
    /// @throws kaldo::ValidationException "Exceeded maximum number of triggers: 16384", "Number of
    ///         triggers below minimum of 1: 0".
    virtual void SetNTriggers(uint16_t n) = 0;
    /// Fills entry `idx`'s trigger: the sequencer waits `timeToNextTrigger` ticks of its time base
    /// (1 us on the simulated board) from this entry's trigger to the next one's, 1 to 1048576 (0
    /// wraps to 1048576). With `syncReq` the entry waits before it fires: for a TriggerSync when
    /// `syncMode` is false, for a software trigger (SWTrigger) when it is true. Without `syncReq`
    /// `syncMode` is ignored.
    /// @throws kaldo::ValidationException "Exceeded number of triggers: " + last index, for an
    ///         entry outside the ring.
    virtual void SetTrigger(uint32_t timeToNextTrigger, bool syncReq, uint16_t idx,
                            bool syncMode) = 0;
    ///@}

    /// @name Firmware updates
    ///@{

    /// Writes the main FPGA image from file `filename` into the configuration flash, verifies it,
    /// and returns when done (about 15 s on the simulated board; blocks the calling thread). The
    /// new image takes effect at the next configuration of the FPGA. Another thread may follow
    /// the update with GetUpdateFirmwareProgress and GetUpdateFirmwareStatus.
    /// @throws kaldo::EpcqControllerException for an unreadable file (before any flash access),
    ///         "DisableWriteProtection timeout", "EraseFlashSector timeout", "Flash contents do
    ///         not match with the bitstream file", "No firmware file name given" for a null name.
    virtual void UpdateFirmware(const char* filename) = 0;
    /// Percent of the current update stage, 0 to 100. Safe from another thread.
    virtual float GetUpdateFirmwareProgress() = 0;
    /// Text of the current stage, from "Reading firmware file" to "Firmware update successful"
    /// (static storage). Safe from another thread.
    virtual const char* GetUpdateFirmwareStatus() = 0;
    /// Programs the four TX FPGAs one after the other through their slave SPI ports, with the
    /// algorithm file `seaFilename` and the data file `sedFilename` (an empty name for none).
    /// Blocks the calling thread. One TX update at a time per process.
    /// @return 0 when all four succeeded, -1 when one failed or a file cannot be read (the FPGAs
    ///         after a failed one are not touched; the status names the one that failed).
    /// @throws kaldo::SPIException on an SPI time-out; the status then reads "failed" too.
    virtual int32_t UpdateTxFirmware(const char* seaFilename, const char* sedFilename) = 0;
    /// Percent done of the TX FPGA being programmed. Safe from another thread.
    virtual float GetUpdateTxFirmwareProgress() = 0;
    /// "Updating Tx #k/4 firmware", "Tx #k/4 firmware update successful" or "Tx #k/4 firmware
    /// update failed". The text lives in a buffer of the calling thread, valid until that
    /// thread's next call. Safe from another thread.
    virtual const char* GetUpdateTxFirmwareStatus() = 0;
    ///@}

    /// @name Software strobes and test patterns
    ///@{

    /// A software trigger (1 ms pulse): releases an entry set with syncReq and syncMode.
    virtual void SWTrigger() = 0;
    /// Steps the TX FPGAs to their next firing (100 us pulse).
    virtual void SWNextTX() = 0;
    /// Makes both front ends send test patterns instead of samples: input channel c delivers
    /// (sample index + c) modulo 16384.
    virtual void EnableTestPatterns() = 0;
    /// Returns both front ends to samples.
    virtual void DisableTestPatterns() = 0;
    /// Restarts the test patterns of both front ends together (1 ms pulse).
    virtual void SyncTestPatterns() = 0;
    ///@}

    /// @name Interrupts and DMA buffers
    ///@{

    /// Drops every queued callback (receive, transfer and both overflow queues) and installs the
    /// module's interrupt handler afresh. Waits for a callback that is running to return. Call it
    /// before scheduling a new acquisition, and after stopping one before the memory the
    /// callbacks use goes away. Never from a callback.
    virtual void ResetCallbacks() = 0;
    /// Pins the host buffer [`address`, `address` + `length`) for DMA ahead of time, so that no
    /// page locking happens during an acquisition. Locking is by start address: a second call for
    /// the same address returns at once, whatever its length. `isGpu` asks for peer-to-peer DMA
    /// into device memory. Released by ReleaseDMABuffer, ReleaseHostBuffer or the module's
    /// destruction.
    /// @throws kaldo::PCIDeviceException when the platform refuses the lock (nothing is locked).
    virtual void LockDMABuffer(uint8_t* address, size_t length, bool isGpu) = 0;
    /// Gives the buffer locked at `address` back to the host: once it returns, the board never
    /// writes into those bytes again, and the host may free them. Every prepared transfer that
    /// writes into them goes with it (also one prepared for an address inside the buffer, which
    /// was locked on its own): its descriptor table is freed and its lock undone. A transfer
    /// program that launched such a table is not left pointing at freed memory, nor refused: it
    /// is disarmed, pointed at a table of the driver's own that the engine refuses, so that a
    /// sequencer started again without new programs gets a descriptor error (no transfer-done
    /// interrupt) and writes nothing. A buffer in use is never refused, so a host's clean-up can
    /// always give it back; stop the board first (WaitForPendingTransfers) so that no transfer is
    /// cut short. Nothing for an address not locked.
    virtual void ReleaseDMABuffer(uint8_t* address) = 0;
    /// Waits until the PCIe DMA engine's descriptor FIFO is empty and no sequencer entry's
    /// transfer can still start, polling every 10 ms for at most 1 s. Call it after TriggerStop
    /// and before ResetCallbacks and releasing the buffers. Writes its progress as a DEBUG record.
    /// @return false (nothing is pending any more); it never returns true.
    /// @throws velor::OstrelException "WaitFotPendingTransfers timeout." after 1 s; the engine is
    ///         not touched.
    virtual bool WaitForPendingTransfers() = 0;
    ///@}

    /// @name Versions, TX frequency range, interrupt delivery
    ///@{

    /// Runs the main firmware version test, then the TX one, as bring-up does. No trace record.
    /// @throws velor::InvalidVersionException "Incompatible version for Ostrel 'ID' firmware.
    ///         Required is one of: bd612458 83ec178c, actual: ..." or the TX firmware message
    ///         (actual 0 before bring-up step 4).
    virtual void CheckFirmwareVersion() = 0;
    /// TX frequency range, 1 or 2: the TX clock is 65 MHz times the range, so range 2 halves the
    /// delay step and doubles the highest frequency. Set it before bring-up: step 1 programs the
    /// clock generator for it, and it cannot change once the transmit path runs. The value is
    /// stored before it is checked, so a rejected range is still what GetTxFrequencyRange returns
    /// and what step 1 then refuses ("Invalid tx frequency range: N").
    /// @throws kaldo::TXSubsystemException "Cannot change frequency multiplier after the tx
    ///         subsystem was initialized."; kaldo::ValidationException "Unsupported TX frequency
    ///         multiplier." above 2, "Unsupported TX frequency multiplier: N, minimum: 1" below 1.
    virtual void SetTxFrequencyRange(int32_t range) = 0;
    /// The TX frequency range last given to SetTxFrequencyRange, even a rejected one; 2 until
    /// then. No trace record.
    virtual int32_t GetTxFrequencyRange() = 0;
    /// Asks the platform to stop delivering the board's interrupt. The reference PCI driver does
    /// nothing here (its interrupt is enabled from opening to closing).
    virtual void DisableInterrupts() = 0;
    /// Asks the platform to deliver the board's interrupt again.
    virtual void EnableInterrupts() = 0;
    ///@}
};
