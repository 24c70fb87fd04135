/*
 * Hands a firmware file to epcq and reports that object's progress and stage; a null file name is
 * traced as (null), then refused before epcq is touched.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "OstrelExceptions.h"
#include "module/Ostrel.h"

namespace velor {

void Ostrel::UpdateFirmware(const char* filename) {
    Trace("Calling: 'UpdateFirmware' with params: filename = {}", filename ? filename : "(null)");
    if (filename == nullptr) throw kaldo::EpcqControllerException("No firmware file name given");
    epcq.UpdateFirmware(filename);
}

float Ostrel::GetUpdateFirmwareProgress() {
    return epcq.Progress();
}

const char* Ostrel::GetUpdateFirmwareStatus() {
    return kaldo::EpcqController::StageText(epcq.Stage());
}

}  // namespace velor
