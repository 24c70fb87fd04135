#include "module/Ostrel.h"

#include <Ostrel.h>

#include "OstrelExceptions.h"
#include "board/UCDRegisters.h"
#include "module/BoardMap.h"
#include "module/VersionCheck.h"
#include "pcie/Poll.h"

namespace velor {

using namespace kaldo;

namespace {

constexpr const char* EXPECTED_DRIVER_VERSION = "1450";
constexpr std::chrono::microseconds RESET_PULSE{1000};
constexpr std::chrono::seconds WATCHDOG_PERIOD{60};
constexpr std::chrono::milliseconds SPI_TIMEOUT{10000};
constexpr std::chrono::milliseconds RECALIBRATION_TIMEOUT{100};
constexpr std::chrono::milliseconds DISPATCHER_TIMEOUT{100};
constexpr std::chrono::milliseconds PCIE_DMA_TIMEOUT{1000};

}  // namespace

Ostrel::Ostrel(unsigned int id, std::shared_ptr<Logger> logger)
    : logger(std::move(logger)),
      device(board::VENDOR_ID, board::DEVICE_ID, id, this->logger),
      resetPio(&device, board::BAR, board::RESET_PIO, {board::RESET_MODULE, RESET_PULSE}),
      controlPio(&device, board::BAR, board::CONTROL_PIO),
      statusPio(&device, board::BAR, board::STATUS_PIO),
      temperatureSensor(&device, board::BAR, board::TEMPERATURE_SENSOR),
      i2c(&device, board::BAR, board::I2C),
      lmkSpi(&device, board::BAR, board::LMK_SPI, SPI_TIMEOUT),
      afeSpi{{{&device, board::BAR, board::AFE0_SPI, SPI_TIMEOUT},
              {&device, board::BAR, board::AFE1_SPI, SPI_TIMEOUT}}},
      ucd(ucd::ADDRESS, &i2c),
      powerdownWatchdog(&device, board::BAR, board::POWERDOWN_WATCHDOG, WATCHDOG_PERIOD),
      swTriggerPio(&device, board::BAR, board::SW_TRIGGER_PIO),
      lmk(&lmkSpi, &resetPio, &controlPio),
      afe{{{&afeSpi[0], &controlPio, 0}, {&afeSpi[1], &controlPio, 1}}},
      jesd{{{&device, board::BAR, board::JESD_0, 0}, {&device, board::BAR, board::JESD_1, 1}}},
      xcvrReconfig{{{&device, board::BAR, board::XCVR_RECONFIG_0, RECALIBRATION_TIMEOUT},
                    {&device, board::BAR, board::XCVR_RECONFIG_1, RECALIBRATION_TIMEOUT}}},
      rxDmaDispatcher(&device, board::BAR, board::RX_DMA_DISPATCHER, DISPATCHER_TIMEOUT,
                      this->logger),
      pcieDma(&device, board::DMA_BAR, board::PCIE_DMA, PCIE_DMA_TIMEOUT, this->logger),
      txSubsystem(&device, board::BAR, board::TX_FPGA_REGISTERS, board::TX_MANAGEMENT),
      tgc(&device, board::BAR, board::TGC_CONTROL, board::TGC_SAMPLES),
      sequencer(&device, board::BAR, board::SEQUENCER),
      systemId(&device, board::BAR, board::SYSTEM_ID),
      epcq(&device, board::BAR, board::EPCQ_CSR, board::EPCQ_MEMORY),
      txFpgaUpdate{{{&device, board::BAR, board::TX_FPGA_UPDATE_0, SPI_TIMEOUT},
                    {&device, board::BAR, board::TX_FPGA_UPDATE_1, SPI_TIMEOUT},
                    {&device, board::BAR, board::TX_FPGA_UPDATE_2, SPI_TIMEOUT},
                    {&device, board::BAR, board::TX_FPGA_UPDATE_3, SPI_TIMEOUT}}},
      rxStartRegister(&device, board::BAR, board::RX_START),
      rxDecimationRegister(&device, board::BAR, board::RX_DECIMATION),
      interruptSource(&device, board::BAR, board::IRQ_SOURCE) {
    CheckDriverVersion(EXPECTED_DRIVER_VERSION, device.GetDriverVersion());
    ResetCallbacks();
}

// The interrupt handler goes first: once the device's handler list is cleared no interrupt can
// reach the callback queues, which are destroyed right after. Then the board's DMA is brought to
// rest before the device unlocks the buffers it writes into.
Ostrel::~Ostrel() {
    try {
        device.ClearInterruptHandlers(0);
    } catch (const std::exception& e) {
        logger->log(FATAL, fmt::format("Failed to remove the interrupt handler: {}", e.what()));
    }
    DrainBeforeTeardown();
}

// With descriptor tables of this module in place the board may still be writing into host
// memory: the sequencer gets no further trigger, and the entry in progress and the engine's queue
// are waited for. A board that does not come to rest is reported; the device then closes anyway.
void Ostrel::DrainBeforeTeardown() {
    if (!pcieDma.HoldsTables()) return;
    try {
        sequencer.Disable();
        PollUntil<OstrelException>([this] { return TransfersSettled(); }, initTimeout,
                                   std::chrono::milliseconds(10),
                                   "the PCIe DMA engine did not finish its transfers");
    } catch (const std::exception& e) {
        logger->log(FATAL,
                    fmt::format("Failed to drain DMA before unlocking its buffers: {}", e.what()));
    }
}

void Ostrel::NotAvailable(const char* operation) const {
    throw OstrelException(fmt::format("'{}' is not available in this driver version.", operation));
}

// Runs on the device's interrupt thread: acknowledge the source, note it, serve its queue. A
// callback that throws must not take the interrupt thread down: its error is logged.
void Ostrel::HandleInterrupt() {
    const uint32_t source = interruptSource.Read(0);
    interruptSource.Write(0, 1);
    logger->log(TRACE, fmt::format("Interrupt: {}", source));
    if (source >= CallbackQueues::COUNT) return;
    try {
        callbackQueues.Serve(source);
    } catch (const std::exception& e) {
        logger->log(FATAL, fmt::format("Interrupt callback failed: {}", e.what()));
    } catch (...) {
        logger->log(FATAL, "Interrupt callback failed.");
    }
}

void Ostrel::ResetCallbacks() {
    Trace("Calling: 'ResetCallbacks'");
    device.ClearInterruptHandlers(0);
    callbackQueues.Clear();
    device.AddInterruptHandler(0, [this] { HandleInterrupt(); });
}

void Ostrel::DisableInterrupts() {
    Trace("Calling: 'DisableInterrupts'");
    device.DisableInterrupts();
}

void Ostrel::EnableInterrupts() {
    Trace("Calling: 'EnableInterrupts'");
    device.EnableInterrupts();
}

namespace {

// A host's null buffer with a size is refused before the bus is touched: the transfer would
// read or write through it.
void CheckBuffer(const void* data, size_t size, const char* message) {
    if (data == nullptr && size != 0) throw I2CException(message);
}

}  // namespace

void Ostrel::Write(uint8_t address, const uint8_t* data, size_t size) {
    CheckBuffer(data, size, "Null write data buffer");
    i2c.Write(address, {data, size});
}

void Ostrel::Read(uint8_t address, uint8_t* data, size_t size) {
    CheckBuffer(data, size, "Null read data buffer");
    i2c.Read(address, {data, size});
}

void Ostrel::WriteRead(uint8_t address, const uint8_t* writeData, size_t writeSize,
                       uint8_t* readData, size_t readSize) {
    CheckBuffer(writeData, writeSize, "Null write data buffer");
    CheckBuffer(readData, readSize, "Null read data buffer");
    i2c.WriteRead(address, {writeData, writeSize}, {readData, readSize});
}

}  // namespace velor

IOstrel* GetOstrel(unsigned int id) {
    return GetOstrel(id, std::make_shared<velor::LoggerImpl>());
}

IOstrel* GetOstrel(unsigned int id, std::shared_ptr<velor::Logger> logger) {
    if (!logger) throw velor::OstrelException("GetOstrel needs a logger.");
    return new velor::Ostrel(id, std::move(logger));
}
