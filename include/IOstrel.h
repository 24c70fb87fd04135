#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "OstrelExport.h"

// Codes of the analog front ends' receive-chain settings. The module passes the code on to the
// chips as a number; wider values are masked to the chip's field.
enum class LPFCutoff : uint32_t {};  // 0..14: filter cutoff code; 15: filter bypass bit
enum class ActiveTerminationEnable : uint32_t { Disabled = 0, Enabled = 1 };
enum class ActiveTermination : uint32_t {};  // 0..3: termination code
enum class LNAGain : uint32_t {};            // 0..3: LNA gain code
enum class DTGCEnable : uint32_t { Disabled = 0, Enabled = 1 };
enum class DTGCAttenuation : uint32_t {};  // 0..7: digital TGC attenuation code

// The module board driver. The slot order of the operations is part of the contract with hosts.
class OSTREL_EXPORT IOstrel {
public:
    using Callback = std::function<void()>;

    virtual ~IOstrel() = default;

    // Board identity and health.
    virtual uint32_t GetID() = 0;
    virtual uint32_t GetFirmwareVersion() = 0;
    virtual uint32_t GetTxFirmwareVersion() = 0;
    virtual float GetFpgaTemperature() = 0;

    // Power sequencer monitor.
    virtual void ClearUCDFaults() = 0;
    virtual uint16_t GetUCDStatusWord() = 0;
    virtual uint8_t GetUCDStatusByte() = 0;
    virtual float GetUCDTemperature1() = 0;
    virtual float GetUCDTemperature2() = 0;
    virtual float GetUCDVoltage(uint8_t rail) = 0;
    virtual float GetUCDCurrent(uint8_t rail) = 0;
    virtual uint8_t GetUCDVoltageStatus(uint8_t rail) = 0;
    virtual uint8_t GetUCDCurrentStatus(uint8_t rail) = 0;
    virtual uint8_t GetUCDCmlStatus(uint8_t rail) = 0;
    virtual std::vector<uint8_t> GetUCDRailBlockF3(uint8_t rail) = 0;
    virtual std::vector<uint8_t> GetUCDBlockD7() = 0;
    virtual std::vector<uint8_t> GetUCDBlockB5() = 0;
    virtual void ClearUCDBlockB5() = 0;
    virtual std::vector<uint8_t> GetUCDBlockEA() = 0;
    virtual void ClearUCDBlockEA() = 0;
    virtual bool GetUCDFlagEA() = 0;

    // Bring-up.
    virtual bool IsPowereddown() = 0;
    virtual void Initialize(int32_t step) = 0;
    virtual void Synchronize() = 0;

    // Receive and transfer scheduling.
    virtual void ScheduleReceive(size_t firing, size_t address, size_t length, uint32_t start,
                                 uint32_t decimation, size_t rxMapId, const Callback& callback) = 0;
    virtual void ClearScheduledReceive() = 0;
    virtual void TransferRXBufferToHost(uint8_t* dstAddress, size_t length, size_t srcAddress,
                                        bool isGpu) = 0;
    virtual void ReleaseHostBuffer(uint8_t* dstAddress, size_t length, size_t srcAddress) = 0;
    virtual void ScheduleTransferRXBufferToHost(size_t firing, size_t idx,
                                                const Callback& callback) = 0;
    virtual void PrepareTransferRXBufferToHost(size_t idx, uint8_t* dstAddress, size_t length,
                                               size_t srcAddress, bool isGpu) = 0;
    virtual void PrepareHostBuffer(uint8_t* dstAddress, size_t length, size_t srcAddress,
                                   bool isGpu) = 0;
    virtual void MarkEntriesAsReadyForReceive(uint16_t startEntry, uint16_t stopEntry) = 0;
    virtual void MarkEntriesAsReadyForTransfer(uint16_t startEntry, uint16_t stopEntry) = 0;
    virtual void RegisterReceiveOverflowCallback(const Callback& callback) = 0;
    virtual void RegisterTransferOverflowCallback(const Callback& callback) = 0;
    virtual void EnableWaitOnReceiveOverflow() = 0;
    virtual void EnableWaitOnTransferOverflow() = 0;
    virtual void SyncReceive() = 0;
    virtual void SyncTransfer() = 0;

    // Analog front end settings.
    virtual void SetPGAGain(uint32_t gain) = 0;
    virtual void SetLPFCutoff(LPFCutoff cutoff) = 0;
    virtual void SetActiveTermination(ActiveTerminationEnable endis, ActiveTermination term) = 0;
    virtual void SetLNAGain(LNAGain gain) = 0;
    virtual void SetDTGC(DTGCEnable endis, DTGCAttenuation att) = 0;

    // Transmit.
    virtual void InitializeTX() = 0;
    virtual void SetNumberOfFirings(uint16_t nFirings) = 0;
    virtual float SetTxDelay(uint8_t channel, float value, uint16_t firing) = 0;
    virtual float SetTxFreqency(float frequency, uint16_t firing) = 0;
    virtual uint8_t SetTxHalfPeriods(uint8_t nop, uint16_t firing) = 0;
    virtual void SetTxInvert(uint8_t onoff, uint16_t firing) = 0;
    virtual void SetTxCw(uint8_t onoff, uint16_t firing) = 0;

    // Apertures, channel maps and receive timing.
    virtual void SetRxAperture(const std::bitset<128>& aperture, uint16_t firing) = 0;
    virtual void SetRxAperture(uint8_t origin, uint8_t size, uint16_t firing) = 0;
    virtual void SetTxAperture(const std::bitset<128>& aperture, uint16_t firing) = 0;
    virtual void SetTxAperture(uint8_t origin, uint8_t size, uint16_t firing) = 0;
    virtual void SetActiveChannelGroup(const std::bitset<16>& group, uint16_t firing) = 0;
    virtual void SetRxTime(float time, uint16_t firing) = 0;
    virtual void SetRxDelay(float delay, uint16_t firing) = 0;
    virtual void EnableTransmit() = 0;
    virtual void SetRxChannelMapping(const std::vector<uint8_t>& mapping, uint16_t rxMapId) = 0;
    virtual void SetTxChannelMapping(uint8_t srcChannel, uint8_t dstChannel) = 0;

    // Time-gain compensation.
    virtual void TGCEnable() = 0;
    virtual void TGCDisable() = 0;
    virtual void TGCSetSamples(const std::vector<float>& samples, int32_t unused) = 0;

    // Sequencer and triggers.
    virtual void EnableSequencer(uint8_t flag) = 0;
    virtual void TriggerStart() = 0;
    virtual void TriggerStop() = 0;
    virtual void TriggerSync() = 0;
    virtual void SetNTriggers(uint16_t n) = 0;
    virtual void SetTrigger(uint32_t timeToNextTrigger, bool syncReq, uint16_t idx,
                            bool syncMode) = 0;

    // Firmware updates.
    virtual void UpdateFirmware(const char* filename) = 0;
    virtual float GetUpdateFirmwareProgress() = 0;
    virtual const char* GetUpdateFirmwareStatus() = 0;
    virtual int32_t UpdateTxFirmware(const char* seaFilename, const char* sedFilename) = 0;
    virtual float GetUpdateTxFirmwareProgress() = 0;
    virtual const char* GetUpdateTxFirmwareStatus() = 0;

    // Software strobes and test patterns.
    virtual void SWTrigger() = 0;
    virtual void SWNextTX() = 0;
    virtual void EnableTestPatterns() = 0;
    virtual void DisableTestPatterns() = 0;
    virtual void SyncTestPatterns() = 0;

    // Interrupts and DMA buffers.
    virtual void ResetCallbacks() = 0;
    virtual void LockDMABuffer(uint8_t* address, size_t length, bool isGpu) = 0;
    virtual void ReleaseDMABuffer(uint8_t* address) = 0;
    virtual bool WaitForPendingTransfers() = 0;

    virtual void CheckFirmwareVersion() = 0;
    virtual void SetTxFrequencyRange(int32_t range) = 0;
    virtual int32_t GetTxFrequencyRange() = 0;
    virtual void DisableInterrupts() = 0;
    virtual void EnableInterrupts() = 0;
};
