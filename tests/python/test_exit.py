"""The interpreter exits cleanly while a daemon thread is taking frames: CPython stops such a
thread when it comes back for the interpreter lock, and the package parks it rather than let
that end the process."""

import subprocess
import sys

import pytest

DAEMON = """
import threading
import ostrel
{setup}
taking = threading.Event()


def take():
    for _ in frames:
        taking.set()


threading.Thread(target=take, daemon=True).start()
assert taking.wait(60), "no frame came"
print("exiting", flush=True)
"""

SESSION = """
from ostrel.scan import FocusedLines, Session
frames = Session(FocusedLines(lines=4, depth=8e-3), 0)
"""

ACQUISITION = """
from ostrel.acquisition import Acquisition, program_plane_waves
module = ostrel.open(0)
module.bring_up()
program_plane_waves(module)
frames = Acquisition(module, samples=64).start()
"""


@pytest.mark.parametrize("setup", [SESSION, ACQUISITION], ids=["session", "acquisition"])
def test_exit_with_a_daemon_thread_taking_frames(setup):
    result = subprocess.run([sys.executable, "-c", DAEMON.format(setup=setup)],
                            capture_output=True, text=True, timeout=120)
    assert "terminate called" not in result.stderr
    assert result.returncode == 0, result.stderr
    assert result.stdout == "exiting\n"
