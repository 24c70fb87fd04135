"""Acquisitions with the scan library: sequences of plane, focused or diverging waves, sessions
whose frames are numpy views of the locked host buffers, recordings in the ultrasound file
format, and B-mode images. SI units throughout: metres, radians, seconds, hertz.

    sequence = ostrel.scan.PlaneWaves(angles=np.radians([-10, 0, 10]), depth=30e-3)
    with ostrel.scan.Session(sequence, board=0) as session:
        for frame in session.take(10):      # int16 (firings, samples, 32), no copy
            image = session.bmode(frame)     # x, z in metres; envelope, dB, grey

A frame is read-only and valid until the next frame is taken or it is handed back; copy it
(``np.array(frame)``) to keep it.
"""

import numpy as np

from . import _ostrel
from .recording import BMode, UffReader, UffWriter, bmode
from .session import Frame, Session

bmode_title = _ostrel.scan.bmode_title

_scan = _ostrel.scan
Probe, Wave, Firing = _scan.Probe, _scan.Wave, _scan.Firing
Recording, RecordedWave, SessionStats = _scan.Recording, _scan.RecordedWave, _scan.SessionStats
Sequence = _scan.Sequence

DEFAULT_ANGLES = tuple(np.radians(np.linspace(-10, 10, 5)))
__all__ = ["PlaneWaves", "FocusedLines", "DivergingWaves", "Sequence", "Probe", "Wave", "Firing",
           "Session", "SessionStats", "Frame", "Recording", "RecordedWave", "UffWriter",
           "UffReader", "BMode", "bmode", "bmode_title", "DEFAULT_ANGLES"]


def _spread(angles):
    """(count, largest) of steering angles spread evenly and symmetrically about 0, as the
    board's sequences are planned."""
    a = np.asarray(angles, dtype=float).ravel()
    even = a.size > 0 and np.allclose(a, np.linspace(-a[-1], a[-1], a.size), atol=1e-6)
    if not even:
        raise ValueError("steering angles are spread evenly and symmetrically about 0 "
                         f"(e.g. numpy.radians(numpy.linspace(-10, 10, 5))), not {list(a)}")
    return a.size, float(a[-1])


def _common(depth, frequency=5e6, half_periods=2, speed_of_sound=1540.0, sample_rate=32.5e6,
            pitch=0.3e-3, tgc=None):
    tgc = [] if tgc is None else [float(v) for v in np.asarray(tgc, dtype=float).ravel()]
    return (depth, frequency, half_periods, speed_of_sound, sample_rate, pitch, tgc)


class PlaneWaves(Sequence):
    """Plane waves at steering `angles` (radians), each received on all 128 elements in four
    firings of 32. Other settings (keywords): frequency (Hz), half_periods, speed_of_sound (m/s),
    sample_rate (Hz), pitch (m), tgc (the receive gain, one value per microsecond from the
    trigger, 0 for 40 dB of attenuation to 1 for none, the last held; None: a ramp against
    attenuation)."""

    def __init__(self, angles=DEFAULT_ANGLES, depth=42e-3, **settings):
        count, largest = _spread(angles)
        super().__init__("plane", count, largest, 1, 0.0, 2.0, 0.0, *_common(depth, **settings))

    def __repr__(self):
        return _describe(self, f"{len(self.waves)} angles")


class DivergingWaves(Sequence):
    """Diverging waves from virtual sources `source_distance` metres behind the array (None:
    half its width) at steering `angles` (radians); settings as PlaneWaves."""

    def __init__(self, angles=DEFAULT_ANGLES, depth=42e-3, source_distance=None, **settings):
        count, largest = _spread(angles)
        super().__init__("diverging", count, largest, 1, 0.0, 2.0, source_distance or 0.0,
                         *_common(depth, **settings))

    def __repr__(self):
        return _describe(self, f"{len(self.waves)} angles")


class FocusedLines(Sequence):
    """`lines` lines across the array, each focused at `focus` metres (None: half the depth)
    by the elements within focus / `f_number` around it, received on the 32 around it."""

    def __init__(self, lines=64, depth=42e-3, focus=None, f_number=2.0, **settings):
        super().__init__("focused", 1, 0.0, lines, focus or 0.0, f_number, 0.0,
                         *_common(depth, **settings))

    def __repr__(self):
        return _describe(self, f"{len(self.waves)} lines")


def _describe(sequence, waves):
    applied = (f", {sequence.applied_frequency / 1e6:.4f} MHz applied" if sequence.programmed
               else "")
    firings, samples, _ = sequence.frame_shape
    return (f"{type(sequence).__name__}({waves}, depth={sequence.depth:g} m: {firings} firings x "
            f"{samples} samples{applied})")
