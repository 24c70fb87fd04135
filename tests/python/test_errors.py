"""Every driver failure arrives as the Python class named after the driver's, message intact."""

import pytest

import ostrel

DRIVER_CLASSES = [
    "OstrelException", "InvalidVersionException", "PCIDeviceException", "SPIException",
    "AFE58JD18Exception", "LMK04821Exception", "TGCControlException", "TXSubsystemException",
    "ValidationException", "JESD204BException", "MSGDMAException", "PCIDMAException",
    "I2CException", "UCDException", "EpcqControllerException", "LatticeRemoteUpdateException",
]


def test_hierarchy_mirrors_the_driver():
    assert issubclass(ostrel.DriverError, RuntimeError)
    for name in DRIVER_CLASSES:
        cls = getattr(ostrel, name)
        assert cls.__bases__ == (ostrel.DriverError,), name
    backplane = [ostrel.plenkit.PlenkitException, ostrel.plenkit.I2CException,
                 ostrel.plenk.PlenkException, ostrel.plenk.I2CException,
                 ostrel.plenk.OnChipFlashException, ostrel.plenkit.OnChipFlashCsrException]
    assert all(cls.__bases__ == (ostrel.DriverError,) for cls in backplane)
    # Three classes called I2CException, as the module and the two backplanes have them.
    assert len({ostrel.I2CException, ostrel.plenkit.I2CException, ostrel.plenk.I2CException}) == 3
    from ostrel.plenkit import OnChipFlashException  # importable as a module
    assert OnChipFlashException is ostrel.plenkit.OnChipFlashException


@pytest.mark.parametrize("call, cls, message", [
    (lambda m: m.check_firmware_version(), ostrel.InvalidVersionException,
     "Incompatible version for Ostrel '0' TX firmware. Required is one of: a0a0a0a0, actual: 0"),
    (lambda m: m.initialize(5), ostrel.OstrelException, "Wrong initialization step"),
    (lambda m: m.set_n_triggers(0), ostrel.ValidationException,
     "Number of triggers below minimum of 1: 0"),
    (lambda m: m.set_n_triggers(20000), ostrel.ValidationException,
     "Exceeded maximum number of triggers: 16384"),
    (lambda m: m.set_tx_delay(1, float("nan"), 0), ostrel.ValidationException,
     "Tx delay must be finite: nan"),
])
def test_driver_messages(module, call, cls, message):
    with pytest.raises(cls) as caught:
        call(module)
    assert str(caught.value) == message


def test_open_of_a_missing_board():
    with pytest.raises(ostrel.PCIDeviceException) as caught:
        ostrel.open(7)
    assert str(caught.value).startswith("PCIDeviceException: ")


def test_i2c_nack_is_the_module_i2c_exception(module):
    with pytest.raises(ostrel.I2CException, match="NACK"):
        module.i2c.read(0x13, 1)  # nothing answers at 0x13


def test_update_failures(module, tmp_path):
    with pytest.raises(ostrel.TxFirmwareUpdateFailed) as caught:
        module.update_tx_firmware(str(tmp_path / "none.sea"), "")
    assert str(caught.value) == "Tx #1/4 firmware update failed"
    assert isinstance(caught.value, ostrel.DriverError)
    missing = str(tmp_path / "none.rpd")
    with pytest.raises(ostrel.EpcqControllerException) as caught:
        module.update_firmware(missing)
    assert str(caught.value) == f"Cannot open firmware file '{missing}'"
