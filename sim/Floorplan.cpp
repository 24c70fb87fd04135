/*
 * Populates a board with its core models and gives them their power-up content and hardware
 * delays. InstallCores adds each core at its window from the board map, and its helpers wire the
 * cores to shared parts of the board: the fault record, the status signals, the interrupt line and
 * the DDR4 memory. The order matters where one core looks up another. ApplyTiming walks the cores
 * that exist by type, so it has an effect only once InstallCores has run.
 */
#include "sim/Floorplan.h"

#include "datapath/PCIDMARegisters.h"
#include "sim/BoardModel.h"
#include "sim/Sequencer.h"
#include "sim/chips/AFE58JD18.h"
#include "sim/chips/LMK04821.h"
#include "sim/cores/I2C.h"
#include "sim/cores/InterruptSource.h"
#include "sim/cores/JESD204B.h"
#include "sim/cores/MSGDMA.h"
#include "sim/cores/PCIDMA.h"
#include "sim/cores/PIO.h"
#include "sim/cores/PowerdownWatchdog.h"
#include "sim/cores/RxRegister.h"
#include "sim/cores/SPI.h"
#include "sim/cores/SequencerControl.h"
#include "sim/cores/SystemId.h"
#include "sim/cores/TGC.h"
#include "sim/cores/TemperatureSensor.h"
#include "sim/cores/TransceiverReconfig.h"
#include "sim/i2c/ModuleDevices.h"
#include "transmit/SequencerRegisters.h"

namespace sim {

namespace {

namespace map = kaldo::board;

constexpr unsigned CHIP_WORD_BITS = 24;    // clock chip and analog front ends
constexpr unsigned TX_FPGA_WORD_BITS = 8;  // configuration ports of the TX FPGAs
constexpr uint64_t TX_FPGA_PORTS[] = {map::TX_FPGA_UPDATE_0, map::TX_FPGA_UPDATE_1,
                                      map::TX_FPGA_UPDATE_2, map::TX_FPGA_UPDATE_3};
// Firmware versions of the four TX chips at power-up: release 0xA, revisions 1 to 4.
constexpr uint8_t TX_VERSIONS[kaldo::tx::CHIPS] = {0xA1, 0xA2, 0xA3, 0xA4};

// Add returns the new SPI master, so the chip is attached to it in the same expression. Master and
// chip share one fault record. The chips sit on slave select CHIP_SELECT, and ApplyTiming looks
// for the clock chip on that same select, so the two places must agree.
void InstallFrontEnd(BoardModel& board) {
    FaultRecord& faults = board.Faults();
    board.Add<SPI>(map::BAR, map::AFE1_SPI, CHIP_WORD_BITS, faults)
        .Attach<AFE58JD18>(CHIP_SELECT, faults);
    board.Add<SPI>(map::BAR, map::LMK_SPI, CHIP_WORD_BITS, faults)
        .Attach<LMK04821>(CHIP_SELECT, faults);
    board.Add<SPI>(map::BAR, map::AFE0_SPI, CHIP_WORD_BITS, faults)
        .Attach<AFE58JD18>(CHIP_SELECT, faults);
    // No TX FPGA answers on these ports yet: their buses read 0.
    for (uint64_t port : TX_FPGA_PORTS) board.Add<SPI>(map::BAR, port, TX_FPGA_WORD_BITS, faults);
}

// The callback given to the PCIe DMA engine wakes the board's activity. It holds the board by
// reference, so the board must outlive the engine.
void InstallReceivePath(BoardModel& board) {
    FaultRecord& faults = board.Faults();
    // The PCIe DMA engine reaches host memory through the bus's record of locked DMA memory.
    board.Add<PCIDMA>(map::DMA_BAR, kaldo::pcidma::WR_TABLE_LO, board.Ddr4Memory(),
                      board.HostMemory(), board.Interrupts(), faults,
                      [&board] { board.Activity().Wake(); });
    board.Add<MSGDMA>(map::BAR, map::RX_DMA_DISPATCHER, faults);
    board.Add<RxRegister>(map::BAR, map::RX_START);
    board.Add<RxRegister>(map::BAR, map::RX_DECIMATION);
    board.Add<JESD204B>(map::BAR, map::JESD_0, faults);
    board.Add<JESD204B>(map::BAR, map::JESD_1, faults);
    board.Add<TransceiverReconfig>(map::BAR, map::XCVR_RECONFIG_0, faults);
    board.Add<TransceiverReconfig>(map::BAR, map::XCVR_RECONFIG_1, faults);
}

// The sequencer's control registers (its tables are memory) and the TGC curve.
void InstallSequencing(BoardModel& board) {
    // The reset callback below keeps this reference, so the control core must stay at its address
    // for as long as the dispatcher can call back.
    auto& control =
        board.Add<SequencerControl>(map::BAR, map::SEQUENCER + kaldo::sequencer::REGISTERS);
    // A dispatcher reset restarts the receive pipeline, and with it the sequencer's run.
    board.Find<MSGDMA>(map::BAR, map::RX_DMA_DISPATCHER).OnReset([&control] {
        control.DropEnable();
    });
    board.Add<TGCControl>(map::BAR, map::TGC_CONTROL);
    board.Add<TGCSamples>(map::BAR, map::TGC_SAMPLES);
}

}  // namespace

void InstallCores(BoardModel& board) {
    StatusInputs& status = board.Status();
    board.Add<PIO>(map::BAR, map::CONTROL_PIO);
    // The input port is a function rather than a stored value, so a changed slot ID or lock shows
    // up without anyone writing to the PIO.
    board.Add<PIO>(map::BAR, map::STATUS_PIO, [&status] { return status.Word(); });
    // The callback passes both the old and the new output, which lets the status model tell a
    // reset bit that has just changed from one that merely kept its level.
    board.Add<PIO>(map::BAR, map::RESET_PIO)
        .OnOutputChange([&status](uint32_t before, uint32_t after) {
            status.ResetOutputChanged(before, after);
        });
    board.Add<TemperatureSensor>(map::BAR, map::TEMPERATURE_SENSOR);
    board.Add<SystemId>(map::BAR, map::SYSTEM_ID);
    // The devices go onto the bus of the I2C core added in this same expression.
    AttachModuleDevices(board.Add<I2C>(map::BAR, map::I2C, board.Faults()).Bus());
    board.Add<PowerdownWatchdog>(map::BAR, map::POWERDOWN_WATCHDOG);
    board.Add<PIO>(map::BAR, map::SW_TRIGGER_PIO);
    board.Add<InterruptSource>(map::BAR, map::IRQ_SOURCE, board.Interrupts());
    InstallFrontEnd(board);
    InstallReceivePath(board);
    // Must follow InstallReceivePath: it looks up the RX DMA dispatcher added there to hook its
    // reset.
    InstallSequencing(board);
}

void LoadMemories(BoardModel& board) {
    for (uint32_t chip = 0; chip < kaldo::tx::CHIPS; ++chip) {
        // Stores a whole 32-bit word, so the bits above the version byte become 0: chip 2 gets
        // 0x000000A3.
        board.Poke(map::BAR, TxVersionOffset(chip), TX_VERSIONS[chip]);
    }
}

void ApplyTiming(BoardModel& board, const BoardTiming& timing) {
    // The bit time goes to every SPI master, including those of the TX FPGA ports, whatever their
    // word length.
    board.ForEach<SPI>([&](SPI& spi) {
        spi.SetBitTime(timing.spiBit);
        // Picks out the clock chip's master. The analog front ends are another type and fail the
        // cast, and a null slave pointer also casts to null, so the other masters get just the bit
        // time.
        if (auto* lmk = dynamic_cast<LMK04821*>(spi.Slave(CHIP_SELECT))) {
            lmk->SetLockTimes(timing.lmkPll1Lock, timing.lmkPll2Lock);
        }
    });
    board.Status().SetTimes(timing.corePllLock, timing.transceiversReady, timing.ddr4Calibration);
    board.ForEach<TransceiverReconfig>([&](TransceiverReconfig& window) {
        window.SetBusyTimes(timing.xcvrAccess, timing.xcvrCalibration);
    });
    board.ForEach<MSGDMA>([&](MSGDMA& dispatcher) {
        dispatcher.SetTimes(timing.dispatcherStop, timing.dispatcherReset);
    });
    board.ForEach<PCIDMA>([&](PCIDMA& engine) { engine.SetRate(timing.pcieDmaRate); });
    board.SequencerModel().SetTick(timing.sequencerTick);
}

}  // namespace sim
