#include <fmt/format.h>
#include <fmt/ranges.h>

#include "module/Ostrel.h"

namespace velor {

void Ostrel::UpdateFirmware(const char* filename) {
    Trace("Calling: 'UpdateFirmware' with params: filename = {}", filename);
    NotAvailable("UpdateFirmware");
}

float Ostrel::GetUpdateFirmwareProgress() {
    NotAvailable("GetUpdateFirmwareProgress");
}

const char* Ostrel::GetUpdateFirmwareStatus() {
    NotAvailable("GetUpdateFirmwareStatus");
}

}  // namespace velor
