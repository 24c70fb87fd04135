#pragma once

/// @file
/// The HV supply interface, IHV, and the factories of the two HV supply libraries.

#include <cstdint>

#include "II2CMaster.h"
#include "Logger.h"
#include "OstrelExport.h"

/// A high-voltage transmit supply with two rails, HVP and HVM, reached over an I2C master (the
/// backplane's own bus, IPlenk::GetI2CMaster, or a module). Created by GetVoltrim or GetAmpora,
/// owned by the host and deleted through this interface. The object keeps the I2C master without
/// owning it: the master must outlive the object.
///
/// Two kinds of supply board: Voltrim sets its output with digital potentiometers in calibrated
/// steps (2.62 V to 85.44 V on HVP) and cannot measure it, so its "measurements" are the
/// calibration values of the steps in force (logged at INFO); Ampora's controller sets any whole
/// volt and measures both rails, which ramp to a new setting over time.
///
/// The drivers raise no errors of their own: the I2C master's exceptions pass through (a failure
/// in the middle of SetVoltage leaves the rails wherever the last completed write put them).
///
/// **Threads.** Voltrim serialises SetVoltage with a lock of its own; nothing else locks: drive a
/// supply from one thread at a time.
class OSTREL_EXPORT IHV {
public:
    /// Releases the object and its logger; the supply keeps its state.
    virtual ~IHV() = default;
    /// Sets both rails to `voltage` volts. Voltrim takes the highest calibrated step at or below
    /// the request (a request below its lowest step, 0 to 2 V, takes the lowest; above 85 V the
    /// highest), holding both rails at 0 for a second on the way (the call takes about 1 s).
    /// Ampora takes the value as it is. Read GetVoltage to learn the setting in force.
    virtual void SetVoltage(uint8_t voltage) = 0;
    /// The setting in force, in volts: Ampora's controller setting; for Voltrim the HVP
    /// calibration value of its step, rounded up.
    virtual uint8_t GetVoltage() = 0;
    /// HVP output in volts: Ampora's measurement (10 mV steps); Voltrim's calibration value.
    /// Voltrim throws std::out_of_range when a potentiometer reports a position beyond its range.
    virtual float GetMeasuredHVPVoltage() = 0;
    /// HVM output in volts (magnitude), as GetMeasuredHVPVoltage.
    virtual float GetMeasuredHVMVoltage() = 0;
    /// Switches the high voltage on.
    virtual void EnableHV() = 0;
    /// Switches the high voltage off.
    virtual void DisableHV() = 0;
};

/// Type of the two factories, for hosts that look them up with dlsym.
using GetHVFunction = IHV* (*)(II2CMaster* master, velor::Logger* logger);

extern "C" {
/// The potentiometer supply (libVoltrim.so.1). The driver takes sole ownership of `logger` (for
/// example `new velor::LoggerImpl()`) and deletes it with itself, also when the factory throws.
/// The bus is not touched.
/// @throws std::invalid_argument for a null logger or master.
OSTREL_EXPORT IHV* GetVoltrim(II2CMaster* master, velor::Logger* logger);
/// The controller supply at address 0x37 (libAmpora.so.1); as GetVoltrim.
/// @throws std::invalid_argument for a null logger or master.
OSTREL_EXPORT IHV* GetAmpora(II2CMaster* master, velor::Logger* logger);
}
