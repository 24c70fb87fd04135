/*
 * Maps two registers onto the flash's commands and busy state. STATUS is worked out from the flash
 * at each read, while a write to OPERATION is decoded and passed on as one flash command.
 */
#include "sim/board/cores/EpcqController.h"

#include "firmware/EpcqRegisters.h"

namespace sim {

namespace {

using namespace kaldo::epcq;

constexpr RegisterRow REGISTERS[] = {
    {STATUS, 0, 0},
    {OPERATION, 0, OPERATION_CODE | OPERATION_ARGUMENT},
};

}  // namespace

EpcqController::EpcqController(uint32_t bar, uint64_t base, FaultRecord& faults)
    : RegisterFile(bar, base, CONTROL_WINDOW, REGISTERS),
      flash_(std::make_unique<EpcqFlash>(faults)) {}

uint32_t EpcqController::OnRead(uint32_t reg, uint32_t stored) const {
    if (reg != STATUS) return stored;
    return flash_->Busy() ? STATUS_BUSY : 0;
}

// OnRead is const and only looks at the busy state; the poll itself is reported to the flash here.
void EpcqController::AfterRead(uint32_t reg) {
    if (reg == STATUS) flash_->StatusPolled();
}

void EpcqController::OnWrite(uint32_t reg, uint32_t /*written*/, uint32_t /*lanes*/) {
    if (reg != OPERATION) return;
    // Decodes the register's stored value, not the written one, so the row's write mask has been
    // applied.
    const uint32_t operation = Stored(OPERATION);
    const uint32_t argument = (operation & OPERATION_ARGUMENT) >> OPERATION_ARGUMENT_SHIFT;
    switch (operation & OPERATION_CODE) {
        case OP_WRITE_ENABLE:
            flash_->WriteEnable();
            break;
        case OP_WRITE_PROTECTION:
            flash_->WriteStatus(argument);
            break;
        case OP_ERASE_SECTOR:
            flash_->EraseSector(argument);
            break;
        default:
            break;
    }
}

}  // namespace sim
