/*
 * Puts a whole board behind the host interface IOstrel and its I2C bus behind II2CMaster. Host
 * calls go down through components that reach the hardware over one shared PCIDevice, and some
 * components, such as the SPI ports, carry others. Interrupts come up the other way: the device
 * calls HandleInterrupt, which hands the source number to the callback queues. Since components
 * hold pointers to each other, the order of the members below is part of the design.
 */
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

#include "II2CMaster.h"
#include "IOstrel.h"
#include "Logger.h"
#include "board/I2C.h"
#include "board/UCD.h"
#include "datapath/CallbackQueues.h"
#include "datapath/MSGDMA.h"
#include "datapath/PCIDMA.h"
#include "firmware/EpcqController.h"
#include "firmware/LatticeRemoteUpdate.h"
#include "frontend/AFE58JD18.h"
#include "frontend/LMK04821.h"
#include "frontend/PIO.h"
#include "frontend/SPI.h"
#include "frontend/TGCControl.h"
#include "logging/Trace.h"
#include "module/JESD204B.h"
#include "module/PowerdownWatchdog.h"
#include "module/TransceiverReconfig.h"
#include "pcie/PCIDevice.h"
#include "pcie/RegisterBlock.h"
#include "transmit/Sequencer.h"
#include "transmit/TXSubsystem.h"

namespace velor {

// Driver of one front-end module board. Owns the board's PCIe device and one component per
// register window of the FPGA, built in declaration order and torn down in reverse.
class Ostrel : public IOstrel, public II2CMaster {
public:
    // The logger must not be null; GetOstrel refuses a null one beforehand. The driver version is
    // checked before the interrupt handler is installed. If the constructor throws, ~Ostrel does
    // not run and only the members built so far are destroyed.
    Ostrel(unsigned int id, std::shared_ptr<Logger> logger);
    // Its steps run in the body, while the members still exist. Errors derived from std::exception
    // are logged there, because one that escapes a destructor ends the process.
    ~Ostrel() override;
    // A copied component would still point into the first object, as lmk does to lmkSpi. Deleting
    // the copy also rules out moving.
    Ostrel(const Ostrel&) = delete;
    Ostrel& operator=(const Ostrel&) = delete;

    // Board identity and health.
    uint32_t GetID() override;
    uint32_t GetFirmwareVersion() override;
    uint32_t GetTxFirmwareVersion() override;
    float GetFpgaTemperature() override;

    // Power sequencer monitor.
    void ClearUCDFaults() override;
    uint16_t GetUCDStatusWord() override;
    uint8_t GetUCDStatusByte() override;
    float GetUCDTemperature1() override;
    float GetUCDTemperature2() override;
    float GetUCDVoltage(uint8_t rail) override;
    float GetUCDCurrent(uint8_t rail) override;
    uint8_t GetUCDVoltageStatus(uint8_t rail) override;
    uint8_t GetUCDCurrentStatus(uint8_t rail) override;
    uint8_t GetUCDCmlStatus(uint8_t rail) override;
    std::vector<uint8_t> GetUCDRailBlockF3(uint8_t rail) override;
    std::vector<uint8_t> GetUCDBlockD7() override;
    std::vector<uint8_t> GetUCDBlockB5() override;
    void ClearUCDBlockB5() override;
    std::vector<uint8_t> GetUCDBlockEA() override;
    void ClearUCDBlockEA() override;
    bool GetUCDFlagEA() override;

    // Bring-up.
    bool IsPowereddown() override;
    void Initialize(int32_t step) override;
    void Synchronize() override;

    // Receive and transfer scheduling.
    void ScheduleReceive(size_t firing, size_t address, size_t length, uint32_t start,
                         uint32_t decimation, size_t rxMapId, const Callback& callback) override;
    void ClearScheduledReceive() override;
    void TransferRXBufferToHost(uint8_t* dstAddress, size_t length, size_t srcAddress,
                                bool isGpu) override;
    void ReleaseHostBuffer(uint8_t* dstAddress, size_t length, size_t srcAddress) override;
    void ScheduleTransferRXBufferToHost(size_t firing, size_t idx,
                                        const Callback& callback) override;
    void PrepareTransferRXBufferToHost(size_t idx, uint8_t* dstAddress, size_t length,
                                       size_t srcAddress, bool isGpu) override;
    void PrepareHostBuffer(uint8_t* dstAddress, size_t length, size_t srcAddress,
                           bool isGpu) override;
    void MarkEntriesAsReadyForReceive(uint16_t startEntry, uint16_t stopEntry) override;
    void MarkEntriesAsReadyForTransfer(uint16_t startEntry, uint16_t stopEntry) override;
    void RegisterReceiveOverflowCallback(const Callback& callback) override;
    void RegisterTransferOverflowCallback(const Callback& callback) override;
    void EnableWaitOnReceiveOverflow() override;
    void EnableWaitOnTransferOverflow() override;
    void SyncReceive() override;
    void SyncTransfer() override;

    // Analog front end settings.
    void SetPGAGain(uint32_t gain) override;
    void SetLPFCutoff(LPFCutoff cutoff) override;
    void SetActiveTermination(ActiveTerminationEnable endis, ActiveTermination term) override;
    void SetLNAGain(LNAGain gain) override;
    void SetDTGC(DTGCEnable endis, DTGCAttenuation att) override;

    // Transmit.
    void InitializeTX() override;
    void SetNumberOfFirings(uint16_t nFirings) override;
    float SetTxDelay(uint8_t channel, float value, uint16_t firing) override;
    float SetTxFreqency(float frequency, uint16_t firing) override;
    uint8_t SetTxHalfPeriods(uint8_t nop, uint16_t firing) override;
    void SetTxInvert(uint8_t onoff, uint16_t firing) override;
    void SetTxCw(uint8_t onoff, uint16_t firing) override;

    // Apertures, channel maps and receive timing.
    void SetRxAperture(const std::bitset<128>& aperture, uint16_t firing) override;
    void SetRxAperture(uint8_t origin, uint8_t size, uint16_t firing) override;
    void SetTxAperture(const std::bitset<128>& aperture, uint16_t firing) override;
    void SetTxAperture(uint8_t origin, uint8_t size, uint16_t firing) override;
    void SetActiveChannelGroup(const std::bitset<16>& group, uint16_t firing) override;
    void SetRxTime(float time, uint16_t firing) override;
    void SetRxDelay(float delay, uint16_t firing) override;
    void EnableTransmit() override;
    void SetRxChannelMapping(const std::vector<uint8_t>& mapping, uint16_t rxMapId) override;
    void SetTxChannelMapping(uint8_t srcChannel, uint8_t dstChannel) override;

    // Time-gain compensation.
    void TGCEnable() override;
    void TGCDisable() override;
    void TGCSetSamples(const std::vector<float>& samples, int32_t unused) override;

    // Sequencer and triggers.
    void EnableSequencer(uint8_t flag) override;
    void TriggerStart() override;
    void TriggerStop() override;
    void TriggerSync() override;
    void SetNTriggers(uint16_t n) override;
    void SetTrigger(uint32_t timeToNextTrigger, bool syncReq, uint16_t idx, bool syncMode) override;

    // Firmware updates.
    void UpdateFirmware(const char* filename) override;
    float GetUpdateFirmwareProgress() override;
    const char* GetUpdateFirmwareStatus() override;
    int32_t UpdateTxFirmware(const char* seaFilename, const char* sedFilename) override;
    float GetUpdateTxFirmwareProgress() override;
    const char* GetUpdateTxFirmwareStatus() override;

    // Software strobes and test patterns.
    void SWTrigger() override;
    void SWNextTX() override;
    void EnableTestPatterns() override;
    void DisableTestPatterns() override;
    void SyncTestPatterns() override;

    // Interrupts and DMA buffers.
    void ResetCallbacks() override;
    void LockDMABuffer(uint8_t* address, size_t length, bool isGpu) override;
    void ReleaseDMABuffer(uint8_t* address) override;
    bool WaitForPendingTransfers() override;

    void CheckFirmwareVersion() override;
    void SetTxFrequencyRange(int32_t range) override;
    int32_t GetTxFrequencyRange() override;
    void DisableInterrupts() override;
    void EnableInterrupts() override;

    // Null data with a nonzero size throws I2CException before the bus is used; null with size 0
    // is passed on.
    void Write(uint8_t address, const uint8_t* data, size_t size) override;
    void Read(uint8_t address, uint8_t* data, size_t size) override;
    // Both buffers are checked up front, so a null read buffer is refused before anything is
    // written.
    void WriteRead(uint8_t address, const uint8_t* writeData, size_t writeSize, uint8_t* readData,
                   size_t readSize) override;

private:
    // Inside the class this name hides the free function velor::Trace, so the body has to qualify
    // its call.
    template <class... Args>
    void Trace(fmt::format_string<Args...> format, Args&&... args);
    // A source number of CallbackQueues::COUNT or above is still acknowledged and traced, but no
    // queue is served for it.
    void HandleInterrupt();
    void ResetDispatcher();
    // Polled every 10 ms while the destructor waits for the DMA to finish.
    bool TransfersSettled() const;
    void DisarmPrograms(const std::vector<kaldo::PCIDMA::Key>& keys);
    // Returns at once when pcieDma holds no tables. Otherwise the sequencer is disabled first, as
    // new triggers could keep the transfers from ever settling.
    void DrainBeforeTeardown();
    std::bitset<128> Remap(const std::bitset<128>& logical) const;
    void CheckMainFirmware();
    void CheckTxFirmware();
    void LogTxFailure(int32_t index, int32_t engineResult);
    void Powerup();
    bool InitializeClocks();
    void InitializeSysref();
    bool InitializeDDR4();
    void InitializeRX();
    void WaitForStatus(uint32_t bits, const char* message);
    // Marked noreturn so that a method with a return value can end in this call.
    [[noreturn]] void NotAvailable(const char* operation) const;

    // Declared first because the device and both DMA components receive it during construction.
    // They take this->logger, as the constructor's parameter of the same name has been moved from
    // by then.
    std::shared_ptr<Logger> logger;
    // The components below keep its address, so it must be built before them and destroyed after
    // them.
    kaldo::PCIDevice device;
    // Follows the device directly, so that the module reset is set up ahead of the other register
    // windows.
    kaldo::PIO resetPio;
    // Shared by the clock chip and both analog front ends, each of which holds a pointer to it.
    kaldo::PIO controlPio;
    kaldo::PIO statusPio;
    kaldo::RegisterBlock temperatureSensor;
    // One bus for two users: the power monitor ucd and the host's own Write, Read and WriteRead
    // calls.
    kaldo::I2C i2c;
    kaldo::SPI lmkSpi;
    // Index 0 is the window at 0x2160 and index 1 the one at 0x2040, so addresses do not rise with
    // the index.
    std::array<kaldo::SPI, 2> afeSpi;
    kaldo::UCD ucd;
    kaldo::PowerdownWatchdog powerdownWatchdog;
    kaldo::PIO swTriggerPio;
    kaldo::LMK04821 lmk;
    // Element i talks through afeSpi[i], which therefore has to be declared earlier.
    std::array<kaldo::AFE58JD18, 2> afe;
    // The index given to each receiver selects its lane controls: three for element 0, one for
    // element 1.
    std::array<kaldo::JESD204B, 2> jesd;
    std::array<kaldo::TransceiverReconfig, 2> xcvrReconfig;
    kaldo::MSGDMA rxDmaDispatcher;
    // The only component on DMA_BAR; the others use BAR.
    kaldo::PCIDMA pcieDma;
    kaldo::TXSubsystem txSubsystem;
    std::array<uint8_t, 128> txChannelMap{};
    kaldo::TGCControl tgc;
    kaldo::Sequencer sequencer;
    kaldo::RegisterBlock systemId;
    kaldo::EpcqController epcq;
    // Windows 1 and 3 are swapped in address order: index 1 is at 0x22C0, index 3 at 0x2280.
    std::array<kaldo::LatticeRemoteUpdate, 4> txFpgaUpdate;
    kaldo::RegisterBlock rxStartRegister;
    kaldo::RegisterBlock rxDecimationRegister;
    kaldo::RegisterBlock interruptSource;
    // GetTxFrequencyRange returns this field without a register access, so a new object reports 2.
    int32_t txFrequencyRange = 2;
    // Also bounds the wait at teardown: 1000 ms at 10 ms steps is about 100 polls.
    std::chrono::milliseconds initTimeout{1000};
    // Atomic, so one thread can read it while another writes it.
    std::atomic<int32_t> txUpdateIndex{0};
    // Declared last and so destroyed first, which is why the destructor must already have removed
    // the interrupt handler that uses it.
    kaldo::CallbackQueues callbackQueues;
};

template <class... Args>
void Ostrel::Trace(fmt::format_string<Args...> format, Args&&... args) {
    velor::Trace(*logger, format, std::forward<Args>(args)...);
}

}  // namespace velor
