/*
 * Holds both rails' calibration tables and converts a voltage to a position.
 */
#include "hv/VoltrimCalibration.h"

namespace Voltrim {

const CalibrationTable HVP_TABLE = {
#include "hv/calibration/hvp.inc"
};

const CalibrationTable HVM_TABLE = {
#include "hv/calibration/hvm.inc"
};

uint16_t Lookup(const CalibrationTable& table, double voltage) {
    for (size_t i = 0; i < table.size(); ++i) {
        // With entries 2.6, 2.7 and 2.9, a request of 2.7 stops at i = 2 and returns 1.
        if (table[i] > voltage) return static_cast<uint16_t>(i == 0 ? 0 : i - 1);
    }
    return static_cast<uint16_t>(table.size() - 1);
}

}  // namespace Voltrim
