"""Sessions of the scan library: frames of a sequence through the board's whole data path,
handed to Python as read-only numpy views of the locked host buffers (ostrel.scan re-exports
Session and Frame)."""

import os

import numpy as np

from . import _ostrel
from .bringup import bring_up
from .recording import UffWriter, bmode

_scan = _ostrel.scan


class _Holding:
    """Whether a frame is still the host's (shared by the frame and the views derived from it):
    until it is handed back or its session stops, also by its module's closing."""
    __slots__ = ("valid", "session")

    def __init__(self, session):
        self.valid, self.session = True, session


class Frame(np.ndarray):
    """A frame as the session holds it: int16 (firings, samples, 32), a read-only view of the
    session's locked host buffer. `index` counts from 0 at the start; `timestamp` is when the
    board's transfer interrupt told the host (seconds of time.monotonic()); the overflow counts
    are those since the start. `valid` turns False once the frame is handed back (the board
    may then overwrite it) or the session stops (its memory then keeps the last data)."""

    index = 0
    timestamp = 0.0
    receive_overflows = transfer_overflows = 0
    buffer = 0
    _holding = None

    def __array_finalize__(self, obj):
        if obj is not None:
            for name in ("index", "timestamp", "receive_overflows", "transfer_overflows",
                         "buffer", "_holding"):
                setattr(self, name, getattr(obj, name, getattr(Frame, name)))

    def __array_wrap__(self, array, *args, **kwargs):
        # Results of arithmetic are new arrays, not frames.
        array = super().__array_wrap__(array, *args, **kwargs)
        if array is self or not isinstance(array, Frame):
            return array
        return array[()] if array.shape == () else array.view(np.ndarray)

    @property
    def valid(self):
        holding = self._holding
        return holding is not None and holding.valid and not holding.session.stopped

    def copy(self, order="C"):
        """A copy of the data as a plain array, which stays when the frame goes."""
        return np.array(self, order=order)


class Session:
    """Frames of `sequence` through the scan library's session on a board.

    `board`: an index (the session opens the board, brings it up and closes it at the end) or
    an opened and brought-up ostrel.Module. The sequence is programmed into the board (its
    applied delays and frequency then read back). `buffers`: host buffers in the ring (2 to 8);
    `trigger_period`: seconds between firings (whole microseconds; None: 100 us, or the
    shortest that holds the sequence's receive when that is longer); after `frame_limit`
    seconds without a frame the session stops with RuntimeError.

    Frames are taken by iteration, take(n) or next_frame(); each hands the previous one back.
    The triggers start with the first frame (or start()). Leaving a `with` block, stop(),
    closing the module, and Ctrl-C while waiting (KeyboardInterrupt) stop the board and
    release every buffer. Take frames on one thread; stop() and request_stop() work from any.
    """

    def __init__(self, sequence, board=0, *, buffers=2, trigger_period=None,
                 frame_limit=120.0):
        if trigger_period is None:
            trigger_period = max(100e-6, sequence.shortest_trigger_period)
        ticks = round(trigger_period * 1e6)
        if not 1 <= ticks <= 1 << 20:
            raise ValueError(f"trigger_period: 1e-6 to 1.048576 s, not {trigger_period}")
        self.sequence, self.trigger_period = sequence, ticks * 1e-6
        self._owned = None
        if isinstance(board, _ostrel.Module):
            self.module = board
        else:
            self.module = self._owned = _ostrel.Module(board)
        try:
            if self._owned is not None:
                bring_up(self._owned)
            self._native = _scan.NativeSession(self.module, sequence, buffers, ticks,
                                               frame_limit)
        except BaseException:
            if self._owned is not None:
                self._owned.close()
            raise
        self._frame = None
        self._started = False

    def start(self):
        """Starts the triggers (the first frame does so too)."""
        if not self._started:
            self._native.start()
            self._started = True
        return self

    def next_frame(self, timeout=None):
        """Hands the previous frame back and returns the next Frame; None when `timeout`
        seconds pass first or once the session is stopped."""
        self.hand_back()
        self.start()
        held = self._native.hold(timeout)
        if held is None:
            return None
        rows, index, timestamp, receive_overflows, transfer_overflows, buffer = held
        frame = rows.view(Frame)
        frame.index, frame.timestamp, frame.buffer = index, timestamp, buffer
        frame.receive_overflows, frame.transfer_overflows = receive_overflows, transfer_overflows
        frame._holding = _Holding(self._native)
        self._frame = frame
        return frame

    def hand_back(self):
        """Gives the frame out with the host back to the board; it is then no longer valid."""
        frame, self._frame = self._frame, None
        if frame is not None:
            frame._holding.valid = False
            self._native.hand_back()

    def __iter__(self):
        while True:
            frame = self.next_frame()
            if frame is None:
                return
            yield frame

    def take(self, count, timeout=30.0):
        """Yields `count` frames; TimeoutError when one takes longer than `timeout` seconds."""
        for _ in range(count):
            frame = self.next_frame(timeout)
            if frame is None:
                if self.stopped:
                    raise RuntimeError("the session was stopped")
                raise TimeoutError(f"no frame within {timeout} s")
            yield frame

    def stop(self):
        """Stops the board and releases every buffer; the module too when the session opened
        it. Frames keep their memory (no longer written). Safe to call more than once."""
        if self._frame is not None:
            self._frame._holding.valid = False
            self._frame = None
        try:
            self._native.stop()
        finally:
            if self._owned is not None:
                self._owned.close()

    close = stop

    def request_stop(self):
        """Makes a wait in another thread return None; safe from any thread."""
        self._native.request_stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    @property
    def running(self):
        """Started and not stopped."""
        return self._native.running

    @property
    def stopped(self):
        """Stopped: by stop(), Ctrl-C, its module's closing or a silent board."""
        return self._native.stopped

    @property
    def buffer_addresses(self):
        """Host addresses of the ring's locked buffers (empty once stopped)."""
        return self._native.buffer_addresses

    def stats(self):
        """Frames and bytes taken so far, their seconds, the overflows counted."""
        return self._native.stats()

    @property
    def recording(self):
        """The recording's description of this session (sequence as applied, firing rate)."""
        return self.sequence.describe(self.trigger_period)

    def bmode(self, frame, **settings):
        """The B-mode image of `frame` (see ostrel.scan.bmode for the settings)."""
        return bmode(self.recording, self.sequence.assemble(frame), **settings)

    def record(self, path, frames, timeout=30.0):
        """Records the next `frames` frames into the ultrasound file `path`; returns the path."""
        with UffWriter(path, self.recording) as writer:
            for frame in self.take(frames, timeout):
                writer.append(self.sequence.assemble(frame))
        return os.fspath(path)
