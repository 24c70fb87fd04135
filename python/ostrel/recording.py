"""Recordings in the ultrasound file format and B-mode images, through the scan library.

A recording's frames are float32 arrays (waves, elements, samples): every wave's echoes on every
element, zeros where an element did not receive it (Sequence.assemble makes one of a session's
frame). The files are HDF5 (group ``channel_data``), readable by h5py and other labs' tools.
"""

import dataclasses
import os

import numpy as np

from . import _ostrel

_scan = _ostrel.scan


class UffWriter:
    """Creates (or replaces) `path` with `recording`'s description; append() adds a frame and
    flushes, so the file holds every frame written whenever the writer stops."""

    def __init__(self, path, recording):
        self.recording = recording
        self.path = os.fspath(path)
        self._native = _scan.UffWriter(self.path, recording)

    def append(self, waves):
        """Appends a frame (waves, elements, samples); ValueError for another shape."""
        self._native.append(self.recording, waves)

    @property
    def frames(self):
        """Frames written so far."""
        return self._native.frames

    def close(self):
        """Flushes and closes the file; later appends raise."""
        self._native.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class UffReader:
    """Reads a recording: its description (`recording`) and its frames by index. RuntimeError
    naming the file, the field and what it holds when the file is no recording or a field is out
    of the format's types or bounds (e.g. "channel_data/probe/geometry holds 0 elements")."""

    def __init__(self, path):
        self.path = os.fspath(path)
        self._native = _scan.UffReader(self.path)
        self.recording = self._native.recording

    def __len__(self):
        return self._native.frames

    def read_frame(self, index):
        """Frame `index` (negative: from the end) as float32 (waves, elements, samples)."""
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError(f"frame {index} of a recording of {len(self)} frames")
        return self._native.read_frame(index)

    __getitem__ = read_frame

    def __iter__(self):
        return (self.read_frame(n) for n in range(len(self)))


@dataclasses.dataclass
class BMode:
    """A B-mode image on square pixels, row 0 the shallowest: `envelope` (the beamformer's
    float32 magnitudes), `db` (relative to the brightest, clipped at -dynamic_range), `grey`
    (uint8), their axes `x` (columns) and `z` (rows) in metres."""

    envelope: np.ndarray
    db: np.ndarray
    grey: np.ndarray
    x: np.ndarray
    z: np.ndarray
    dynamic_range: float
    _image: object = dataclasses.field(repr=False, default=None)

    @property
    def extent(self):
        """(left, right, bottom, top) in metres for matplotlib's imshow."""
        half = (self.x[1] - self.x[0]) / 2 if self.x.size > 1 else 0.0
        return (self.x[0] - half, self.x[-1] + half, self.z[-1] + half, self.z[0] - half)

    def write_png(self, path, title=""):
        """The scan library's figure: axes in mm, a dB bar, `title`; returns (width, height)."""
        return _scan.write_bmode_png(os.fspath(path), self._image, title)


def bmode(recording, waves, *, dynamic_range=50.0, pixel=0.1e-3, top=1e-3, depth=0.0,
          f_number=1.5):
    """Beamforms a frame (waves, elements, samples) of `recording` into a B-mode image by the
    scan library's delay-and-sum: `pixel` metres square, from `top` to `depth` metres (0: as deep
    as the samples reach), receive aperture `f_number`; the dB range `dynamic_range`."""
    image = _scan.form_bmode(recording, waves, dynamic_range, pixel, top, depth, f_number)
    envelope = image.envelope
    peak = float(envelope.max()) if envelope.size else 0.0
    with np.errstate(divide="ignore"):
        db = 20 * np.log10(envelope / peak) if peak > 0 else np.full_like(envelope, -np.inf)
    x = image.x0 + image.pixel * np.arange(image.width)
    z = image.z0 + image.pixel * np.arange(image.height)
    return BMode(envelope, np.maximum(db, -dynamic_range).astype(np.float32), image.grey, x, z,
                 dynamic_range, image)
