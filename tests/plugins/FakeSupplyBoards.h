#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "FakeI2CMaster.h"

namespace fake {

// The potentiometer-set supply board: the multiplexer at 0x70, a 10-bit potentiometer at 0x2F
// behind each of its channels 0 to 3, and the I/O expander at 0x20. Attach() puts all three on a
// master.
class VoltrimBoard {
  public:
    struct Potentiometer {
        uint16_t position = 0;
        bool writeAllowed = false;
        unsigned ignoredWrites = 0;  // position writes while writes were forbidden
    };
    struct OutputChange {
        uint8_t value;
        std::chrono::steady_clock::time_point time;
    };

    VoltrimBoard();
    void Attach(FakeI2CMaster& master);

    uint8_t muxControl = 0;
    std::array<Potentiometer, 4> pots;
    uint8_t outputs = 0;
    std::vector<OutputChange> outputChanges;

  private:
    class Mux;
    class Pots;
    class Expander;
    std::shared_ptr<Device> mux, potsDevice, expander;
};

// The supply board with its own controller at 0x37: one-byte commands, one-byte answers.
class AmporaController final : public Device {
  public:
    void Write(const std::vector<uint8_t>& bytes) override;
    std::vector<uint8_t> Read(size_t size) override;

    std::map<uint8_t, uint8_t> answers;  // command -> byte a following read returns
    uint8_t setting = 0;
    bool hvOn = false;

  private:
    uint8_t command = 0;
};

}  // namespace fake
