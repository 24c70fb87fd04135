#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "II2CMaster.h"

namespace fake {

// What the fake bus throws for an absent slave; drivers must let it through unchanged.
class BusError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One transaction as it went over the bus.
struct Transaction {
    enum Kind { WRITE, READ, WRITE_READ };
    Kind kind;
    uint8_t address;
    std::vector<uint8_t> written;
    std::vector<uint8_t> read;  // bytes the slave returned
    std::chrono::steady_clock::time_point time{};

    bool operator==(const Transaction& other) const {
        return kind == other.kind && address == other.address && written == other.written &&
               read == other.read;
    }
};

void PrintTo(const Transaction& transaction, std::ostream* out);

Transaction W(uint8_t address, std::vector<uint8_t> bytes);
Transaction R(uint8_t address, std::vector<uint8_t> bytes);
Transaction WR(uint8_t address, std::vector<uint8_t> written, std::vector<uint8_t> read);

// A slave device on the fake bus.
class Device {
  public:
    virtual ~Device() = default;
    virtual void Write(const std::vector<uint8_t>& bytes) = 0;
    virtual std::vector<uint8_t> Read(size_t size) = 0;
    // A write, a repeated START and a read in one transaction.
    virtual std::vector<uint8_t> WriteRead(const std::vector<uint8_t>& bytes, size_t size) {
        Write(bytes);
        return Read(size);
    }
};

// A scripted I2C master: routes each transaction to the device at its 7-bit address and records
// it. An address without a device NACKs with BusError.
class FakeI2CMaster final : public II2CMaster {
  public:
    void Attach(uint8_t address, Device* device);

    void Write(uint8_t address, const uint8_t* data, size_t size) override;
    void Read(uint8_t address, uint8_t* data, size_t size) override;
    void WriteRead(uint8_t address, const uint8_t* writeData, size_t writeSize, uint8_t* readData,
                   size_t readSize) override;

    std::vector<Transaction> Log() const;
    size_t Count() const;
    void ClearLog();

  private:
    Device* Find(uint8_t address, Transaction transaction);
    void Record(Transaction transaction);

    mutable std::mutex mutex;
    std::map<uint8_t, Device*> devices;
    std::vector<Transaction> log;
};

}  // namespace fake
