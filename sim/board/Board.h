#pragma once

// One simulated module board on the simulated PCI bus: the board-level inputs and states that
// tests and tools set, interrupt raising, and direct access to register and memory content.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/BoardFault.h"
#include "sim/board/BoardTiming.h"
#include "sim/board/EpcqOperation.h"
#include "sim/board/Pace.h"
#include "sim/board/ReceiveData.h"
#include "sim/board/i2c/Backplane.h"
#include "sim/board/i2c/I2CEvent.h"
#include "sim/board/i2c/I2CSlave.h"
#include "sim/board/i2c/IOExpander.h"
#include "sim/bus/SimBus.h"
#include "sim/bus/SimExport.h"
#include "sim/medium/EchoFiring.h"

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
    // device does not acknowledge. A new board has the UCD90240 power sequencer at 0x11 (see
    // below). Attaching replaces the device at that address and starts its event record afresh.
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
    // The device at `address` stretches the clock: each byte of its transfers, its address byte
    // included, takes `perByte` longer (0 for none). Fires when a stretched byte runs.
    void SetI2cClockStretch(uint8_t address, std::chrono::microseconds perByte);
    // ---- end of the I2C bus ----

    // ---- EPCQ flash ----
    // The main FPGA's configuration flash behind the EPCQ controller (sim/cores/EpcqController.h,
    // sim/chips/EpcqFlash.h): 32 MiB in 512 sectors of 64 KiB, erased (all ones) and fully
    // protected (setting 0x0F) on a new board. Addresses are flash byte addresses, 4-byte aligned
    // (std::invalid_argument otherwise), inside the flash (std::out_of_range otherwise).
    // Content as the host would read it, and content stored as given (bypassing erase, program
    // and protection rules), as a programmer at the factory would have left it.
    std::vector<uint32_t> EpcqFlashWords(uint64_t address, size_t words) const;
    void LoadEpcqFlash(uint64_t address, const std::vector<uint32_t>& words);
    // The protection setting in the flash's status register (kaldo::epcq::PROTECT_*).
    uint32_t EpcqProtection() const;
    void SetEpcqProtection(uint32_t protection);
    // From now on the flash's cells and protection are kept in the file at `path`, as the chip
    // keeps them across power cycles: what one program leaves there, the next one finds (the
    // erase counts and faults stay the board's). A missing or empty file is made as a new
    // board's flash; std::runtime_error for a file that is no flash of this board.
    void KeepEpcqFlashIn(const std::string& path);
    // Erases of sector 0..511 (std::out_of_range otherwise) since the board was built, and the
    // erases, status writes and word programs the flash ignored: without a write enable, while
    // busy, or in a protected sector.
    uint64_t EpcqSectorErases(uint32_t sector) const;
    uint64_t EpcqRefusedWrites() const;
    // Faults: from the `from`-th operation of that kind on (counted from this call; 0: healthy)
    // the flash stays busy, fired when the host polls the stuck busy bit; the word at `address`
    // does not program, fired when a program would have cleared one of its bits.
    void SetEpcqBusyStuck(EpcqOperation operation, uint32_t from = 1);
    void SetEpcqWordStuck(uint64_t address, bool stuck = true);
    // ---- end of EPCQ flash ----
    // ---- TX FPGA configuration ----
    // The configuration ports of TX FPGA `chip` 0..3 (Tx #1..#4; std::out_of_range otherwise),
    // each on slave select 0 of its SPI master (kaldo::board::TX_FPGA_UPDATE_0..3), answering the
    // configuration command set described in sim/chips/TxFpgaConfigPort.h. The flash content
    // (pages of 16 bytes, 0xFF when erased), whether its done bit is programmed, the refreshes
    // that loaded it, and every command received (opcode in bits 31..24, operands below).
    std::vector<uint8_t> TxFpgaFlash(uint32_t chip) const;
    bool TxFpgaDone(uint32_t chip) const;
    uint32_t TxFpgaLoads(uint32_t chip) const;
    std::vector<uint32_t> TxFpgaCommands(uint32_t chip) const;
    // Faults: the flash of `chip` never leaves busy (fires when a busy answer or an ignored
    // command is due to it); page `page` of `chip` reads back with bit 0 of its first byte
    // inverted, -1 for none (fires when that byte is read back).
    void SetTxFpgaStuckBusy(uint32_t chip, bool stuck = true);
    void SetTxFpgaBadPage(uint32_t chip, int64_t page);
    // ---- end of TX FPGA configuration ----
    // ---- Backplane and HV supply ----
    // (sim/BoardBackplane.cpp, models in sim/i2c/) A new board has a light backplane with 4-byte
    // Avalon addresses on its I2C bus at 0x55, and the HV supply board with its own controller on
    // the backplane's bus. SetBackplane replaces it with a new one built as `setup` says (flash,
    // outputs, timing and the supply board start afresh); RemoveBackplane leaves the address
    // empty. The calls below throw std::logic_error when there is no backplane, or no such part.
    void SetBackplane(const BackplaneSetup& setup);
    void RemoveBackplane();
    void SetBackplaneTiming(const BackplaneTiming& timing);
    // Firmware version word; defaults 0x79491436 (light), 0xFFE07334 (full), 0x1A and 0x1B with
    // 1-byte addresses.
    void SetBackplaneFirmwareVersion(uint32_t version);
    uint32_t BackplaneFirmwareVersion() const;
    uint32_t BackplaneOutputs() const;  // the control block's output port
    // The on-chip flash (not with 1-byte addresses): `count` words from word `first`, and words
    // stored as if programmed, bypassing erase and protection (std::out_of_range outside it);
    // the control register (write protection in bits 27..23, 1 = protected).
    std::vector<uint32_t> BackplaneFlash(uint32_t first, uint32_t count) const;
    void SetBackplaneFlash(uint32_t first, const std::vector<uint32_t>& words);
    uint32_t BackplaneFlashControl() const;
    // The backplane's own I2C bus: what the device at `address` saw, and devices of one's own.
    std::vector<I2cEvent> BackplaneI2cEvents(uint8_t address) const;
    void AttachBackplaneI2cDevice(uint8_t address, std::shared_ptr<I2CSlave> device);
    // The potentiometer-set supply: position of the potentiometer behind channel 0..3 (0 and 1
    // HVP, 2 and 3 HVM), its refused position writes, the multiplexer's control byte and the
    // expander's output port (bit 3 held low while the rails are reset, bits 4 and 6 HV on) with
    // its changes, oldest first.
    uint16_t VoltrimPosition(uint32_t channel) const;
    uint32_t VoltrimRefusedWrites(uint32_t channel) const;
    uint8_t VoltrimMuxControl() const;
    uint8_t VoltrimOutputs() const;
    std::vector<IOExpander::Change> VoltrimOutputChanges() const;
    // The supply with its own controller: the voltage setting, HV on, and the rails' volts now.
    uint8_t AmporaSetting() const;
    bool AmporaEnabled() const;
    double AmporaOutput() const;
    // Faults: the flash reports busy for ever (fires when the host reads its status); the HV
    // supply board stops acknowledging its addresses (fires BackplaneI2cAddressNacks when a
    // START for it is refused); the backplane's I2C core never leaves busy (fires when the host
    // reads its STATUS).
    void SetBackplaneFlashBusyStuck(bool stuck = true);
    void SetHvSupplyNacks(bool nacks = true);
    // The supply's own controller (Ampora) is overloaded: while on, its rails hold at half the
    // setting (fires when the host samples such a rail).
    void SetHvSupplyOverload(bool overloaded = true);
    void SetBackplaneI2cBusyStuck(bool stuck = true);
    // ---- end of the backplane ----
    // ---- The power sequencer: the UCD90240 at 0x11 on the module's I2C bus ----
    // (sim/i2c/UCD90240.h, sim/BoardUcd.cpp). Rails are 0..23 (std::out_of_range otherwise); each
    // starts at its nominal voltage and usual load. std::logic_error when a test has put another
    // device at 0x11.
    void SetUcdRail(uint32_t rail, float volts, float amps);
    float UcdRailVoltage(uint32_t rail) const;  // what the sequencer measures now
    float UcdRailCurrent(uint32_t rail) const;
    void SetUcdTemperatures(float first, float second);  // degrees Celsius; 38.5 and 45.25
    // Fault: the rail's regulator fails and its output falls to 80 % of nominal, below the
    // under-voltage fault limit. Fires when the host reads that rail's voltage or a status of its
    // page.
    void SetUcdRailFault(uint32_t rail, bool fault = true);
    // Device blocks 0xB5, 0xD7, 0xEA and, per page, 0xF3: their data bytes, without the byte
    // count (std::invalid_argument for another command or a wrong length).
    std::vector<uint8_t> UcdBlock(uint8_t command, uint32_t page = 0) const;
    void SetUcdBlock(uint8_t command, const std::vector<uint8_t>& data, uint32_t page = 0);
    uint32_t UcdPage() const;  // the page selected last
    // ---- end of the power sequencer ----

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
    // Real time (a new board): the triggers follow the entries' times. Fast: each entry fires as
    // soon as the board may fire it, so a host that waits on overflow sets the pace.
    void SetPace(Pace pace);
    Pace GetPace() const;
    // Runs `action` on the activity thread just before the sequencer fires its entry number
    // `triggers` + 1 (counted from the board's first), once: a fault armed after N triggers.
    void AtTrigger(uint64_t triggers, std::function<void()> action);
    // Counts since the board was built, and the entry the sequencer fires next.
    uint64_t Triggers() const;
    uint64_t Receives() const;
    uint64_t Transfers() const;
    uint64_t ReceiveOverflows() const;
    uint64_t TransferOverflows() const;
    uint32_t SequencerEntry() const;
    uint64_t PcieDmaTablesDone() const;     // tables whose every descriptor succeeded
    uint64_t PcieDmaTablesDropped() const;  // tables still queued when the device closed
    // Echoes in place of the front ends' own data (sim/ReceiveData.h); nullptr detaches.
    void AttachEchoSource(std::shared_ptr<EchoSource> source);
    // Faults: the RX DMA dispatcher stops halfway through its next receive and stays busy until
    // reset (fires at that receive); the PCIe DMA engine copies at `bytesPerSecond` whatever its
    // timing (fires when it slows a copy; 0 heals).
    void SetDispatcherStallsMidReceive(bool stalls = true);
    void SetPcieDmaSlow(uint64_t bytesPerSecond);
    // DDR4 fitted: a whole number of MiB up to 8 GiB (std::invalid_argument otherwise); 8 GiB on a
    // new board. A receive whose rows would leave it is a dispatcher error: nothing is written,
    // the receive does not complete, the error is counted here and the access log shows the
    // failed write as the board's own access at the dispatcher's window (value: the address).
    void SetDdr4Size(uint64_t bytes);
    uint64_t Ddr4Size() const;
    uint64_t DispatcherErrors() const;
    // ---- end of acquisition ----

    void SetSystemId(uint32_t id);  // default 0xBD612458
    uint32_t SystemId() const;
    void SetTemperatureRaw(uint32_t raw);  // ADC code of the temperature sensing diode

    // Power-down watchdog: state (1 idle, 2 active, 4 powered down) and the programmed period.
    uint32_t WatchdogState() const;
    void SetWatchdogState(uint32_t state);
    uint32_t WatchdogPeriod() const;

    // One event of interrupt source `source` (0..255, std::out_of_range beyond): pending until
    // delivered, never dropped while delivery is enabled; what IRQ_SOURCE reads between
    // deliveries when no source awaits its acknowledgement. An interrupt raised while delivery is
    // disabled is dropped and counted.
    void RaiseInterrupt(uint32_t source);
    // Blocks until every pending interrupt has been dispatched. False when `limit` passed first
    // (a source never acknowledged keeps its later events pending), or when called from the
    // interrupt thread (it would wait for itself).
    bool WaitForInterrupts(std::chrono::milliseconds limit = std::chrono::seconds(10));
    uint64_t InterruptsDelivered() const;
    uint64_t InterruptsAcknowledged() const;  // writes of 1 to IRQ_SOURCE
    uint64_t InterruptsDropped() const;
    uint64_t InterruptsPending() const;  // events raised and not yet delivered
    // Sources whose dispatcher returned without acknowledging them: they stay raised, and no new
    // interrupt of theirs is delivered, until a write of 1 to IRQ_SOURCE while it shows them.
    uint64_t InterruptsUnacknowledged() const;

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

    // ---- Accesses no core claims ----
    // Trapped host accesses to register-page addresses that no core's window holds: they read 0
    // and go nowhere, as on the hardware, and usually mean a wrong offset in the driver. The
    // latest 64, oldest first; the count of all since the last clear (or Bus::Configure).
    std::vector<Access> UnclaimedAccesses() const;
    uint64_t UnclaimedAccessCount() const;
    void ClearUnclaimedAccesses();
    // ---- end of accesses no core claims ----

private:
    friend class BusState;
    explicit Board(std::unique_ptr<BoardModel> model);

    std::unique_ptr<BoardModel> model_;
};

}  // namespace sim
