#include <fmt/format.h>
#include <fmt/ranges.h>

#include "module/Ostrel.h"

namespace velor {

void Ostrel::EnableSequencer(uint8_t /*flag*/) {
    Trace("Calling: 'EnableSequencer'");
    NotAvailable("EnableSequencer");
}

void Ostrel::TriggerStart() {
    Trace("Calling: 'TriggerStart'");
    NotAvailable("TriggerStart");
}

void Ostrel::TriggerStop() {
    Trace("Calling: 'TriggerStop'");
    NotAvailable("TriggerStop");
}

void Ostrel::TriggerSync() {
    Trace("Calling: 'TriggerSync'");
    NotAvailable("TriggerSync");
}

void Ostrel::SetNTriggers(uint16_t n) {
    Trace("Calling: 'SetNTriggers' with params: n = {}", n);
    NotAvailable("SetNTriggers");
}

void Ostrel::SetTrigger(uint32_t timeToNextTrigger, bool syncReq, uint16_t idx, bool syncMode) {
    Trace(
        "Calling: 'SetTrigger' with params: timeToNextTrigger = {} syncReq = {} idx = {} syncMode "
        "= {}",
        timeToNextTrigger, syncReq, idx, syncMode);
    NotAvailable("SetTrigger");
}

void Ostrel::SWTrigger() {
    Trace("Calling: 'SWTrigger'");
    NotAvailable("SWTrigger");
}

void Ostrel::SWNextTX() {
    Trace("Calling: 'SWNextTX'");
    NotAvailable("SWNextTX");
}

}  // namespace velor
