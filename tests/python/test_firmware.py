"""Firmware updates run on a thread of their own while the caller's progress function is fed."""

import os
import shutil
import subprocess
import tempfile
import threading

import pytest

import ostrel


@pytest.fixture
def tx_files():
    # The driver takes TX programming file names of at most 63 characters.
    directory = tempfile.mkdtemp(prefix="tx", dir="/tmp")
    sea, sed = os.path.join(directory, "tx.sea"), os.path.join(directory, "tx.sed")
    subprocess.run([os.environ["OSTREL_SSPI_WRITER"], sea, sed, "8"], check=True)
    yield sea, sed
    shutil.rmtree(directory)


def test_tx_update_reports_progress_from_the_calling_thread(module, tx_files):
    reports = []
    caller = threading.get_ident()

    def progress(percent, status):
        assert threading.get_ident() == caller
        reports.append((percent, status))

    module.update_tx_firmware(*tx_files, progress=progress, interval=0.005)
    statuses = [status for _, status in reports]
    assert statuses[-1] == "Tx #4/4 firmware update successful"
    assert any(status.startswith("Updating Tx #1/4") for status in statuses), statuses
    assert all(0.0 <= percent <= 100.0 for percent, _ in reports)
    assert all(a != b for a, b in zip(reports, reports[1:])), "only changes are reported"
    assert module.get_update_tx_firmware_status() == "Tx #4/4 firmware update successful"


def test_progress_exception_is_raised_after_the_update_ended(module, tx_files):
    def progress(percent, status):
        raise KeyError("stop drawing")

    with pytest.raises(KeyError, match="stop drawing"):
        module.update_tx_firmware(*tx_files, progress=progress, interval=0.005)
    # The update was not abandoned half way: it ran to its end.
    assert module.get_update_tx_firmware_status() == "Tx #4/4 firmware update successful"


def test_other_threads_may_poll_during_an_update(module, tx_files):
    seen = []
    done = threading.Event()

    def poll():
        while not done.is_set():
            seen.append(module.get_update_tx_firmware_status())

    poller = threading.Thread(target=poll)
    poller.start()
    try:
        module.update_tx_firmware(*tx_files)
    finally:
        done.set()
        poller.join()
    assert any(status.startswith("Updating Tx") for status in seen)


def test_arguments_refused_before_the_update_starts(module, tx_files):
    with pytest.raises(ValueError, match="interval must be positive"):
        module.update_tx_firmware(*tx_files, interval=0)
    long_name = "/tmp/" + "x" * 60 + ".sea"
    with pytest.raises(ValueError, match="at most 63 characters: '/tmp/xxx"):
        module.update_tx_firmware(long_name, tx_files[1])
    assert module.get_update_tx_firmware_status() == "", "no update was started"
