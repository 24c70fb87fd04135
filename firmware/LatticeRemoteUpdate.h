#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "OstrelExport.h"
#include "firmware/SspiPort.h"
#include "pcie/RegisterBlock.h"

namespace kaldo {

// Programs one TX FPGA through its slave SPI configuration port, which the main FPGA gives the
// host as an SPI master core of 8-bit words: the FPGA on slave 0, slave 1 free for clocking with
// the FPGA not selected. The programming job comes as an algorithm file and a data file of the
// slave SPI embedded format; the engine that runs them is shared by every instance of the
// process, so updates run one at a time (a second one waits for the first).
class LatticeRemoteUpdate : private sspi::SspiPort {
public:
    class OSTREL_EXPORT LatticeRemoteUpdateException : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Values of State().
    static constexpr int32_t RUNNING = 0;
    static constexpr int32_t SUCCEEDED = 1;
    static constexpr int32_t FAILED = 2;
    static constexpr int32_t NEVER_RUN = -1;

    LatticeRemoteUpdate(PCIDeviceBase* device, unsigned bar, uint64_t offset,
                        std::chrono::milliseconds timeLimit);
    LatticeRemoteUpdate(const LatticeRemoteUpdate&) = delete;
    LatticeRemoteUpdate& operator=(const LatticeRemoteUpdate&) = delete;

    // Programs the FPGA: 0 on success, -1 on failure. SPI time-outs are exceptions; they leave
    // the state FAILED too.
    int32_t Update(const char* seaFilename, const char* sedFilename);

    // Percent of the files' bytes read; 0 before any update.
    float Progress() const;
    int32_t State() const { return state.load(); }
    // The programming engine's result of the last update (kaldo::sspi, 0 for success), which
    // Update folds into -1.
    int32_t EngineResult() const { return engineResult.load(); }

    // The port's transport: whole bytes only (an exception for any other bit count).
    void Transmit(const uint8_t* bytes, uint64_t bitCount);
    void Receive(uint8_t* bytes, uint64_t bitCount);

private:
    void StartTransaction() override;
    void EndTransaction() override;
    void Transmit(std::span<const uint8_t> bytes) override;
    void Receive(std::span<uint8_t> bytes) override;
    void Clock() override;
    void Sleep(uint64_t milliseconds) override;

    void Transfer(uint32_t slave, std::span<const uint8_t> tx, std::span<uint8_t> rx);
    void WaitFor(uint32_t mask, uint32_t value) const;

    RegisterBlock window;
    std::chrono::milliseconds timeLimit;
    std::atomic<uint64_t> processed{0};
    std::atomic<uint64_t> total{INT64_MAX};
    std::atomic<int32_t> state{NEVER_RUN};
    std::atomic<int32_t> engineResult{0};
};

}  // namespace kaldo
