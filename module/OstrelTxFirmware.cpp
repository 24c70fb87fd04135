// Programming of the four TX FPGAs, one after the other, with the same two files.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "firmware/SspiResult.h"
#include "module/BoardMap.h"
#include "module/Ostrel.h"

namespace velor {

namespace {

constexpr int32_t TX_FPGAS = 4;

// A null name is traced as (null); the update itself refuses a null algorithm file name.
const char* Printable(const char* name) {
    return name != nullptr ? name : "(null)";
}

}  // namespace

// The result says only that the FPGA failed; the record says why.
void Ostrel::LogTxFailure(int32_t index, int32_t engineResult) {
    logger->log(ERROR, fmt::format("Tx #{}/4 firmware update failed: {} (engine result {})",
                                   index + 1, kaldo::sspi::ResultText(engineResult), engineResult));
}

// Bit 11 of the control PIO is held for the whole update and released only once all four
// succeeded; after a failure txUpdateIndex names the FPGA that failed.
int32_t Ostrel::UpdateTxFirmware(const char* seaFilename, const char* sedFilename) {
    Trace("Calling: 'UpdateTxFirmware' with params: seaFilename = {} sedFilename = {}",
          Printable(seaFilename), Printable(sedFilename));
    controlPio.SetBits(kaldo::board::CONTROL_TX_FIRMWARE_UPDATE);
    txUpdateIndex = 0;
    while (txUpdateIndex < TX_FPGAS) {
        const int32_t result = txFpgaUpdate[txUpdateIndex].Update(seaFilename, sedFilename);
        if (result != 0) {
            LogTxFailure(txUpdateIndex, txFpgaUpdate[txUpdateIndex].EngineResult());
            return result;
        }
        ++txUpdateIndex;
    }
    controlPio.ClearBits(kaldo::board::CONTROL_TX_FIRMWARE_UPDATE);
    return 0;
}

// After a complete update txUpdateIndex is 4: the queries report on the last FPGA.
float Ostrel::GetUpdateTxFirmwareProgress() {
    return txFpgaUpdate[std::min(txUpdateIndex.load(), TX_FPGAS - 1)].Progress();
}

// The text lives in a buffer of the calling thread, valid until that thread's next call, so that
// pollers of two modules updating at once never write into each other's text.
const char* Ostrel::GetUpdateTxFirmwareStatus() {
    thread_local std::array<char, 64> text;
    const int32_t index = std::min(txUpdateIndex.load(), TX_FPGAS - 1);
    const int32_t k = index + 1;
    std::string status;
    switch (txFpgaUpdate[index].State()) {
        case kaldo::LatticeRemoteUpdate::RUNNING:
            status = fmt::format("Updating Tx #{}/4 firmware", k);
            break;
        case kaldo::LatticeRemoteUpdate::SUCCEEDED:
            status = fmt::format("Tx #{}/4 firmware update successful", k);
            break;
        case kaldo::LatticeRemoteUpdate::FAILED:
            status = fmt::format("Tx #{}/4 firmware update failed", k);
            break;
        default:
            break;
    }
    *fmt::format_to_n(text.data(), text.size() - 1, "{}", status).out = '\0';
    return text.data();
}

}  // namespace velor
