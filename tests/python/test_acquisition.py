"""Received data in numpy: the bytes the board delivers, views without a copy, a clean stop."""

import ctypes
import gc
import signal
import threading
import time

import numpy as np
import pytest

import ostrel
from ostrel.acquisition import Acquisition, expected_pattern, program_plane_waves

def sim_state():
    import ostrel_simstate  # loads the simulated bus: only once a board is open

    return ostrel_simstate


# Output channel r takes aperture element 31 - r; channels 4 and 9 are connected to nothing.
REVERSED = [31 - r for r in range(32)]
REVERSED[4] = 32
REVERSED[9] = 200


@pytest.mark.parametrize("firings, samples, mapping, test_patterns", [
    (1, 1024, None, False),
    (3, 256, REVERSED, False),
    (2, 128, None, True),
])
def test_frames_carry_the_documented_pattern(ready, firings, samples, mapping, test_patterns):
    program_plane_waves(ready, firings, mapping=mapping)
    if test_patterns:
        ready.enable_test_patterns()
    expected = expected_pattern(firings, samples, REVERSED if mapping else None,
                                test_patterns=test_patterns)
    with Acquisition(ready, samples=samples, firings=firings, depth=2) as acquisition:
        for frame in acquisition.take(5):
            assert frame.shape == (firings, samples, 32) and frame.dtype == np.int16
            np.testing.assert_array_equal(frame, expected)
    assert acquisition.frames == 5


def test_frames_are_views_of_the_locked_buffers(ready):
    program_plane_waves(ready)
    with Acquisition(ready, samples=512, depth=3) as acquisition:
        frames = list(acquisition.take(4))
        for n, frame in enumerate(frames):
            buffer = acquisition.buffers[n % 3]
            assert frame.ctypes.data == buffer.address
            assert not frame.flags.owndata
            assert np.shares_memory(frame, buffer.view(1, 512))
            assert frame.flags.writeable
        assert frames[0].ctypes.data == frames[3].ctypes.data, "the ring reuses its buffers"
        assert ready.locked_buffers == 3
    assert ready.locked_buffers == 0
    # Released: the views keep the last data, read-only.
    assert not frames[0].flags.writeable
    with pytest.raises(ValueError):
        frames[0][0, 0, 0] = 1


def test_a_view_outlives_its_buffer_and_module(ready):
    module = ready
    program_plane_waves(module)
    acquisition = Acquisition(module, samples=64).start()
    frame = acquisition.next_frame(timeout=10)
    module.close()  # stops the board and releases the buffers
    assert not any(buffer.locked for buffer in acquisition.buffers)
    del acquisition
    gc.collect()
    np.testing.assert_array_equal(frame, expected_pattern(1, 64))  # memory still valid
    assert not frame.flags.writeable


def test_buffers_checked_before_the_board_sees_them(ready):
    buffer = ostrel.DmaBuffer(5000)
    assert buffer.nbytes == 8192 and buffer.address % 4096 == 0
    with pytest.raises(ValueError, match="not locked"):
        buffer.view(1, 64)
    with pytest.raises(ValueError, match="not locked on this module"):
        ready.prepare_transfer_rx_buffer_to_host(0, buffer, 4096, 0)
    ready.lock_dma_buffer(buffer)
    with pytest.raises(ValueError, match="already locked"):
        ready.lock_dma_buffer(buffer)
    with pytest.raises(ValueError, match="do not fit"):
        ready.prepare_transfer_rx_buffer_to_host(0, buffer, 8192, 0, offset=4096)
    with pytest.raises(ValueError, match="do not fit"):
        buffer.view(2, 64, offset=4096)  # 8192 bytes from 4096
    assert buffer.view(1, 64, offset=4096).shape == (1, 64, 32)
    locks = sim_state().locked_buffers()
    with pytest.raises(ostrel.ValidationException, match="transfer indexes: 300"):
        ready.prepare_transfer_rx_buffer_to_host(300, buffer, 4096, 0, offset=4096)
    assert sim_state().locked_buffers() == locks, "a refused program locks nothing"
    ready.release_dma_buffer(buffer)
    with pytest.raises(ValueError, match="not locked on this module"):
        ready.release_dma_buffer(buffer)
    with pytest.raises(ValueError, match="multiple of 64"):
        Acquisition(ready, samples=100)


def test_a_released_buffer_is_never_written_again(ready):
    """Each firing's transfer writes into its own part of the frame's buffer. Once the
    acquisition has released its buffers no lock remains on their memory, and a sequencer started
    again without new programs replays disarmed programs: descriptor errors, nothing written."""
    state = sim_state()
    program_plane_waves(ready, 2)
    with Acquisition(ready, samples=64, firings=2, depth=2) as acquisition:
        for _ in acquisition.take(3):
            pass
    spans = [(buffer.address, buffer.nbytes) for buffer in acquisition.buffers]
    assert [state.locks_overlapping(*span) for span in spans] == [0, 0]
    memory = [np.ctypeslib.as_array((ctypes.c_uint8 * n).from_address(a)) for a, n in spans]
    for part in memory:
        part[:] = 0x5A
    errors, triggers = state.descriptor_errors(), state.triggers()
    ready.enable_sequencer(1)
    ready.trigger_start()
    deadline = time.monotonic() + 30
    while state.triggers() < triggers + 8 and time.monotonic() < deadline:
        time.sleep(0.001)
    ready.trigger_stop()
    ready.wait_for_pending_transfers()
    assert state.triggers() >= triggers + 8
    assert [int(np.count_nonzero(part != 0x5A)) for part in memory] == [0, 0]
    assert state.descriptor_errors() > errors
    del acquisition, memory
    gc.collect()
    assert [state.locks_overlapping(*span) for span in spans] == [0, 0]


def test_releasing_a_buffer_gives_back_every_transfer_into_it(ready):
    """A transfer into a part of the buffer is locked on its own: it goes with the buffer even
    when the buffer's own lock went first (a release of a transfer at its start unlocks it)."""
    state = sim_state()
    buffer = ostrel.DmaBuffer(2 * 4096)
    ready.lock_dma_buffer(buffer)
    ready.prepare_transfer_rx_buffer_to_host(0, buffer, 4096, 0, offset=4096)
    ready.release_host_buffer(buffer, 4096, 0)
    ready.release_dma_buffer(buffer)
    assert not buffer.locked
    assert state.locks_overlapping(buffer.address, buffer.nbytes) == 0


def test_one_shot_transfer(ready):
    """A receive into DDR4 moved by a single transfer, outside any ring."""
    program_plane_waves(ready, 2)
    buffer = ostrel.DmaBuffer(2 * 4096)
    ready.lock_dma_buffer(buffer)
    try:
        with Acquisition(ready, samples=64, firings=2, depth=1) as acquisition:
            next(acquisition.take(1))
        # Entry 1 received firing 1 at DDR4 byte 4096: copy it again, into the second page.
        ready.transfer_rx_buffer_to_host(buffer, 4096, 4096, offset=4096)
        ready.wait_for_pending_transfers()
        np.testing.assert_array_equal(buffer.view(1, 64, offset=4096)[0],
                                      expected_pattern(2, 64)[1])
    finally:
        ready.release_dma_buffer(buffer)


def test_ctrl_c_stops_the_board_and_releases_every_buffer(ready):
    program_plane_waves(ready)
    main = threading.get_ident()
    # One entry every 2 s: the second frame is far away when Ctrl-C comes.
    acquisition = Acquisition(ready, samples=64, depth=2, trigger_period=2_000_000)
    timer = threading.Timer(0.3, lambda: signal.pthread_kill(main, signal.SIGINT))
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        with acquisition:
            timer.start()
            for _ in acquisition:
                pass
    assert time.monotonic() - started < 1.5, "the wait ended at the interrupt"
    assert not acquisition.running
    assert ready.locked_buffers == 0
    assert not any(buffer.locked for buffer in acquisition.buffers)
    before = ready.events().transfers
    time.sleep(0.3)
    assert ready.events().transfers == before, "the board is stopped"
    timer.join()


def test_wait_for_times_out(ready):
    start = time.monotonic()
    assert ready.wait_for(transfers=ready.events().transfers + 1, timeout=0.2) is False
    assert 0.15 < time.monotonic() - start < 1.0
    assert ready.wait_for(receives=0, timeout=0) is True


def test_closing_from_another_thread_ends_a_wait(ready):
    program_plane_waves(ready)
    acquisition = Acquisition(ready, samples=64, trigger_period=2_000_000).start()
    closer = threading.Timer(0.2, ready.close)
    closer.start()
    with pytest.raises(ValueError, match="the module is closed"):
        for _ in acquisition:
            pass
    closer.join()
    assert ready.locked_buffers == 0
    assert not any(buffer.locked for buffer in acquisition.buffers)
