/*
 * Plays an I2C master for drivers under test: each call is packed into a transaction, handed to
 * the device attached at its address, completed with the reply and appended to the log. A call to
 * an absent device is logged before BusError is thrown, but a call whose device throws is not
 * logged. The mutex covers the device table and the log and is not held while a device runs, so a
 * device may itself use the master.
 */
#include "FakeI2CMaster.h"

#include <fmt/format.h>

namespace fake {

void PrintTo(const Transaction& t, std::ostream* out) {
    // Indexed by Transaction::Kind, so the order must match the enum.
    static const char* kinds[] = {"W", "R", "WR"};
    *out << kinds[t.kind] << fmt::format("(0x{:02x}", t.address);
    for (uint8_t b : t.written) *out << fmt::format(" {:02x}", b);
    if (!t.read.empty()) *out << " ->";
    for (uint8_t b : t.read) *out << fmt::format(" {:02x}", b);
    *out << ")";
}

Transaction W(uint8_t address, std::vector<uint8_t> bytes) {
    return {Transaction::WRITE, address, std::move(bytes), {}};
}

Transaction R(uint8_t address, std::vector<uint8_t> bytes) {
    return {Transaction::READ, address, {}, std::move(bytes)};
}

Transaction WR(uint8_t address, std::vector<uint8_t> written, std::vector<uint8_t> read) {
    return {Transaction::WRITE_READ, address, std::move(written), std::move(read)};
}

void FakeI2CMaster::Attach(uint8_t address, Device* device) {
    std::lock_guard<std::mutex> lock(mutex);
    devices[address] = device;
}

Device* FakeI2CMaster::Find(uint8_t address, Transaction transaction) {
    Device* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the low seven bits choose the device, while the log keeps the address as given.
        // Attach() does not mask, so devices must be attached at plain 7-bit addresses.
        auto found = devices.find(address & 0x7F);
        if (found != devices.end()) device = found->second;
    }
    if (device == nullptr) {
        Record(std::move(transaction));
        throw BusError(fmt::format("NACK from 0x{:02x}", address));
    }
    return device;
}

void FakeI2CMaster::Record(Transaction transaction) {
    // Stamped once the device has answered, so the time marks the end of the transaction.
    transaction.time = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(std::move(transaction));
}

void FakeI2CMaster::Write(uint8_t address, const uint8_t* data, size_t size) {
    Transaction t{Transaction::WRITE, address, {data, data + size}, {}};
    Find(address, t)->Write(t.written);
    Record(std::move(t));
}

void FakeI2CMaster::Read(uint8_t address, uint8_t* data, size_t size) {
    Transaction t{Transaction::READ, address, {}, {}};
    t.read = Find(address, t)->Read(size);
    // The caller's buffer holds exactly `size` bytes: a shorter reply is padded with zeros and a
    // longer one is cut.
    t.read.resize(size);
    std::copy(t.read.begin(), t.read.end(), data);
    Record(std::move(t));
}

void FakeI2CMaster::WriteRead(uint8_t address, const uint8_t* writeData, size_t writeSize,
                              uint8_t* readData, size_t readSize) {
    Transaction t{Transaction::WRITE_READ, address, {writeData, writeData + writeSize}, {}};
    t.read = Find(address, t)->WriteRead(t.written, readSize);
    t.read.resize(readSize);
    std::copy(t.read.begin(), t.read.end(), readData);
    Record(std::move(t));
}

std::vector<Transaction> FakeI2CMaster::Log() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

size_t FakeI2CMaster::Count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log.size();
}

void FakeI2CMaster::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

}  // namespace fake
