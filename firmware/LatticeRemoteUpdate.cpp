/*
 * Carries the bytes of an SSPI programming job over a memory-mapped SPI master and turns the
 * engine's result into a state that other threads can poll. Update hands this object to the shared
 * engine as its port, and the engine calls back to open a frame, send, receive, clock and sleep.
 * Bytes in either direction go through Transfer, which exchanges them one at a time by polling the
 * status register.
 */
#include "firmware/LatticeRemoteUpdate.h"

#include <array>
#include <mutex>
#include <thread>

#include "OstrelExceptions.h"
#include "firmware/SspiEngine.h"
#include "firmware/SspiResult.h"
#include "frontend/SPIRegisters.h"
#include "pcie/Poll.h"

namespace kaldo {

using namespace spi;

namespace {

constexpr uint32_t FPGA_SLAVE = 0;
constexpr uint32_t CLOCK_SLAVE = 1;  // clocks reach the bus with the FPGA not selected
constexpr uint8_t IDLE_BYTE = 0xFF;
constexpr std::chrono::microseconds POLL_INTERVAL{1};

// The one engine of the process and the lock that gives it to one update at a time.
struct SharedEngine {
    std::mutex mutex;
    sspi::SspiEngine engine;
};

SharedEngine& Shared() {
    static SharedEngine shared;
    return shared;
}

}  // namespace

LatticeRemoteUpdate::LatticeRemoteUpdate(PCIDeviceBase* device, unsigned bar, uint64_t offset,
                                         std::chrono::milliseconds timeLimit)
    : window(device, bar, offset), timeLimit(timeLimit) {}

// A failed update, SPI time-outs included, leaves the state FAILED and chip select released, so
// that a status poller sees the failure and the next update's first command starts a new frame.
int32_t LatticeRemoteUpdate::Update(const char* seaFilename, const char* sedFilename) {
    // Set before the lock is taken, so an update still waiting for another one already reports
    // RUNNING.
    state = RUNNING;
    SharedEngine& shared = Shared();
    std::lock_guard lock(shared.mutex);
    int result = sspi::ALGORITHM_NOT_OPENED;
    try {
        result = shared.engine.Run(seaFilename, sedFilename, *this, processed, total);
        engineResult = result;
    } catch (...) {
        state = FAILED;
        EndTransaction();
        throw;
    }
    if (result == sspi::OK) {
        state = SUCCEEDED;
        return 0;
    }
    EndTransaction();
    state = FAILED;
    return -1;
}

float LatticeRemoteUpdate::Progress() const {
    // The initial total of INT64_MAX makes this 0 before any update. The value can drop during a
    // run, because the data file's size joins total after part of the algorithm has been read.
    return static_cast<float>(processed.load()) * 100.0f / static_cast<float>(total.load());
}

void LatticeRemoteUpdate::StartTransaction() {
    // Holds chip select across separate Transfer calls, so a command and the data sent after it
    // stay in one frame.
    window.SetBits(CONTROL, CONTROL_SSO);
}

void LatticeRemoteUpdate::EndTransaction() {
    window.ClearBits(CONTROL, CONTROL_SSO);
}

void LatticeRemoteUpdate::Transmit(const uint8_t* bytes, uint64_t bitCount) {
    if (bitCount % 8 != 0) throw LatticeRemoteUpdateException("trCount % 8 != 0");
    Transfer(FPGA_SLAVE, {bytes, static_cast<size_t>(bitCount / 8)}, {});
}

void LatticeRemoteUpdate::Receive(uint8_t* bytes, uint64_t bitCount) {
    if (bitCount % 8 != 0) throw LatticeRemoteUpdateException("rcCount % 8 != 0");
    std::array<uint8_t, sspi::SspiEngine::CHUNK> idle;
    idle.fill(IDLE_BYTE);
    for (uint64_t done = 0; done < bitCount / 8;) {
        const size_t count = std::min<uint64_t>(idle.size(), bitCount / 8 - done);
        // SPI shifts a byte in only while one goes out, so idle bytes are sent to clock the answer
        // in.
        Transfer(FPGA_SLAVE, {idle.data(), count}, {bytes + done, count});
        done += count;
    }
}

void LatticeRemoteUpdate::Transmit(std::span<const uint8_t> bytes) {
    Transmit(bytes.data(), uint64_t{bytes.size()} * 8);
}

void LatticeRemoteUpdate::Receive(std::span<uint8_t> bytes) {
    Receive(bytes.data(), uint64_t{bytes.size()} * 8);
}

void LatticeRemoteUpdate::Clock() {
    const uint8_t idle = IDLE_BYTE;
    Transfer(CLOCK_SLAVE, {&idle, 1}, {});
}

void LatticeRemoteUpdate::Sleep(uint64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Bits in mask but not in value must be clear. The time limit applies to each wait, not to a whole
// transfer.
void LatticeRemoteUpdate::WaitFor(uint32_t mask, uint32_t value) const {
    PollUntil<SPIException>([&] { return (window.Read(STATUS) & mask) == value; }, timeLimit,
                            POLL_INTERVAL, "Timeout");
}

void LatticeRemoteUpdate::Transfer(uint32_t slave, std::span<const uint8_t> tx,
                                   std::span<uint8_t> rx) {
    window.Write(SLAVESELECT, 1u << slave);
    window.Read(RXDATA);  // drop a stale byte
    for (size_t i = 0; i < tx.size(); ++i) {
        // RRDY must be clear here, otherwise the wait after the write could accept an older byte
        // as the answer to this one.
        WaitFor(STATUS_TRDY | STATUS_RRDY | STATUS_TMT, STATUS_TRDY | STATUS_TMT);
        window.Write(TXDATA, tx[i]);
        WaitFor(STATUS_RRDY, STATUS_RRDY);
        const uint32_t byte = window.Read(RXDATA);
        if (i < rx.size()) rx[i] = static_cast<uint8_t>(byte);
    }
    // The last byte must have left the shifter before the caller changes the slave or releases
    // chip select.
    WaitFor(STATUS_TMT, STATUS_TMT);
}

}  // namespace kaldo
