/*
 * Simulates a backplane FPGA behind an I2C address. Each transfer is checked for length, decoded
 * into an Avalon address and a 32-bit value, routed by address to the I2C core, version, outputs,
 * flash or plain memory, and then logged. The core and the flash carry out an operation at once
 * and afterwards only pretend to be busy for a set number of status polls, so tests need no real
 * delays. The mutex guards the access log alone; the other state is changed without a lock.
 */
#include "FakeBackplane.h"

#include <fmt/format.h>

#include <algorithm>

#include "backplane/I2CRegisters.h"
#include "backplane/OnChipFlashRegisters.h"

namespace fake {

namespace i2c = backplane::i2c;
namespace flash = backplane::flash;

// The sectors must lie back to back and fill the data window, because erase and protection work
// from this table. The last one here starts at 0x4A000 and spans 66 * 4096 = 0x42000 bytes, which
// ends at 0x8C000, the window's size.
const BackplaneMap LIGHT_BACKPLANE{0x40,
                                   0x80,
                                   0x50,
                                   0x100000,
                                   0x8C000,
                                   {{0x4000, 0x0},
                                    {0x4000, 0x4000},
                                    {38 * 4096, 0x8000},
                                    {28 * 4096, 0x2E000},
                                    {66 * 4096, 0x4A000}}};
const BackplaneMap FULL_BACKPLANE{
    0x9150,  0x9100,
    0x8000,  0x200000,
    0x4A000, {{8 * 2048, 0x0}, {41 * 2048, 0x4000}, {29 * 2048, 0x18800}, {70 * 2048, 0x27000}}};

void PrintTo(const AvalonAccess& a, std::ostream* out) {
    *out << (a.write ? fmt::format("write(0x{:x}, 0x{:x})", a.address, a.value)
                     : fmt::format("read(0x{:x}) = 0x{:x}", a.address, a.value));
}

AvalonAccess AvalonWrite(uint32_t address, uint32_t value) {
    return {true, address, value};
}
// The value stays 0 and equality compares it too, so this equals a logged read only if that read
// returned 0.
AvalonAccess AvalonRead(uint32_t address) {
    return {false, address, 0};
}

// --- I2C core ---

void FakeI2CCore::AddSlave(uint8_t address, std::vector<uint8_t> replies) {
    // Adding the same address again replaces its queue, dropping replies not yet read.
    slaves[address] = std::deque<uint8_t>(replies.begin(), replies.end());
}

uint32_t FakeI2CCore::Read(uint32_t offset) {
    switch (offset) {
        case i2c::RX_DATA: {
            if (rx.empty()) return 0;
            const uint8_t byte = rx.front();
            rx.pop_front();
            return byte;
        }
        case i2c::STATUS:
            ++statusReads;
            if (busyForever) return i2c::STATUS_CORE_STATUS;
            // With busyPolls = 2, the two STATUS reads after a STOP report busy and the third
            // returns 0.
            if (busyLeft > 0) {
                --busyLeft;
                return i2c::STATUS_CORE_STATUS;
            }
            return 0;
        case i2c::TFR_CMD_FIFO_LVL:
            // Commands run as they are written and never queue up, so the level is whatever the
            // test sets.
            return commandLevel;
        case i2c::RX_DATA_FIFO_LVL:
            return static_cast<uint32_t>(rx.size());
        default:
            return registers[offset];
    }
}

void FakeI2CCore::Write(uint32_t offset, uint32_t value) {
    if (offset == i2c::TFR_CMD) {
        commands.push_back(value);
        Command(value);
    } else if (offset == i2c::ISR) {
        registers[offset] &= ~value;  // write 1 to clear
    } else {
        registers[offset] = value;
    }
}

void FakeI2CCore::Command(uint32_t command) {
    if (command & i2c::TFR_CMD_STA) {
        // The address sits just above the lowest bit of the command word.
        const uint8_t address = (command >> 1) & i2c::TFR_CMD_ADDRESS_MASK;
        const bool present = slaves.count(address) != 0;
        // A repeated START opens a new transfer as well; the data commands that follow append to
        // the latest one.
        transfers.push_back({address, (command & i2c::TFR_CMD_RW_D) != 0, !present, {}});
        // The bit stays set until the driver writes it back to ISR, so it survives later
        // successful transfers.
        if (!present) registers[i2c::ISR] |= i2c::ISR_NACK_DET;
    } else if (!transfers.empty()) {
        Transfer& transfer = transfers.back();
        if (transfer.read) {
            std::deque<uint8_t>& replies = slaves[transfer.address];
            // A slave that is absent or out of replies reads as 0xFF, like a bus line nobody pulls
            // low.
            uint8_t byte = 0xFF;
            if (!transfer.nacked && !replies.empty()) {
                byte = replies.front();
                replies.pop_front();
            }
            rx.push_back(byte);
            transfer.bytes.push_back(byte);
        } else {
            transfer.bytes.push_back(command & 0xFF);
        }
    }
    // Checked apart from the branches above, because one command can both move a byte and carry
    // the STOP.
    if (command & i2c::TFR_CMD_STO) busyLeft = busyPolls;
}

// --- on-chip flash ---

FakeOnChipFlash::FakeOnChipFlash(const BackplaneMap& map) : words(map.flashBytes / 4), map(map) {
    // Each word gets its own pattern, word 3 being 0x5A000003, so a read from the wrong index
    // shows up and no word looks erased.
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0x5A000000 + i;
}

uint32_t FakeOnChipFlash::ReadStatus() {
    ++statusReads;
    if (busyForever) return status | 1;
    if (busyLeft > 0) {
        --busyLeft;
        // Bit 0 means busy. The result of the operation is already visible beside it while the
        // polls count down.
        return status | 1;
    }
    return status;
}

void FakeOnChipFlash::Finish(uint32_t okBit) {
    status = okBit;
    busyLeft = busyPolls;
}

void FakeOnChipFlash::WriteControl(uint32_t value) {
    const uint32_t sector =
        (value & flash::CONTROL_SECTOR_ERASE) >> flash::CONTROL_SECTOR_ERASE_SHIFT;
    control = value;
    // The new protection bits are stored before this return, so a driver can change protection
    // without starting an erase.
    if (sector == 0 || sector > map.sectors.size()) return;
    // An erase starts; the field reads back as "no erase" afterwards.
    control |= flash::CONTROL_SECTOR_ERASE;
    erased.push_back(sector);
    // A refused erase is still listed in `erased` and still goes through the busy polls; only the
    // success bit is missing. The protection bits tested are those in the same word that starts
    // the erase.
    if (eraseFails || (value & flash::ControlWriteProtect(sector))) return Finish(0);
    const auto [bytes, first] = map.sectors[sector - 1];
    // The table counts bytes and `words` counts 32-bit words. Sector 2 of FULL_BACKPLANE starts at
    // byte 0x4000, so the fill begins at word 0x1000 and covers 0x14800 / 4 = 0x5200 words.
    std::fill_n(words.begin() + first / 4, bytes / 4, 0xFFFFFFFFu);
    Finish(flash::STATUS_ERASE_OK);
}

bool FakeOnChipFlash::Protected(uint32_t index) const {
    for (size_t s = 0; s < map.sectors.size(); ++s) {
        const auto [bytes, first] = map.sectors[s];
        if (index * 4 >= first && index * 4 < first + bytes) {
            return (control & flash::ControlWriteProtect(static_cast<unsigned>(s + 1))) != 0;
        }
    }
    // A word outside all sectors counts as protected.
    return true;
}

uint32_t FakeOnChipFlash::ReadData(uint32_t index) {
    // A data read is an operation too: it replaces the previous status and restarts the busy
    // polls. With `readFails` the word is still returned, so only the status tells the driver.
    Finish(readFails ? 0 : flash::STATUS_READ_OK);
    auto bad = corrupt.find(index);
    return bad != corrupt.end() ? bad->second : words.at(index);
}

void FakeOnChipFlash::WriteData(uint32_t index, uint32_t value) {
    if (writeFails || Protected(index)) return Finish(0);
    // The word is replaced whole, even if it was not erased first, so a test for a skipped erase
    // has to look at `erased`.
    words.at(index) = value;
    Finish(flash::STATUS_WRITE_OK);
}

// --- the FPGA ---

FakeBackplane::FakeBackplane(const BackplaneMap& map, unsigned addressBytes, uint32_t version)
    : flash(map), version(version), map(map), addressBytes(addressBytes) {}

uint32_t FakeBackplane::DecodeAddress(const std::vector<uint8_t>& bytes) const {
    uint32_t address = 0;
    // Addresses arrive high byte first: 00 20 00 04 gives 0x200004. Callers have already checked
    // that enough bytes are there.
    for (unsigned i = 0; i < addressBytes; ++i) address = address << 8 | bytes[i];
    return address;
}

void FakeBackplane::Write(const std::vector<uint8_t>& bytes) {
    // A write is the address plus four data bytes: 5 bytes in all with 1-byte addresses, 8 with
    // 4-byte ones.
    if (bytes.size() != addressBytes + 4) {
        if (addressBytes == 1 && bytes.size() == 8) return;  // not decoded by old firmware
        throw BusError(fmt::format("backplane: malformed write of {} bytes", bytes.size()));
    }
    uint32_t value = 0;
    // Data goes low byte first, the opposite of the address: 78 56 34 12 gives 0x12345678.
    for (unsigned i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(bytes[addressBytes + i]) << (8 * i);
    const uint32_t address = DecodeAddress(bytes);
    Store(address, value);
    Log(AvalonWrite(address, value));
}

std::vector<uint8_t> FakeBackplane::Read(size_t) {
    throw BusError("backplane: plain reads are not decoded");
}

std::vector<uint8_t> FakeBackplane::WriteRead(const std::vector<uint8_t>& bytes, size_t size) {
    if (size != 4 || bytes.size() != addressBytes) {
        // Answered without decoding or logging, so a probe with a 4-byte address leaves no trace
        // in the access log.
        if (addressBytes == 1 && bytes.size() == 4 && size == 4) return {0, 0, 0, 0};
        throw BusError("backplane: malformed read");
    }
    const uint32_t address = DecodeAddress(bytes);
    // Loading can change state: it may take a byte from the receive queue or use up a busy poll.
    // It must run once per transfer.
    const uint32_t value = Load(address);
    Log({false, address, value});
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

bool FakeBackplane::In(uint32_t address, uint32_t base, uint32_t size) const {
    // Old firmware sees only the low byte of an address, so a base of 0x9150 matches at 0x50.
    if (addressBytes == 1) base &= 0xFF;
    return address >= base && address < base + size;
}

uint32_t FakeBackplane::Load(uint32_t address) {
    if (address <= i2c::SDA_HOLD) return core.Read(address);
    if (In(address, map.version, 4)) return version;
    if (In(address, map.control, 0x18)) return outputs;
    if (addressBytes == 4 && In(address, map.flashCsr, 8)) {
        return address == map.flashCsr ? flash.ReadStatus() : flash.ReadControl();
    }
    if (addressBytes == 4 && In(address, map.flashData, map.flashBytes)) {
        return flash.ReadData((address - map.flashData) / 4);
    }
    return memory[address];
}

void FakeBackplane::Store(uint32_t address, uint32_t value) {
    // Cut down in the same way as in In(), or the exact comparisons below would not match with
    // 1-byte addresses.
    const uint32_t control = addressBytes == 1 ? map.control & 0xFF : map.control;
    if (address <= i2c::SDA_HOLD) {
        core.Write(address, value);
    } else if (In(address, map.control, 0x18)) {
        // The block has a direct, a set and a clear register. With outputs at 0x0F, writing 0x01
        // to offset 0x14 leaves 0x0E.
        if (address == control) outputs = value;
        if (address == control + 0x10) outputs |= value;
        if (address == control + 0x14) outputs &= ~value;
    } else if (addressBytes == 4 && address == map.flashCsr + 4) {
        flash.WriteControl(value);
    } else if (addressBytes == 4 && In(address, map.flashData, map.flashBytes)) {
        flash.WriteData((address - map.flashData) / 4, value);
    } else {
        memory[address] = value;
    }
}

void FakeBackplane::Log(const AvalonAccess& access) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        accesses.push_back(access);
    }
    // Called after the lock is released, so the callback may use Accesses() or ClearAccesses()
    // without a deadlock.
    if (onAccess) onAccess(access);
}

std::vector<AvalonAccess> FakeBackplane::Accesses() const {
    std::lock_guard<std::mutex> lock(mutex);
    return accesses;
}

void FakeBackplane::ClearAccesses() {
    std::lock_guard<std::mutex> lock(mutex);
    accesses.clear();
}

}  // namespace fake
