"""Board health: the power sequencer's rails and temperatures, and the FPGA's temperature."""

from dataclasses import dataclass, field

from . import _ostrel


@dataclass(frozen=True)
class Rail:
    """One output rail of the power sequencer."""

    index: int
    voltage: float  # volts
    current: float  # amperes
    voltage_status: int  # STATUS_VOUT
    current_status: int  # STATUS_IOUT

    @property
    def state(self) -> str:
        """"FAULT" when the sequencer flags a fault on the rail, "warning" for a warning only,
        else "ok"."""
        if (self.voltage_status & _ostrel.VOUT_FAULTS) or (
            self.current_status & _ostrel.IOUT_FAULTS
        ):
            return "FAULT"
        if self.voltage_status or self.current_status:
            return "warning"
        return "ok"


@dataclass(frozen=True)
class Health:
    """Every rail and the temperatures (degrees Celsius) of a board."""

    rails: tuple = field(default_factory=tuple)
    temperature1: float = 0.0  # power sequencer sensor 1
    temperature2: float = 0.0  # power sequencer sensor 2
    fpga_temperature: float = 0.0

    @property
    def faulted(self) -> list:
        """Indices of the rails in fault."""
        return [rail.index for rail in self.rails if rail.state == "FAULT"]

    def as_dict(self) -> dict:
        """Plain data: rails as a list of dicts with their state."""
        return {
            "rails": [dict(vars(rail), state=rail.state) for rail in self.rails],
            "temperature1": self.temperature1,
            "temperature2": self.temperature2,
            "fpga_temperature": self.fpga_temperature,
        }


def read_health(module) -> Health:
    """Reads every rail's voltage, current and status, and the temperatures."""
    rails = tuple(
        Rail(
            index=rail,
            voltage=module.get_ucd_voltage(rail),
            current=module.get_ucd_current(rail),
            voltage_status=module.get_ucd_voltage_status(rail),
            current_status=module.get_ucd_current_status(rail),
        )
        for rail in range(_ostrel.RAILS)
    )
    return Health(
        rails=rails,
        temperature1=module.get_ucd_temperature1(),
        temperature2=module.get_ucd_temperature2(),
        fpga_temperature=module.get_fpga_temperature(),
    )
