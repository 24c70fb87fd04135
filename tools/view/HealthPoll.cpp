// Rail by rail through the power sequencer, between frames.
#include "HealthPoll.h"

#include <IOstrel.h>
#include <fmt/format.h>

#include <string>

#include "RailState.h"
#include "board/UCDRegisters.h"

namespace {

using kaldo::ucd::RAILS;

// A single-precision reading to the places the panel shows, without the float's trailing digits.
double Rounded(float value, int decimals) {
    // Going through text gives the double nearest the decimal: 3.3f widened is 3.29999995...,
    // while "3.300" reads back as 3.3.
    return std::stod(fmt::format("{:.{}f}", value, decimals));
}

}  // namespace

HealthPoll::HealthPoll() : rails_(RAILS) {}

// `next_` below RAILS names the rail to read and RAILS itself stands for the temperatures, so a
// full round takes RAILS + 1 calls. It advances only after the module has answered: when a read
// throws, the next call tries the same step again.
void HealthPoll::Step(IOstrel& module) {
    if (next_ == RAILS) {
        const float t1 = module.GetUCDTemperature1();
        const float t2 = module.GetUCDTemperature2();
        // Taken only after the slow reads, so that Snapshot does not wait for the module.
        const std::lock_guard lock(mutex_);
        temperature1_ = t1;
        temperature2_ = t2;
        temperaturesRead_ = true;
        next_ = 0;
        return;
    }
    Rail rail{module.GetUCDVoltage(next_), module.GetUCDCurrent(next_),
              module.GetUCDVoltageStatus(next_), module.GetUCDCurrentStatus(next_), true};
    const std::lock_guard lock(mutex_);
    rails_[next_++] = rail;
}

nlohmann::json HealthPoll::Snapshot() const {
    const std::lock_guard lock(mutex_);
    nlohmann::json json;
    json["rails"] = nlohmann::json::array();
    std::vector<unsigned> faulted;
    bool complete = temperaturesRead_;
    for (unsigned i = 0; i < rails_.size(); ++i) {
        const Rail& r = rails_[i];
        // The status bytes of an unread rail are still their initial 0, so they are not judged.
        const std::string state = r.read ? RailState(r.vout, r.iout) : "unread";
        if (state == "FAULT") faulted.push_back(i);
        complete &= r.read;
        json["rails"].push_back({{"rail", i},
                                 {"voltage", Rounded(r.volts, 3)},
                                 {"current", Rounded(r.amps, 3)},
                                 {"statusVout", r.vout},
                                 {"statusIout", r.iout},
                                 {"state", state}});
    }
    json["temperature1"] = Rounded(temperature1_, 1);
    json["temperature2"] = Rounded(temperature2_, 1);
    json["railsInFault"] = faulted;
    json["complete"] = complete;
    return json;
}
