"""The module driver from Python: identity, bring-up, health, the module's life, `-m ostrel`."""

import os
import subprocess
import sys
import threading

import pytest

import ostrel


def test_identity_and_bring_up(module):
    assert module.board == 0
    assert module.get_id() == 0
    assert module.get_firmware_version() == 0xBD612458
    assert module.get_tx_firmware_version() == 0, "TX chips are read by bring-up step 4"
    assert 0 < module.get_fpga_temperature() < 100
    durations = module.bring_up()
    assert len(durations) == 4 and all(d > 0 for d in durations)
    # The TX chips report 0xA1..0xA4; the driver keeps each high nibble.
    assert module.get_tx_firmware_version() == 0xA0A0A0A0
    module.check_firmware_version()
    assert module.is_powereddown() is False
    assert module.is_powered_down() is False
    assert module.get_tx_frequency_range() in (1, 2)


def test_programming_returns_what_the_board_took(ready):
    ready.set_number_of_firings(2)
    assert ready.set_tx_freqency(5e6, 1) == pytest.approx(5e6, rel=0.05)
    assert ready.set_tx_frequency(2.5e6, 0) == pytest.approx(2.5e6, rel=0.05)
    assert ready.set_tx_delay(5, 1e-6, 1) == pytest.approx(1e-6, abs=2e-8)
    assert ready.set_tx_half_periods(2, 0) == 2
    # Both aperture forms, and channel groups as an int or as truth values.
    ready.set_rx_aperture(48, 32, 0)
    ready.set_rx_aperture((1 << 32) - 1, 1)
    ready.set_tx_aperture([True] * 128, 0)
    ready.set_active_channel_group(0xFFFF, 0)
    ready.set_active_channel_group([i % 2 == 0 for i in range(16)], 1)
    with pytest.raises(ValueError, match="128 values, got 3"):
        ready.set_tx_aperture([True] * 3, 0)
    with pytest.raises(ValueError, match="mask of 16 bits"):
        ready.set_active_channel_group(1 << 16, 0)
    with pytest.raises(TypeError):
        ready.set_tx_delay(300, 0.0, 0)  # no channel 300 in an unsigned byte


def test_health(module):
    health = module.health()
    assert len(health.rails) == ostrel._ostrel.RAILS == 24
    assert [rail.index for rail in health.rails] == list(range(24))
    assert all(rail.voltage > 0 and rail.state == "ok" for rail in health.rails)
    assert health.faulted == []
    assert 0 < health.temperature1 < 100 and 0 < health.temperature2 < 100
    plain = health.as_dict()
    assert plain["rails"][3]["state"] == "ok"
    assert plain["rails"][3]["voltage"] == health.rails[3].voltage
    assert plain["fpga_temperature"] == health.fpga_temperature


def test_ucd_blocks_are_bytes(module):
    assert len(module.get_ucd_rail_block_f3(0)) == 6
    assert isinstance(module.get_ucd_block_d7(), bytes) and len(module.get_ucd_block_d7()) == 9
    assert len(module.get_ucd_block_b5()) == 22
    assert len(module.get_ucd_block_ea()) == 29


def test_closed_module_refuses_calls_and_board_reopens():
    module = ostrel.open(0)
    with pytest.raises(ostrel.PCIDeviceException, match="PCIDeviceException: "):
        ostrel.open(0)  # a board is opened once at a time
    module.close()
    module.close()  # closing twice is harmless
    assert module.closed
    with pytest.raises(ValueError, match="the module is closed"):
        module.get_id()
    with ostrel.open(0) as again:
        assert again.get_id() == 0


def test_calls_from_several_threads_are_serialised(ready):
    errors = []

    def read():
        try:
            for _ in range(20):
                assert ready.get_firmware_version() == 0xBD612458
                ready.get_ucd_voltage(1)
        except Exception as error:  # noqa: BLE001
            errors.append(error)

    threads = [threading.Thread(target=read) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []


def run(command, env_extra=None):
    env = dict(os.environ, **(env_extra or {}))
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)


def test_info_mirrors_the_tool():
    python = run([sys.executable, "-m", "ostrel", "info"])
    tool = run([os.environ["OSTREL_TOOL"], "info"])
    assert python.returncode == 0, python.stderr
    assert python.stdout == tool.stdout
    assert "Driver version:      1450" in python.stdout


def test_health_command_and_errors():
    health = run([sys.executable, "-m", "ostrel", "health"])
    assert health.returncode == 0, health.stderr
    lines = health.stdout.splitlines()
    assert lines[0] == "Rail  Voltage    Current    VOUT  IOUT  State"
    assert len(lines) == 1 + 24 + 2
    missing = run([sys.executable, "-m", "ostrel", "--board", "3", "info"])
    assert missing.returncode == 1
    assert missing.stderr.startswith("ostrel: PCIDeviceException: ")
    usage = run([sys.executable, "-m", "ostrel", "frobnicate"])
    assert usage.returncode == 2
