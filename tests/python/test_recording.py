"""Recordings and B-mode images from Python: a round trip through the scan library's writer and
reader, the file as h5py reads it, images with their axes, and the simulated medium chosen from
Python before the first open."""

import json
import os
import re
import shutil
import subprocess
import sys

import h5py
import numpy as np
import pytest

from ostrel.scan import PlaneWaves, Session, UffReader, UffWriter, bmode


@pytest.fixture
def recorded(ready, tmp_path):
    """Three frames of plane waves written from Python: (path, session's recording, frames as
    written)."""
    sequence = PlaneWaves(angles=np.radians([-5, 5]), depth=10e-3)
    path = tmp_path / "echoes.uff"
    with Session(sequence, ready) as session:
        recording = session.recording
        written = []
        with UffWriter(path, recording) as writer:
            for frame in session.take(3):
                written.append(sequence.assemble(frame))
                writer.append(written[-1])
                assert writer.frames == len(written)
    return path, recording, written


def test_a_recording_reads_back_as_written(recorded):
    path, recording, written = recorded
    reader = UffReader(path)
    assert len(reader) == 3
    for n, frame in enumerate(reader):
        assert frame.dtype == np.float32 and frame.shape == recording.frame_shape
        np.testing.assert_array_equal(frame, written[n])
    np.testing.assert_array_equal(reader[-1], written[2])
    with pytest.raises(IndexError):
        reader.read_frame(3)
    read = reader.recording
    for field in ("sampling_frequency", "initial_time", "sound_speed", "prf", "samples",
                  "centre_frequency"):
        assert getattr(read, field) == getattr(recording, field), field
    np.testing.assert_array_equal(read.element_x, recording.element_x)
    assert [w.delay for w in read.waves] == [w.delay for w in recording.waves]
    assert recording.prf == pytest.approx(1e4)  # the session's 100 us between firings


def test_h5py_reads_the_recording(recorded):
    path, recording, written = recorded
    with h5py.File(path, "r") as file:
        cd = file["channel_data"]
        assert cd.attrs["class"] in (b"uff.channel_data", "uff.channel_data")
        data = cd["data"]
        assert data.shape == (3,) + recording.frame_shape and data.dtype == np.float32
        np.testing.assert_array_equal(data[()], np.stack(written))
        assert cd["sampling_frequency"][0, 0] == pytest.approx(32.5e6)
        assert cd["sound_speed"][0, 0] == pytest.approx(1540)
        waves = cd["sequence"]
        assert sorted(waves) == ["sequence_0001", "sequence_0002"]
        for name, wave in zip(sorted(waves), recording.waves):
            assert waves[name]["delay"][0, 0] == wave.delay
            assert waves[name]["source"]["azimuth"][0, 0] == pytest.approx(wave.azimuth)


def test_frames_of_another_shape_are_refused(recorded, tmp_path):
    _, recording, written = recorded
    with UffWriter(tmp_path / "other.uff", recording) as writer:
        with pytest.raises(ValueError, match=r"shape \(2, 128, "):
            writer.append(written[0][:, :, 1:])
    with pytest.raises(ValueError, match="C-contiguous int16"):
        PlaneWaves(angles=np.radians([-5, 5]), depth=10e-3).assemble(np.zeros((8, 64, 32)))


def edit_class(group):
    group.attrs["class"] = np.array([b"uff.channel_data", b"uff.channel_data"])


def edit_class_variable(group):
    group.attrs["class"] = ["uff.channel_data", "uff.channel_data"]


def edit_no_elements(group):
    del group["probe/geometry"]
    group["probe"].create_dataset("geometry", shape=(7, 0), dtype=np.float32)


@pytest.mark.parametrize("edit, message", [
    (edit_class, "attribute class of channel_data holds 2 strings, not one"),
    (edit_class_variable, "attribute class of channel_data holds 2 strings, not one"),
    (edit_no_elements, "channel_data/probe/geometry holds 0 elements, not within 1 to 16384"),
])
def test_a_hostile_recording_is_refused_naming_the_field(recorded, tmp_path, edit, message):
    path = tmp_path / "hostile.uff"
    shutil.copy(recorded[0], path)
    with h5py.File(path, "r+") as file:
        edit(file["channel_data"])
    with pytest.raises(RuntimeError, match=re.escape(f"cannot read {path}: {message}")):
        UffReader(path)


def test_a_bmode_image_has_its_axes_in_metres(recorded, tmp_path):
    path, recording, written = recorded
    image = bmode(recording, written[0], pixel=0.2e-3, top=2e-3, depth=9e-3, dynamic_range=40)
    x, z = image.x, image.z
    assert image.envelope.shape == image.db.shape == image.grey.shape == (z.size, x.size)
    assert x[0] == pytest.approx(recording.element_x[0])
    assert x[-1] == pytest.approx(recording.element_x[-1], abs=0.2e-3)
    np.testing.assert_allclose(np.diff(x), 0.2e-3, rtol=1e-4)
    assert z[0] == pytest.approx(2e-3) and z[-1] == pytest.approx(9e-3, abs=1e-6)
    assert image.db.max() == 0 and image.db.min() >= -40
    assert image.extent[0] < x[0] < x[-1] < image.extent[1]
    width, height = image.write_png(tmp_path / "b.png", "frame 0")
    assert (tmp_path / "b.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and width > x.size


# A session on board 0 of a simulated board set up from Python before the first open.
MEDIUM = """
import json, sys
import numpy as np
import ostrel
from ostrel.acquisition import expected_pattern
ostrel.sim.configure(medium=sys.argv[1])
sequence = ostrel.scan.PlaneWaves(angles=np.radians([-8, 0, 8]), depth=36e-3)
with ostrel.scan.Session(sequence, board=0) as session:
    frame = next(session.take(1, timeout=120))
    firings, samples, _ = sequence.frame_shape
    ramp = expected_pattern(firings, samples, start=sequence.rx_start)
    image = session.bmode(frame, dynamic_range=40)
def brightest(x, z, half=1e-3):
    box = image.db[np.abs(image.z - z) <= half][:, np.abs(image.x - x) <= half]
    return float(box.max())
wires = [(-8e-3, 8e-3), (-8e-3, 16e-3), (-8e-3, 24e-3), (-8e-3, 32e-3), (4e-3, 32e-3),
         (12e-3, 32e-3)]
print(json.dumps({"ramp": bool((frame == ramp).all()),
                  "wires": [brightest(x, z) for x, z in wires],
                  "between": [brightest(0, 12e-3), brightest(10e-3, 20e-3)],
                  "background": float(np.median(image.db))}))
"""


def run_medium(medium):
    result = subprocess.run([sys.executable, "-c", MEDIUM, medium], capture_output=True,
                            text=True, timeout=240, env=os.environ)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


def test_the_medium_chosen_from_python_makes_the_echoes():
    wires = run_medium("wires")
    assert not wires["ramp"]
    assert min(wires["wires"]) > -12, wires  # every wire stands out
    assert max(wires["between"]) < -30 and wires["background"] < -30, wires  # nothing else
    assert run_medium("none")["ramp"], "no medium: the documented test ramp"
