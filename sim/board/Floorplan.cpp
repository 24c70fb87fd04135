/*
 * Assembles the simulated board: it places the core models at their windows, wires them to one
 * another, seeds power-up values and hands out durations. InstallCores comes first, because the
 * later steps look models up by window or by type and reach only what is installed. The models
 * share the board's fault record, status inputs and interrupts, and several keep callbacks that
 * refer to the board or to another model, so these must live as long as the callbacks can run.
 */
#include "sim/board/Floorplan.h"

#include "datapath/PCIDMARegisters.h"
#include "sim/board/BoardModel.h"
#include "sim/board/Sequencer.h"
#include "sim/board/chips/AFE58JD18.h"
#include "sim/board/chips/LMK04821.h"
#include "sim/board/cores/EpcqController.h"
#include "sim/board/cores/EpcqMemory.h"
#include "sim/board/chips/TxFpgaConfigPort.h"
#include "sim/board/cores/I2C.h"
#include "sim/board/cores/InterruptSource.h"
#include "sim/board/cores/JESD204B.h"
#include "sim/board/cores/MSGDMA.h"
#include "sim/board/cores/PCIDMA.h"
#include "sim/board/cores/PIO.h"
#include "sim/board/cores/PowerdownWatchdog.h"
#include "sim/board/cores/RxRegister.h"
#include "sim/board/cores/SPI.h"
#include "sim/board/cores/SequencerControl.h"
#include "sim/board/cores/SystemId.h"
#include "sim/board/cores/TGC.h"
#include "sim/board/cores/TemperatureSensor.h"
#include "sim/board/cores/TransceiverReconfig.h"
#include "sim/board/i2c/BackplaneFpga.h"
#include "sim/board/i2c/ModuleDevices.h"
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

// Each SPI master takes its word length here, and its chip is attached at CHIP_SELECT, the same
// select ApplyTiming later uses to find it. A chip attached at another select would get no
// durations.
void InstallFrontEnd(BoardModel& board) {
    FaultRecord& faults = board.Faults();
    board.Add<SPI>(map::BAR, map::AFE1_SPI, CHIP_WORD_BITS, faults)
        .Attach<AFE58JD18>(CHIP_SELECT, faults);
    board.Add<SPI>(map::BAR, map::LMK_SPI, CHIP_WORD_BITS, faults)
        .Attach<LMK04821>(CHIP_SELECT, faults);
    board.Add<SPI>(map::BAR, map::AFE0_SPI, CHIP_WORD_BITS, faults)
        .Attach<AFE58JD18>(CHIP_SELECT, faults);
    // Each TX FPGA's configuration port; slave select 1 has no chip (clocks with the FPGA idle).
    for (uint64_t port : TX_FPGA_PORTS) {
        board.Add<SPI>(map::BAR, port, TX_FPGA_WORD_BITS, faults)
            .Attach<TxFpgaConfigPort>(CHIP_SELECT, faults);
    }
}

// Must run before InstallSequencing, which looks up the dispatcher added here. The DMA engine also
// gets a callback that wakes the board's activity; it captures the board by reference.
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
    // The registers sit at an offset inside the sequencer's area, so the window base is the sum of
    // the two. Sequencer looks the model up with the same sum, and the two must change together.
    auto& control =
        board.Add<SequencerControl>(map::BAR, map::SEQUENCER + kaldo::sequencer::REGISTERS);
    // A dispatcher reset restarts the receive pipeline, and with it the sequencer's run.
    board.Find<MSGDMA>(map::BAR, map::RX_DMA_DISPATCHER).OnReset([&control] {
        // The capture refers to the installed model, not to the local name, so the callback stays
        // valid after this function returns.
        control.DropEnable();
    });
    board.Add<TGCControl>(map::BAR, map::TGC_CONTROL);
    board.Add<TGCSamples>(map::BAR, map::TGC_SAMPLES);
}

// The configuration flash: the controller's registers trap, and so does the whole flash behind its
// memory port, since every store there is a program command to the flash.
void InstallFlash(BoardModel& board) {
    // The controller has to exist first: the memory port is built on its Flash(), so that commands
    // through either window concern the same flash.
    auto& controller = board.Add<EpcqController>(map::BAR, map::EPCQ_CSR, board.Faults());
    board.Add<EpcqMemory>(map::BAR, map::EPCQ_MEMORY, controller.Flash());
}

}  // namespace

// The order matters where one step finds what another added: the I2C core before the backplane,
// and the receive path before the sequencing.
void InstallCores(BoardModel& board) {
    StatusInputs& status = board.Status();
    board.Add<PIO>(map::BAR, map::CONTROL_PIO);
    // The status word comes from a callback on the shared inputs, so this PIO needs no copy that
    // others would have to keep up to date.
    board.Add<PIO>(map::BAR, map::STATUS_PIO, [&status] { return status.Word(); });
    // Changes of the reset outputs go to the same StatusInputs object that the status PIO reads.
    // It gets the old and the new word, so it can tell which bits changed.
    board.Add<PIO>(map::BAR, map::RESET_PIO)
        .OnOutputChange([&status](uint32_t before, uint32_t after) {
            status.ResetOutputChanged(before, after);
        });
    board.Add<TemperatureSensor>(map::BAR, map::TEMPERATURE_SENSOR);
    board.Add<SystemId>(map::BAR, map::SYSTEM_ID);
    AttachModuleDevices(board.Add<I2C>(map::BAR, map::I2C, board.Faults()).Bus());
    // Finds the core added just above, so the module devices and the backplane share one I2C bus.
    AttachBackplane(board.Find<I2C>(map::BAR, map::I2C).Bus(), board.Faults(), BackplaneSetup{});
    board.Add<PowerdownWatchdog>(map::BAR, map::POWERDOWN_WATCHDOG);
    board.Add<PIO>(map::BAR, map::SW_TRIGGER_PIO);
    board.Add<InterruptSource>(map::BAR, map::IRQ_SOURCE, board.Interrupts());
    InstallFrontEnd(board);
    InstallReceivePath(board);
    InstallSequencing(board);
    InstallFlash(board);
}

void LoadMemories(BoardModel& board) {
    for (uint32_t chip = 0; chip < kaldo::tx::CHIPS; ++chip) {
        // Chip 2, for example, gets 0xA3 two management windows above chip 0's version register.
        // Poke takes the place of a host write here, since this is power-up content.
        board.Poke(map::BAR, TxVersionOffset(chip), TX_VERSIONS[chip]);
    }
}

// Durations are handed out by model type, so two models of one type, such as the two transceiver
// windows, get the same values. A new model that takes a duration needs its own step here.
void ApplyTiming(BoardModel& board, const BoardTiming& timing) {
    board.ForEach<SPI>([&](SPI& spi) {
        spi.SetBitTime(timing.spiBit);
        // The pointer cast gives null for a chip of another type or an empty select, so a master
        // with an analog front end gets the bit time alone.
        if (auto* lmk = dynamic_cast<LMK04821*>(spi.Slave(CHIP_SELECT))) {
            lmk->SetLockTimes(timing.lmkPll1Lock, timing.lmkPll2Lock);
        }
        if (auto* port = dynamic_cast<TxFpgaConfigPort*>(spi.Slave(CHIP_SELECT))) {
            port->SetTimes(timing.txFpgaErase, timing.txFpgaPageProgram);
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
    // The Sequencer constructor looks up its cores on the board, so it can be built only after
    // InstallCores. Its tick is read each time a trigger is scheduled: a time field of 9 means ten
    // ticks until the next trigger.
    board.SequencerModel().SetTick(timing.sequencerTick);
    board.ForEach<EpcqController>([&](EpcqController& epcq) {
        // The durations belong to the flash, so they are set through the controller, and
        // EpcqMemory needs no step of its own.
        epcq.Flash().SetTimes(timing.epcqStatusWrite, timing.epcqSectorErase);
    });
}

}  // namespace sim
