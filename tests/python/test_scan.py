"""Sessions of the scan library in numpy: the documented bytes, views of the locked buffers, a
clean stop on Ctrl-C and on failures, sequences that describe themselves."""

import gc
import math
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import ostrel
from ostrel.acquisition import expected_pattern
from ostrel.scan import DivergingWaves, FocusedLines, PlaneWaves, Session

TX_CLOCK = 130e6  # the TX chips count delays in clocks of this rate


def sim_state():
    import ostrel_simstate  # loads the simulated bus: only once a board is open

    return ostrel_simstate


def unlocked(state, addresses):
    """No DMA lock is left on the buffers at `addresses` (the module keeps a table of its own)."""
    return all(state.locks_overlapping(address, 1) == 0 for address in addresses)


def small(kind):
    angles = np.radians([-6, 0, 6])
    return {"plane": lambda: PlaneWaves(angles=angles, depth=8e-3),
            "diverging": lambda: DivergingWaves(angles=angles, depth=8e-3, source_distance=0.02),
            "focused": lambda: FocusedLines(lines=5, depth=8e-3, focus=5e-3)}[kind]()


def slow(module):
    """A session with a frame every 4 s: the first is far away when it is stopped.
    (A stop lets the entry in flight finish: twice the trigger period.)"""
    return Session(FocusedLines(lines=20, depth=8e-3), module, trigger_period=0.2)


@pytest.mark.parametrize("kind", ["plane", "diverging", "focused"])
def test_sequences_describe_themselves_before_and_after_programming(ready, kind):
    sequence = small(kind)
    waves = 5 if kind == "focused" else 3
    firings = 5 if kind == "focused" else 12  # a whole-array wave: four firings of 32
    assert (sequence.kind, len(sequence.waves), sequence.frame_shape) == (
        kind, waves, (firings, sequence.samples, 32))
    assert sequence.samples % 64 == 0 and sequence.samples / 32.5e6 > 2 * 8e-3 / 1540
    assert not sequence.programmed and sequence.applied_frequency == 0
    assert sequence.probe.elements == 128 and sequence.probe.pitch == pytest.approx(0.3e-3)
    if kind != "focused":
        np.testing.assert_allclose([w.angle for w in sequence.waves], np.radians([-6, 0, 6]),
                                   atol=1e-6)
    if kind == "diverging":
        x, z = sequence.waves[2].source
        assert math.hypot(x, z) == pytest.approx(0.02) and z < 0 and x < 0
    if kind == "focused":
        np.testing.assert_allclose([w.source[1] for w in sequence.waves], 5e-3)
        assert [f.rx_origin for f in sequence.firings] == sorted(f.rx_origin for f in
                                                                   sequence.firings)
    sequence.program(ready)
    assert sequence.programmed and sequence.applied_frequency == pytest.approx(5e6, rel=0.02)
    assert sequence.applied_half_periods == 2
    for firing in sequence.firings:
        applied, requested = firing.applied_delays, firing.delays
        assert applied.shape == requested.shape == (128,)
        np.testing.assert_array_less(np.abs(applied - requested), 1.01 / TX_CLOCK)
    assert "MHz applied" in repr(sequence)


def test_sequence_settings_the_board_cannot_run_are_refused():
    with pytest.raises(ValueError, match="spread evenly and symmetrically"):
        PlaneWaves(angles=[0.0, 0.1])
    with pytest.raises(ValueError, match="depth must lie between 0 and 200 mm"):
        PlaneWaves(depth=0.3)
    with pytest.raises(ValueError, match="1 to 1024 lines"):
        FocusedLines(lines=0)


@pytest.mark.parametrize("kind, test_patterns", [("plane", False), ("focused", False),
                                                 ("diverging", True)])
def test_frames_carry_the_documented_pattern(ready, kind, test_patterns):
    sequence = small(kind)
    if test_patterns:
        ready.enable_test_patterns()
    with Session(sequence, ready, buffers=3) as session:
        firings, samples, _ = sequence.frame_shape
        # Receive f is firing f, from sample rx_start on, through the identity map.
        expected = expected_pattern(firings, samples, start=sequence.rx_start,
                                    test_patterns=test_patterns)
        previous = 0.0
        for n, frame in enumerate(session.take(5)):
            assert isinstance(frame, np.ndarray) and frame.dtype == np.int16
            assert (frame.index, frame.receive_overflows, frame.transfer_overflows) == (n, 0, 0)
            assert previous <= frame.timestamp <= time.monotonic()
            previous = frame.timestamp
            np.testing.assert_array_equal(frame, expected)
    assert session.stats().frames == 5


def test_frames_are_views_of_the_locked_buffers(ready):
    state = sim_state()
    sequence = small("focused")
    session = Session(sequence, ready, buffers=3)
    addresses = session.buffer_addresses
    assert len(addresses) == 3 and all(a % 4096 == 0 for a in addresses)
    assert state.locked_buffers() > 0
    frames, copies = [], []
    for n in range(4):
        frame = session.next_frame(timeout=30)
        assert frame.ctypes.data == addresses[n % 3] == np.byte_bounds(frame)[0]
        assert not frame.flags.owndata and not frame.flags.writeable
        assert frame.valid and frame[1:, ::2].valid, "views derived from a frame say so too"
        if frames:
            assert not frames[-1].valid, "handed back when the next was taken"
        frames.append(frame)
        copies.append(frame.copy())
    assert np.shares_memory(frames[0], frames[3]), "the ring reuses its first buffer"
    assert not np.shares_memory(frames[0], frames[1])
    assert type(frames[3] * 2) is np.ndarray and not np.shares_memory(frames[3] * 2, frames[3])
    assert type(copies[0]) is np.ndarray
    with pytest.raises(ValueError):
        frames[3][0, 0, 0] = 1
    session.stop()
    assert not frames[3].valid
    assert unlocked(state, addresses) and session.buffer_addresses == []
    del session
    gc.collect()
    # Released, the memory stays with its views and keeps the last frame.
    np.testing.assert_array_equal(frames[3], copies[3])
    assert frames[3].ctypes.data == addresses[0]


def test_ctrl_c_stops_the_board_and_releases_every_buffer(ready):
    state = sim_state()
    main = threading.get_ident()
    session = slow(ready)
    addresses = session.buffer_addresses
    timer = threading.Timer(0.3, lambda: signal.pthread_kill(main, signal.SIGINT))
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        timer.start()
        for _ in session:
            pass
    assert time.monotonic() - started < 1.5, "the wait ended at the interrupt"
    timer.join()
    assert session.stopped and not session.running
    assert unlocked(state, addresses) and session.buffer_addresses == []
    triggers = state.triggers()
    time.sleep(0.3)
    assert state.triggers() == triggers, "the board is stopped"
    # The module is clean for the next session.
    with Session(small("plane"), ready) as again:
        assert next(again.take(1)).index == 0


def test_a_session_opened_on_a_board_index_closes_its_module():
    session = Session(small("plane"), board=0)
    frame = next(session.take(1))
    assert session.module.bring_up  # an ostrel.Module, brought up by the session
    with session:
        pass
    assert session.module.closed and not frame.valid
    assert sim_state().locked_buffers() == 0


def test_a_frame_is_no_longer_valid_once_its_module_closes(ready):
    session = Session(small("plane"), ready)
    frame = session.next_frame(timeout=30)
    assert frame.valid and frame[1:].valid
    ready.close()  # stops the session first
    assert session.stopped
    assert not frame.valid and not frame[1:].valid


def test_closing_the_module_ends_the_iteration_in_another_thread(ready):
    session = slow(ready)
    closer = threading.Timer(0.2, ready.close)
    closer.start()
    assert list(session) == []
    closer.join()
    assert session.stopped and sim_state().locked_buffers() == 0


def test_session_settings_out_of_range_are_refused(ready):
    with pytest.raises(ValueError, match="a session takes 2 to 8 host buffers"):
        Session(small("plane"), ready, buffers=9)
    with pytest.raises(ValueError, match="trigger_period"):
        Session(small("plane"), ready, trigger_period=2.0)
    with pytest.raises(ValueError, match="not programmed"):
        small("plane").describe()
    with pytest.raises(ValueError, match=r"^trigger period 20 us: shorter than the receive it "
                                         r"starts, \d+\.\d\d us \(\d+ samples at 32.5 MHz\)$"):
        Session(PlaneWaves(depth=42e-3), ready, trigger_period=20e-6)


def test_the_default_trigger_period_holds_a_deep_receive(ready):
    """100 us between firings unless the receive takes longer: a deep sequence is not refused."""
    deep = PlaneWaves(depth=120e-3)
    assert deep.shortest_trigger_period > 100e-6
    with Session(deep, ready) as session:
        assert session.trigger_period == pytest.approx(deep.shortest_trigger_period)
        assert session.next_frame() is not None
    with Session(small("plane"), ready) as session:
        assert session.trigger_period == pytest.approx(100e-6)


def test_a_tgc_curve_outside_0_to_1_is_refused_with_the_range():
    """The board would wrap a value outside 0 to 1 into another gain."""
    for curve, value in (([0.5, 1.5], "1.5 at sample 1"), ([-0.25], "-0.25 at sample 0")):
        with pytest.raises(ValueError, match=rf"^TGC curve: {value} lies outside 0 to 1 "
                                             r"\(0: 40 dB of attenuation, 1: none\)$"):
            PlaneWaves(depth=8e-3, tgc=curve)
    assert list(FocusedLines(lines=4, depth=8e-3, tgc=np.array([0, 0.5, 1])).tgc) == [0, 0.5, 1]
    assert len(small("plane").tgc) == 0


STALL = """
import ostrel, ostrel_simstate
session = ostrel.scan.Session(ostrel.scan.FocusedLines(lines=4, depth=8e-3), 0, frame_limit=1.0)
addresses = session.buffer_addresses
frames = 0
try:
    for frame in session:
        frames += 1
except ostrel.DriverError as error:
    print(type(error).__name__, error, sep=": ")
print(frames > 0, session.stopped, sum(ostrel_simstate.locks_overlapping(a, 1) for a in addresses))
"""


def test_a_driver_failure_stops_the_session_with_its_message():
    """The board's DMA engine stalls after 30 firings: no frame comes, the session stops after
    its frame limit, and the driver's own failure at that stop reaches Python unchanged."""
    env = dict(os.environ, OSTREL_SIM="fault=PcieDmaStalled@30")
    result = subprocess.run([sys.executable, "-c", STALL], capture_output=True, text=True,
                            env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-2:] == [
        "OstrelException: WaitFotPendingTransfers timeout.", "True True 0"]
