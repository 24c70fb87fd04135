/*
 * Keeps a table of devices by channel and address, plus the control byte that says which channels
 * are connected. The upstream bus reaches the multiplexer directly to set that byte, and reaches
 * the devices through Downstream objects made by Port. A Downstream reads the control byte at each
 * START, collects the devices then connected, and passes the rest of the transfer to them. It
 * holds its own mutex throughout but the multiplexer's only during lookups, so downstream devices
 * are called without the latter.
 */
#include "sim/board/i2c/I2CMux.h"

#include <stdexcept>
#include <utility>

namespace sim {

namespace {

constexpr uint8_t CONTROL_CHANNELS = 0x0F;  // one bit per channel
constexpr uint8_t FLOATING = 0xFF;          // nobody pulls SDA low

}  // namespace

// The devices at one address behind the channels that were connected when a transfer started. A
// transfer keeps its devices until it ends, as the multiplexer only switches between transfers.
class I2CMux::Downstream : public I2CSlave {
public:
    Downstream(std::shared_ptr<I2CMux> mux, uint8_t address)
        : mux_(std::move(mux)), address_(address) {}

    bool Start(bool read) override {
        std::lock_guard lock(mutex_);
        const uint8_t control = mux_->Control();
        bool ack = false;
        for (uint32_t c = 0; c < CHANNELS; ++c) {
            // Control 0x05 selects channels 0 and 2. The lookup happens at each START, so a device
            // attached after Port was called is found too.
            taking_[c] = (control >> c & 1) ? mux_->Device(c, address_).get() : nullptr;
            if (taking_[c] != nullptr && taking_[c]->Start(read)) ack = true;
        }
        return ack;
    }
    bool Write(uint8_t byte) override {
        std::lock_guard lock(mutex_);
        bool ack = false;
        for (I2CSlave* device : taking_) {
            // The loop goes on after the first acknowledge, because each connected device must
            // receive the byte.
            if (device != nullptr && device->Write(byte)) ack = true;
        }
        return ack;
    }
    uint8_t Read() override {
        std::lock_guard lock(mutex_);
        uint8_t byte = FLOATING;
        for (I2CSlave* device : taking_) {
            // A 0 from one device wins over a 1 from another: 0xF0 and 0x3C read as 0x30. With no
            // device the byte stays 0xFF.
            if (device != nullptr) byte &= device->Read();
        }
        return byte;
    }
    void Stop() override {
        std::lock_guard lock(mutex_);
        // A reference to the pointer, so that the assignment below clears the array entry itself.
        for (I2CSlave*& device : taking_) {
            if (device != nullptr) device->Stop();
            device = nullptr;
        }
    }

private:
    // Shared ownership keeps the multiplexer alive for as long as a port to it exists.
    const std::shared_ptr<I2CMux> mux_;
    const uint8_t address_;
    std::mutex mutex_;
    std::array<I2CSlave*, CHANNELS> taking_{};
};

I2CMux::I2CMux() = default;

bool I2CMux::Start(bool) {
    return true;
}

bool I2CMux::Write(uint8_t byte) {
    std::lock_guard lock(mutex_);
    // Takes effect at once, and the last byte of a longer write wins.
    control_ = byte & CONTROL_CHANNELS;
    return true;
}

uint8_t I2CMux::Read() {
    // Control takes the mutex, which is not recursive, so it must not be locked here as well.
    return Control();
}

void I2CMux::Stop() {}

uint8_t I2CMux::Control() const {
    std::lock_guard lock(mutex_);
    return control_;
}

void I2CMux::Attach(uint32_t channel, uint8_t address, std::shared_ptr<I2CSlave> device) {
    if (channel >= CHANNELS || address >= ADDRESSES) {
        throw std::out_of_range("sim: the multiplexer has channels 0..3 and addresses 0..127");
    }
    std::lock_guard lock(mutex_);
    devices_[channel][address] = std::move(device);
}

std::shared_ptr<I2CSlave> I2CMux::Device(uint32_t channel, uint8_t address) const {
    if (channel >= CHANNELS || address >= ADDRESSES) {
        throw std::out_of_range("sim: the multiplexer has channels 0..3 and addresses 0..127");
    }
    std::lock_guard lock(mutex_);
    return devices_[channel][address];
}

std::shared_ptr<I2CSlave> I2CMux::Port(uint8_t address) {
    return std::make_shared<Downstream>(shared_from_this(), address);
}

}  // namespace sim
