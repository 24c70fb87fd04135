#pragma once

// The board's health beside the live image: the power sequencer's rails (voltage, current, the
// state of their status bytes) and its two temperatures. The module is driven by the acquisition
// thread alone, and reading every rail over PMBus takes longer than a frame, so the thread reads
// one rail per step between frames and the panel shows the latest reading of each.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

class IOstrel;

class HealthPoll {
public:
    HealthPoll();

    // Reads the next rail; after the last rail, the temperatures. The driver's exceptions pass
    // through.
    void Step(IOstrel& module);

    // {"rails": [{"rail", "voltage", "current", "statusVout", "statusIout", "state"}, ...],
    //  "temperature1", "temperature2", "railsInFault": [...], "complete"}: rails not yet read
    // have the state "unread"; complete once every rail and the temperatures have been read.
    nlohmann::json Snapshot() const;

private:
    struct Rail {
        float volts = 0, amps = 0;
        uint8_t vout = 0, iout = 0;
        bool read = false;
    };

    mutable std::mutex mutex_;
    std::vector<Rail> rails_;
    float temperature1_ = 0, temperature2_ = 0;
    bool temperaturesRead_ = false;
    uint8_t next_ = 0;
};
