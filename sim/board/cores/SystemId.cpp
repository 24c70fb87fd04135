#include "sim/board/cores/SystemId.h"

namespace sim {

namespace {

constexpr uint32_t ID = 0x00;         // system ID word, read-only
constexpr uint32_t TIMESTAMP = 0x04;  // build time of the design in seconds since 1970, read-only
constexpr uint32_t BUILD_TIME = 0x5F5E1000;

constexpr RegisterRow REGISTERS[] = {
    {ID, SystemId::RESET_ID, 0},
    {TIMESTAMP, BUILD_TIME, 0},
};

}  // namespace

SystemId::SystemId(uint32_t bar, uint64_t base) : RegisterFile(bar, base, WINDOW, REGISTERS) {}

void SystemId::SetId(uint32_t id) {
    Set(ID, id);
}

uint32_t SystemId::Id() const {
    return Get(ID);
}

}  // namespace sim
