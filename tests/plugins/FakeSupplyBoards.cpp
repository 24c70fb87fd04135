/*
 * Models two high-voltage supply boards as devices on the fake I2C bus. On the first, a write to
 * the multiplexer decides which potentiometer the shared address reaches, and an expander drives
 * the outputs; the three devices keep their common state in the board object, where tests inspect
 * it. The second is a single controller that remembers the last command byte and answers the next
 * read from it.
 */
#include "FakeSupplyBoards.h"

#include <fmt/format.h>

namespace fake {

class VoltrimBoard::Mux final : public Device {
public:
    explicit Mux(VoltrimBoard& board) : board(board) {}
    void Write(const std::vector<uint8_t>& bytes) override {
        if (bytes.size() != 1) throw BusError("mux: one control byte expected");
        board.muxControl = bytes[0];
    }
    std::vector<uint8_t> Read(size_t) override { return {board.muxControl}; }

private:
    VoltrimBoard& board;
};

// Only the potentiometer of the one selected channel answers; with none selected nobody ACKs.
class VoltrimBoard::Pots final : public Device {
public:
    explicit Pots(VoltrimBoard& board) : board(board) {}

    void Write(const std::vector<uint8_t>& bytes) override {
        Potentiometer& pot = Selected();
        if (bytes.size() != 2) throw BusError("potentiometer: two-byte commands expected");
        // The upper six bits are the command and the lower two are the top bits of the position.
        // Bytes 06 80 give command 0x04 and position 0x280, or 640.
        const uint8_t command = bytes[0] & 0xFC;
        if (command == 0x1C) {
            pot.writeAllowed = (bytes[1] & 0x02) != 0;
        } else if (command == 0x04) {
            if (!pot.writeAllowed) {
                // The write is dropped without a bus error, so this counter is how a test notices
                // a missing unlock.
                ++pot.ignoredWrites;
                return;
            }
            pot.position = static_cast<uint16_t>((bytes[0] & 0x03) << 8 | bytes[1]);
        } else if (command != 0x08) {
            throw BusError(fmt::format("potentiometer: unexpected command 0x{:02x}", bytes[0]));
        }
    }

    std::vector<uint8_t> Read(size_t) override {
        const uint16_t position = Selected().position;
        return {static_cast<uint8_t>(position >> 8), static_cast<uint8_t>(position)};
    }

private:
    Potentiometer& Selected() {
        for (unsigned channel = 0; channel < board.pots.size(); ++channel) {
            // Exactly one bit must be set: 0x04 selects channel 2, while 0x05 matches none and
            // ends in the error below.
            if (board.muxControl == (1u << channel)) return board.pots[channel];
        }
        throw BusError(fmt::format("potentiometer: mux control 0x{:02x}", board.muxControl));
    }

    VoltrimBoard& board;
};

class VoltrimBoard::Expander final : public Device {
public:
    explicit Expander(VoltrimBoard& board) : board(board) {}

    void Write(const std::vector<uint8_t>& bytes) override {
        // A one-byte write only moves the pointer, which is how a driver picks the port before
        // reading it.
        pointer = bytes.at(0);
        if (bytes.size() == 2 && pointer == 0x01) {
            board.outputs = bytes[1];
            // Every output write is recorded, even one that repeats the old value, so tests can
            // check order and timing.
            board.outputChanges.push_back({bytes[1], std::chrono::steady_clock::now()});
        }
    }

    std::vector<uint8_t> Read(size_t) override {
        if (pointer != 0x01) throw BusError("expander: only the output port is used");
        return {board.outputs};
    }

private:
    VoltrimBoard& board;
    uint8_t pointer = 0;
};

// The devices keep a reference to this object, so those of a copied board would still act on the
// original.
VoltrimBoard::VoltrimBoard()
    : mux(std::make_shared<Mux>(*this)),
      potsDevice(std::make_shared<Pots>(*this)),
      expander(std::make_shared<Expander>(*this)) {}

void VoltrimBoard::Attach(FakeI2CMaster& master) {
    // The master gets raw pointers, so the board must outlive its use of them.
    master.Attach(0x70, mux.get());
    master.Attach(0x2F, potsDevice.get());
    master.Attach(0x20, expander.get());
}

void AmporaController::Write(const std::vector<uint8_t>& bytes) {
    command = bytes.at(0);
    // This command needs a second byte; without it at() throws std::out_of_range. The stored value
    // is read back through command 0x12.
    if (command == 0x92) setting = bytes.at(1);
    if (command == 0xC0) hvOn = true;
    if (command == 0xC1) hvOn = false;
}

std::vector<uint8_t> AmporaController::Read(size_t) {
    if (command == 0x12) return {setting};
    // A command the test gave no answer for throws std::out_of_range instead of returning a
    // made-up byte.
    return {answers.at(command)};
}

}  // namespace fake
