#pragma once

// One simulated module board on the simulated PCI bus: the board-level inputs and states that
// tests and tools set, interrupt raising, and direct access to register and memory content.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/BoardFault.h"
#include "sim/BoardTiming.h"
#include "sim/EchoFiring.h"
#include "sim/ReceiveData.h"
#include "sim/SimExport.h"
#include "sim/i2c/I2CEvent.h"
#include "sim/i2c/I2CSlave.h"

namespace sim {

class BoardModel;

class SIM_EXPORT Board {
public:
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    ~Board();

    uint32_t Index() const;
    bool IsOpen() const;  // a device handle is open on it

    // Status PIO inputs. The slot ID (0..7, std::out_of_range otherwise) is wired inverted into
    // bits 18..16. The core PLL (bit 0), the transceiver groups (bits 4..1, 8..5) and DDR4
    // calibration (bits 9, 10) follow the reset PIO (see sim/README.md); SetCorePllLocked replaces
    // the modelled core PLL lock by the test's word until the next Bus::Configure.
    void SetSlotId(uint32_t id);
    uint32_t SlotId() const;
    void SetCorePllLocked(bool locked);

    // How long the board's hardware takes (sim/BoardTiming.h); every model takes the new values
    // at once.
    void SetTiming(const BoardTiming& timing);
    BoardTiming Timing() const;

    // Injected hardware faults, one switch each; Bus::Configure heals them all. Setting a switch
    // (also to its healthy value) clears the record that its fault fired; FaultFired tells whether
    // the fault has since changed what the host saw.
    // The SPI master at `window` (BAR 4 offset: kaldo::board::LMK_SPI, AFE0_SPI, AFE1_SPI, or a
    // TX FPGA port) never becomes ready; std::logic_error for a window with no SPI master.
    void SetSpiNeverReady(uint64_t window, bool never = true);
    void SetAfeNoReadBack(uint32_t afe, bool noReadBack = true);  // AFE 0 or 1
    // The clock chip's PLLs lock only from programming attempt `attempt` on (1, the first, is the
    // healthy chip; 0 is taken as 1). An attempt is a reset word received.
    void SetLmkLocksFromAttempt(uint32_t attempt);
    void SetLmkNeverLocks(bool never = true);
    void SetLmkPll2NeverLocks(bool never = true);  // PLL1 still locks
    void SetCorePllNeverLocks(bool never = true);
    // Transceiver groups that stay not ready: bit 0 group 0 (status bits 4..1), bit 1 group 1
    // (bits 8..5); 0 for none.
    void SetTransceiversNeverReady(uint32_t groups = 0x3);
    void SetDdr4NeverCalibrates(bool never = true);
    void SetDdr4CalibrationFails(bool fails = true);  // status bit 10 in place of bit 9
    // Error flags that JESD204B receiver `core` (0 at 0x2400, 1 at 0x2800) shows in RX_ERR0 and
    // RX_ERR1 on top of its own; 0, 0 for none.
    void InjectJesdErrors(uint32_t core, uint32_t rxErr0, uint32_t rxErr1);
    // Busy flags (kaldo::xcvr::BUSY_ACCESS, BUSY_CALIBRATION) that channel `channel` (0..3) of
    // reconfiguration window `window` (0 at 0x8000, 1 at 0xC000) shows whatever it does; 0 for
    // none.
    void SetTransceiverBusyStuck(uint32_t window, uint32_t channel, uint32_t busyBits);
    void SetDispatcherNeverStops(bool never = true);
    void SetDispatcherNeverLeavesReset(bool never = true);
    bool FaultFired(BoardFault fault) const;

    // Firmware version byte of TX chip 0..3 (bits 7..0 of its management register 79); defaults
    // 0xA1, 0xA2, 0xA3, 0xA4.
    void SetTxFirmwareVersion(uint32_t chip, uint8_t version);
    uint8_t TxFirmwareVersion(uint32_t chip) const;

    // The chips on the SPI masters: every word each received, oldest first (the latest 2^16 of
    // an AFE, 2^18 of the clock chip), and their registers as a read would return them now.
    std::vector<uint32_t> AfeWords(uint32_t afe) const;  // AFE 0 or 1
    std::vector<uint32_t> LmkWords() const;
    void ClearChipWords();
    uint16_t AfeRegister(uint32_t afe, uint8_t address) const;
    uint8_t LmkRegister(uint32_t address) const;  // 0..8191
    uint32_t LmkAttempts() const;                 // reset words received
    // TX frequency range (1 or 2) of the clock chip's valid programming since its last reset; 0
    // when the programming since then is incomplete or not valid.
    int LmkProgrammedRange() const;
    bool LmkLocked() const;  // both PLLs
    // The four words that turn SYSREF on arrived in a row since the clock chip's last reset.
    bool LmkSysrefEnabled() const;

    // Sequencing: strobes seen on sequencer command register bit `bit` (2 trigger sync, 4 receive
    // sync, 5 transfer sync), software triggers (swTrigger PIO bit 0) and next-TX strobes
    // (control PIO bit 7) since the board was built, and the TGC curve as loaded.
    uint64_t SequencerStrobes(uint32_t bit) const;
    uint64_t SoftwareTriggers() const;
    uint64_t NextTxStrobes() const;
    bool TgcEnabled() const;
    uint32_t TgcCount() const;  // words the control register says were loaded
    std::vector<uint16_t> TgcWords(uint32_t count) const;

    // ---- Echoes of a simulated medium (sim/EchoSynthesis.h) ----
    // Firing `firing`'s transmit, receive multiplexer and TGC settings as the echo synthesis
    // reads them from the board.
    EchoFiring EchoFiringOf(uint32_t firing) const;
    // ---- end of the echoes ----

    // ---- The module's I2C bus, behind the I2C host core (sim/BoardI2C.cpp) ----
    // Devices answer at 7-bit addresses (0..127, std::out_of_range otherwise); an address with no
    // device does not acknowledge. A new board has a generic register device of 1-byte registers
    // at the power sequencer's address 0x11. Attaching replaces the device at that address and
    // starts its event record afresh.
    // A generic register device (sim/i2c/I2CRegisterDevice.h): 256 registers of `width` bytes
    // (1..4, std::invalid_argument otherwise), a pointer byte first, then data low byte first.
    void AttachI2cRegisterDevice(uint8_t address, uint32_t width = 1);
    // A device of the caller's own (sim/i2c/I2CSlave.h); the board shares it with the caller.
    void AttachI2cDevice(uint8_t address, std::shared_ptr<I2CSlave> device);
    void DetachI2cDevice(uint8_t address);
    // Registers of the generic register device at `address`; std::logic_error for another device
    // or none.
    uint32_t I2cRegister(uint8_t address, uint8_t reg) const;
    void SetI2cRegister(uint8_t address, uint8_t reg, uint32_t value);
    // What the device at `address` saw while addressed, oldest first (the latest 2^16 events).
    std::vector<I2cEvent> I2cEvents(uint8_t address) const;
    void ClearI2cEvents();
    // Faults: the device at `address` stops acknowledging its address (fires when a START for it
    // is not acknowledged because of this); the core's CORE_STATUS never clears (fires when the
    // host reads STATUS).
    void SetI2cAddressNacks(uint8_t address, bool nacks = true);
    void SetI2cBusyStuck(bool stuck = true);
    // ---- end of the I2C bus ----

    // DDR4 and the PCIe DMA engine: DDR4 bytes never written read as the index of their 32-bit
    // word (byte address / 4, little-endian); a stalled engine copies `afterDescriptors`
    // descriptors of a table and then no more until the switch is cleared.
    void WriteDdr4(uint64_t address, const void* data, size_t length);
    void ReadDdr4(uint64_t address, void* data, size_t length) const;
    void SetPcieDmaStalled(bool stalled = true, uint32_t afterDescriptors = 0);
    uint64_t PcieDmaTablesRun() const;
    uint64_t PcieDmaDescriptorErrors() const;  // descriptors naming memory not locked for DMA

    // ---- Acquisition ----
    // The board's own work (sim/README.md, "Acquisition"): the sequencer walking its entry ring
    // on triggers, receives into DDR4, transfers on the PCIe DMA engine, their interrupts. It runs
    // on the board's activity thread while a device handle is open. In manual stepping mode there
    // is no such thread: Step runs the engine's queued copies and fires up to `triggers` entries
    // on the caller's thread, ignoring trigger times, and returns how many fired (fewer when the
    // sequencer may not fire: not enabled, triggers stopped, waiting for a synchronisation).
    void SetManualStepping(bool manual = true);
    uint64_t Step(uint64_t triggers = 1);
    // Counts since the board was built, and the entry the sequencer fires next.
    uint64_t Triggers() const;
    uint64_t Receives() const;
    uint64_t Transfers() const;
    uint64_t ReceiveOverflows() const;
    uint64_t TransferOverflows() const;
    uint32_t SequencerEntry() const;
    uint64_t PcieDmaTablesDone() const;  // tables whose every descriptor succeeded
    // Echoes in place of the front ends' own data (sim/ReceiveData.h); nullptr detaches.
    void AttachEchoSource(std::shared_ptr<EchoSource> source);
    // Faults: the RX DMA dispatcher stops halfway through its next receive and stays busy until
    // reset (fires at that receive); the PCIe DMA engine copies at `bytesPerSecond` whatever its
    // timing (fires when it slows a copy; 0 heals).
    void SetDispatcherStallsMidReceive(bool stalls = true);
    void SetPcieDmaSlow(uint64_t bytesPerSecond);
    // ---- end of acquisition ----

    void SetSystemId(uint32_t id);  // default 0xBD612458
    uint32_t SystemId() const;
    void SetTemperatureRaw(uint32_t raw);  // ADC code of the temperature sensing diode

    // Power-down watchdog: state (1 idle, 2 active, 4 powered down) and the programmed period.
    uint32_t WatchdogState() const;
    void SetWatchdogState(uint32_t state);
    uint32_t WatchdogPeriod() const;

    // Sets what IRQ_SOURCE reads and queues one interrupt. An interrupt raised while delivery is
    // disabled is dropped and counted.
    void RaiseInterrupt(uint32_t source);
    // Blocks until every queued interrupt has been dispatched. False when `limit` passed first, or
    // when called from the interrupt thread (it would wait for itself).
    bool WaitForInterrupts(std::chrono::milliseconds limit = std::chrono::seconds(10));
    uint64_t InterruptsDelivered() const;
    uint64_t InterruptsAcknowledged() const;  // writes of 1 to IRQ_SOURCE
    uint64_t InterruptsDropped() const;

    // Register and memory content without logging and without side effects: a register reads
    // what the host would read, Poke stores a register value as the hardware would hold it
    // (bypassing read-only and write-1-to-clear rules). Unclaimed register-page addresses read 0.
    // Offsets are byte offsets in the BAR, 4-byte aligned; std::out_of_range or
    // std::invalid_argument otherwise.
    uint32_t Peek(uint32_t bar, uint64_t offset) const;
    void Poke(uint32_t bar, uint64_t offset, uint32_t value);
    // Content of a memory page: nullptr for a register page or an offset outside the BAR.
    uint8_t* Memory(uint32_t bar, uint64_t offset = 0);
    bool IsRegisterPage(uint32_t bar, uint64_t offset) const;
    uint64_t BarSize(uint32_t bar) const;  // 0 for a BAR the board lacks

private:
    friend class BusState;
    explicit Board(std::unique_ptr<BoardModel> model);

    std::unique_ptr<BoardModel> model_;
};

}  // namespace sim
