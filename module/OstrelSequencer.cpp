/*
 * Starts and stops the sequencer, sets up its triggers and gives software pulses. The usual order
 * is triggers first, then EnableSequencer, then TriggerStart. Running and stopping are one mode
 * bit, while syncs are commands and software triggers are PIO pulses.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "module/BoardMap.h"
#include "module/Ostrel.h"
#include "transmit/SequencerRegisters.h"

namespace velor {

using namespace kaldo;

// The reset has to come first: done later, it would drop the enable levels that this method sets.
void Ostrel::EnableSequencer(uint8_t flag) {
    Trace("Calling: 'EnableSequencer'");
    ResetDispatcher();
    rxDmaDispatcher.EnableInterrupt();
    sequencer.Enable(flag);
}

// The dispatcher's reset drops the sequencer's enable levels on the board: the driver forgets
// them first, so that no strobe given meanwhile writes them back.
void Ostrel::ResetDispatcher() {
    sequencer.ForgetEnable();
    rxDmaDispatcher.StopAndReset();
}

void Ostrel::TriggerStart() {
    Trace("Calling: 'TriggerStart'");
    sequencer.SetMode(sequencer::MODE_TRIGGERS_RUNNING, sequencer::MODE_TRIGGERS_RUNNING);
}

// Clears only the running bit and does not wait. An entry already triggered still finishes and
// launches its transfer, so follow with WaitForPendingTransfers before relying on the data or
// releasing buffers.
void Ostrel::TriggerStop() {
    Trace("Calling: 'TriggerStop'");
    sequencer.SetMode(sequencer::MODE_TRIGGERS_RUNNING, 0);
}

void Ostrel::TriggerSync() {
    Trace("Calling: 'TriggerSync'");
    sequencer.SetCommand(sequencer::COMMAND_TRIGGER_SYNC);
}

void Ostrel::SetNTriggers(uint16_t n) {
    Trace("Calling: 'SetNTriggers' with params: n = {}", n);
    sequencer.SetNumberOfTriggers(n);
}

void Ostrel::SetTrigger(uint32_t timeToNextTrigger, bool syncReq, uint16_t idx, bool syncMode) {
    Trace(
        "Calling: 'SetTrigger' with params: timeToNextTrigger = {} syncReq = {} idx = {} syncMode "
        "= {}",
        timeToNextTrigger, syncReq, idx, syncMode);
    sequencer.SetTrigger(timeToNextTrigger, syncReq, idx, syncMode);
}

void Ostrel::SWTrigger() {
    Trace("Calling: 'SWTrigger'");
    swTriggerPio.Pulse(board::SW_TRIGGER, std::chrono::microseconds(1000));
}

void Ostrel::SWNextTX() {
    Trace("Calling: 'SWNextTX'");
    controlPio.Pulse(board::CONTROL_NEXT_TX, std::chrono::microseconds(100));
}

}  // namespace velor
