#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "II2CMaster.h"
#include "backplane/IAvalonMaster.h"

namespace backplane {

// The backplane FPGA bridges I2C to its Avalon-MM bus. Every Avalon access is one I2C transaction
// with the FPGA: the address goes first, most significant byte first (1 or 4 bytes, by the
// address type); a write follows it with the data word, least significant byte first; a read
// turns the bus round with a repeated START and returns the word least significant byte first.
template <typename AddressT>
class I2CAvalonMaster final : public IAvalonMaster<AddressT, uint32_t> {
  public:
    static constexpr uint8_t SLAVE_ADDRESS = 0x55;              // 7-bit I2C address of the FPGA
    static constexpr uint32_t CLOCK_FREQUENCY_HZ = 55'000'000;  // the backplane's Avalon clock

    explicit I2CAvalonMaster(II2CMaster* master) : master(master) {}

    void Write(AddressT address, uint32_t data) override {
        std::array<uint8_t, ADDRESS_BYTES + DATA_BYTES> bytes{};
        PutAddress(address, bytes.data());
        for (size_t i = 0; i < DATA_BYTES; ++i) {
            bytes[ADDRESS_BYTES + i] = static_cast<uint8_t>(data >> (8 * i));
        }
        master->Write(slaveAddress, bytes.data(), bytes.size());
    }

    uint32_t Read(AddressT address) override {
        std::array<uint8_t, ADDRESS_BYTES> request{};
        std::array<uint8_t, DATA_BYTES> reply{};
        PutAddress(address, request.data());
        master->WriteRead(slaveAddress, request.data(), request.size(), reply.data(), reply.size());
        uint32_t data = 0;
        for (size_t i = 0; i < DATA_BYTES; ++i) {
            data |= static_cast<uint32_t>(reply[i]) << (8 * i);
        }
        return data;
    }

    uint32_t GetClockFrequency() override { return CLOCK_FREQUENCY_HZ; }

  private:
    static constexpr size_t ADDRESS_BYTES = sizeof(AddressT);
    static constexpr size_t DATA_BYTES = sizeof(uint32_t);

    static void PutAddress(AddressT address, uint8_t* out) {
        for (size_t i = 0; i < ADDRESS_BYTES; ++i) {
            out[i] = static_cast<uint8_t>(address >> (8 * (ADDRESS_BYTES - 1 - i)));
        }
    }

    II2CMaster* master;
    uint8_t slaveAddress = SLAVE_ADDRESS;
};

}  // namespace backplane
