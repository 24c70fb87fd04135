"""The module board's drivers for Python.

``ostrel.open(board)`` opens a module board and returns an :class:`ostrel.Module`, whose methods
are the operations of the driver's module interface in snake case (``GetUCDVoltage`` is
``get_ucd_voltage``). Every failure of the drivers is raised as a subclass of
:class:`ostrel.DriverError` named after the driver's own exception class, with the driver's
message. Received data lands in :class:`ostrel.DmaBuffer` objects, page-aligned host memory that
the board's DMA engine writes into, and is read as numpy views of it without a copy
(:class:`ostrel.acquisition.Acquisition` runs a continuous acquisition that way). The backplane
and HV supply drivers run over the module's I2C master (``get_plenkit(module.i2c)``, ...).
:mod:`ostrel.scan` acquires through the scan library: sequences of plane, focused or diverging
waves, sessions whose frames are numpy views, recordings in the ultrasound file format and B-mode
images. :mod:`ostrel.sim` sets up the simulated board before the first open.
"""

import sys as _sys

from . import _ostrel
from ._ostrel import (
    AFE58JD18Exception,
    Backplane,
    DmaBuffer,
    DriverError,
    EpcqControllerException,
    EventCounts,
    HVSupply,
    I2CException,
    I2CMaster,
    InvalidVersionException,
    JESD204BException,
    LatticeRemoteUpdateException,
    LMK04821Exception,
    Module,
    MSGDMAException,
    OstrelException,
    PAGE_SIZE,
    PCIDeviceException,
    PCIDMAException,
    SPIException,
    TGCControlException,
    TxFirmwareUpdateFailed,
    TXSubsystemException,
    UCDException,
    ValidationException,
    driver_version,
    get_ampora,
    get_plenkit,
    get_plenkor,
    get_voltrim,
    log_to_stderr,
    plenk,
    plenkit,
)
from .health import Health, Rail, read_health
from .bringup import bring_up
from . import acquisition, recording, scan, session, sim

# The backplane drivers' exception classes: ostrel.plenkit.I2CException, ostrel.plenk....
_sys.modules[__name__ + ".plenkit"] = plenkit
_sys.modules[__name__ + ".plenk"] = plenk

Module.health = read_health
Module.bring_up = bring_up

__version__ = "1.0"


def open(board: int = 0) -> Module:  # noqa: A001 - the package's entry point, as ostrel.open
    """Opens module board `board` (its index on the PCI bus) and returns its driver.

    Nothing is powered up: run ``module.bring_up()`` (or ``initialize(1)`` to ``initialize(4)``)
    first. Close it with ``module.close()`` or a ``with`` block; an open board cannot be opened
    a second time.
    """
    return Module(board)
