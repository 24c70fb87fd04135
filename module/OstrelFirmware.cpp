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

int32_t Ostrel::UpdateTxFirmware(const char* seaFilename, const char* sedFilename) {
    Trace("Calling: 'UpdateTxFirmware' with params: seaFilename = {} sedFilename = {}", seaFilename,
          sedFilename);
    NotAvailable("UpdateTxFirmware");
}

float Ostrel::GetUpdateTxFirmwareProgress() {
    NotAvailable("GetUpdateTxFirmwareProgress");
}

const char* Ostrel::GetUpdateTxFirmwareStatus() {
    NotAvailable("GetUpdateTxFirmwareStatus");
}

}  // namespace velor
