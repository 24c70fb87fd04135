"""The backplane and HV supply drivers, loaded with dlopen, over the module's I2C master."""

import time

import pytest

import ostrel


def test_supply_behind_the_light_backplane(module):
    backplane = ostrel.get_plenkit(module.i2c)
    assert backplane.get_firmware_version() == 0x79491436
    supply = ostrel.get_ampora(backplane.get_i2c_master())
    supply.set_voltage(60)
    assert supply.get_voltage() == 60
    assert supply.get_measured_hvp_voltage() == 0.0, "off: the rails stay at 0 V"
    supply.enable_hv()
    start = time.monotonic()
    while supply.get_measured_hvp_voltage() < 60.0:  # the rails ramp up
        assert time.monotonic() - start < 2, "the rail never reached its setting"
    assert supply.get_measured_hvm_voltage() == 60.0
    supply.disable_hv()
    while supply.get_measured_hvm_voltage() > 0.0:  # and down again
        assert time.monotonic() - start < 4, "the rail never came down"


def test_closing_the_module_closes_what_was_built_on_it(module):
    backplane = ostrel.get_plenkit(module.i2c)
    bus = backplane.get_i2c_master()
    supply = ostrel.get_ampora(bus)
    module.close()
    for call in (backplane.get_firmware_version, supply.get_voltage,
                 lambda: bus.read(0x37, 1), lambda: module.i2c.read(0x11, 1)):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_supply_closed_with_its_backplane(module):
    with ostrel.get_plenkit(module.i2c) as backplane:
        supply = ostrel.get_ampora(backplane.get_i2c_master())
    with pytest.raises(ValueError, match="closed"):
        supply.get_voltage()
    assert module.get_id() == 0, "the module stays open"


def test_raw_i2c_reaches_the_power_sequencer(module):
    # PMBus READ_TEMPERATURE_1 (0x8D) of the power sequencer at 0x11: a LINEAR11 word.
    word = module.i2c.write_read(0x11, bytes([0x8D]), 2)
    assert len(word) == 2 and word != b"\x00\x00"
    with pytest.raises(TypeError):
        module.i2c.read(0x200, 1)
