#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <vector>

#include "FakeI2CMaster.h"

namespace fake {

// Where a backplane's firmware puts its blocks on the Avalon bus.
struct BackplaneMap {
    uint32_t version;
    uint32_t control;
    uint32_t flashCsr;
    uint32_t flashData;
    uint32_t flashBytes;
    std::vector<std::pair<uint32_t, uint32_t>> sectors;  // (bytes, first byte), sector 1 first
};

extern const BackplaneMap LIGHT_BACKPLANE;  // the Plenkit board
extern const BackplaneMap FULL_BACKPLANE;   // the Plenkor board

// One Avalon access as the FPGA decoded it.
struct AvalonAccess {
    bool write;
    uint32_t address;
    uint32_t value;
    bool operator==(const AvalonAccess&) const = default;
};
void PrintTo(const AvalonAccess& access, std::ostream* out);
AvalonAccess AvalonWrite(uint32_t address, uint32_t value);
AvalonAccess AvalonRead(uint32_t address);

// The backplane's Avalon I2C host core with the slaves on its bus. Commands run at once; a STOP
// leaves the core busy for `busyPolls` STATUS reads (or for ever).
class FakeI2CCore {
  public:
    struct Transfer {
        uint8_t address;
        bool read;
        bool nacked;
        std::vector<uint8_t> bytes;
        bool operator==(const Transfer&) const = default;
    };

    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);
    // A slave at `address` that answers reads with `replies`, then 0xFF.
    void AddSlave(uint8_t address, std::vector<uint8_t> replies = {});

    std::vector<uint32_t> commands;   // every TFR_CMD word, in order
    std::vector<Transfer> transfers;  // one per START
    std::map<uint32_t, uint32_t> registers;
    std::deque<uint8_t> rx;
    uint32_t commandLevel = 0;  // what TFR_CMD_FIFO_LVL reports
    unsigned busyPolls = 0;
    bool busyForever = false;
    unsigned statusReads = 0;

  private:
    void Command(uint32_t command);

    std::map<uint8_t, std::deque<uint8_t>> slaves;
    unsigned busyLeft = 0;
};

// The on-chip flash controller: status, control (write protection and sector erase) and the
// data window. Erase, write and read finish with their success bit unless a fault is set.
class FakeOnChipFlash {
  public:
    static constexpr uint32_t CONTROL_RESET = 0x0FF00000;  // all protected, no erase

    explicit FakeOnChipFlash(const BackplaneMap& map);
    uint32_t ReadStatus();
    uint32_t ReadControl() const { return control; }
    void WriteControl(uint32_t value);
    uint32_t ReadData(uint32_t index);
    void WriteData(uint32_t index, uint32_t value);

    std::vector<uint32_t> words;
    std::vector<unsigned> erased;  // sectors, in order of their erase
    unsigned statusReads = 0;
    // Faults.
    unsigned busyPolls = 0;    // status reads that report busy after each operation
    bool busyForever = false;  // the status never leaves busy
    bool eraseFails = false;
    bool writeFails = false;
    bool readFails = false;
    std::map<uint32_t, uint32_t> corrupt;  // word index -> value a read returns instead

  private:
    void Finish(uint32_t okBit);
    bool Protected(uint32_t index) const;

    const BackplaneMap& map;
    uint32_t control = CONTROL_RESET;
    uint32_t status = 0;
    unsigned busyLeft = 0;
};

// The backplane FPGA at I2C address 0x55: decodes Avalon accesses of its address width (1 or 4
// bytes) and routes them to the I2C core, version register, control block and flash. Firmware
// with 1-byte addresses ignores 4-byte writes and answers 4-byte reads with 0.
class FakeBackplane final : public Device {
  public:
    static constexpr uint8_t ADDRESS = 0x55;

    FakeBackplane(const BackplaneMap& map, unsigned addressBytes, uint32_t version);

    void Write(const std::vector<uint8_t>& bytes) override;
    std::vector<uint8_t> Read(size_t size) override;
    std::vector<uint8_t> WriteRead(const std::vector<uint8_t>& bytes, size_t size) override;

    std::vector<AvalonAccess> Accesses() const;
    void ClearAccesses();

    FakeI2CCore core;
    FakeOnChipFlash flash;
    uint32_t version;
    uint32_t outputs = 0;  // the control block's outputs
    // Called after each decoded access, on the thread that made it.
    std::function<void(const AvalonAccess&)> onAccess;

  private:
    uint32_t DecodeAddress(const std::vector<uint8_t>& bytes) const;
    uint32_t Load(uint32_t address);
    void Store(uint32_t address, uint32_t value);
    void Log(const AvalonAccess& access);
    bool In(uint32_t address, uint32_t base, uint32_t size) const;

    const BackplaneMap& map;
    unsigned addressBytes;
    std::map<uint32_t, uint32_t> memory;
    mutable std::mutex mutex;
    std::vector<AvalonAccess> accesses;
};

}  // namespace fake
