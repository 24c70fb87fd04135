"""Recordings read back with h5py, as another lab's program reads them: every field of the
layout of the ultrasound file format, the waves' delays against the transmit delays the driver
applied, the data against the frames the session delivered; and a recording that Ctrl-C ended.

Run by ctest with UFF_RECORD (tests/scan/UffRecord.cpp) and OSTREL_TOOL in the environment."""

import json
import math
import os
import re
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import h5py
import numpy as np

UFF_RECORD = os.environ["UFF_RECORD"]
OSTREL_TOOL = os.environ["OSTREL_TOOL"]
FRAMES = 3
ELEMENTS = 128
CHANNELS = 32
TX_CLOCK = 130e6  # the TX chips' clock: applied delays are whole clocks


def text(value):
    return value.decode() if isinstance(value, bytes) else str(value)


class Layout(unittest.TestCase):
    """One recording per kind of wave, checked field by field."""

    def record(self, kind):
        folder = tempfile.mkdtemp()
        paths = [os.path.join(folder, name) for name in ("r.uff", "r.raw", "r.json")]
        subprocess.run([UFF_RECORD, kind, str(FRAMES)] + paths, check=True, timeout=300)
        with open(paths[2]) as f:
            applied = json.load(f)
        raw = np.fromfile(paths[1], dtype="<i2")
        return h5py.File(paths[0], "r"), raw, applied

    def check_object(self, group, cls, name, size=(1, 1), array=(0,)):
        self.assertIsInstance(group, h5py.Group, name)
        self.assertEqual(text(group.attrs["class"]), cls, name)
        self.assertEqual(text(group.attrs["name"]), name)
        self.assertEqual(list(group.attrs["size"]), list(size), name)
        self.assertEqual(list(group.attrs["array"]), list(array), name)

    def number(self, group, name, shape=(1, 1)):
        dataset = group[name]
        self.assertEqual(dataset.shape, shape, name)
        self.assertEqual(dataset.dtype, np.float32, name)
        self.assertEqual(text(dataset.attrs["class"]), "single", name)
        self.assertEqual(text(dataset.attrs["name"]), name)
        self.assertEqual(list(dataset.attrs["complex"]), [0], name)
        self.assertEqual(list(dataset.attrs["imaginary"]), [0], name)
        return dataset[()] if shape != (1, 1) else float(dataset[0, 0])

    def check_top(self, cd, applied):
        fs = applied["sampleRate"]
        self.check_object(cd, "uff.channel_data", "channel_data")
        self.assertAlmostEqual(self.number(cd, "sampling_frequency"), fs, delta=1)
        lag = applied["halfPeriods"] / (4 * applied["frequency"])
        self.assertAlmostEqual(self.number(cd, "initial_time"), applied["rxStart"] / fs - lag,
                               delta=1e-12)
        self.assertEqual(self.number(cd, "sound_speed"), 1540)
        self.assertEqual(self.number(cd, "modulation_frequency"), 0)
        self.assertAlmostEqual(self.number(cd, "PRF"), 1e4, delta=1e-3)
        self.assertEqual(self.number(cd, "N_active_elements"), 32)

    def check_probe(self, cd, applied):
        probe = cd["probe"]
        self.check_object(probe, "uff.linear_array", "probe")
        self.assertEqual(self.number(probe, "N"), ELEMENTS)
        pitch = applied["pitch"]
        self.assertAlmostEqual(self.number(probe, "pitch"), pitch, delta=1e-9)
        self.assertAlmostEqual(self.number(probe, "element_width"), 0.27e-3, delta=1e-9)
        self.assertGreater(self.number(probe, "element_height"), 0)
        geometry = self.number(probe, "geometry", (7, ELEMENTS))
        x = (np.arange(ELEMENTS) - (ELEMENTS - 1) / 2) * pitch
        np.testing.assert_allclose(geometry[0], x, atol=1e-9)
        np.testing.assert_array_equal(geometry[1:5], 0)
        return x

    def check_pulse(self, cd, applied):
        pulse = cd["pulse"]
        self.check_object(pulse, "uff.pulse", "pulse")
        self.assertAlmostEqual(self.number(pulse, "center_frequency"), applied["frequency"],
                               delta=0.5)
        self.assertAlmostEqual(self.number(pulse, "fractional_bandwidth"), 0.7, places=6)
        self.assertEqual(self.number(pulse, "phase"), 0)
        waveform = pulse["waveform"][()]
        self.assertEqual(waveform.shape[1], 1)
        self.assertEqual(set(waveform.ravel()), {1.0, -1.0})

    def check_phantom(self, cd, applied):
        phantom = cd["phantom"]
        self.check_object(phantom, "uff.phantom", "phantom")
        points = self.number(phantom, "points", (4, len(applied["phantom"])))
        expected = np.array(applied["phantom"], dtype=np.float32)
        np.testing.assert_array_equal(points[0], expected[:, 0])
        np.testing.assert_array_equal(points[1], 0)
        np.testing.assert_array_equal(points[2], expected[:, 1])
        np.testing.assert_array_equal(points[3], expected[:, 2])
        self.assertEqual(self.number(phantom, "sound_speed"), 1540)

    def wave_firings(self, applied, w):
        return [f for f in applied["firings"] if f["wave"] == w]

    def check_wave(self, item, name, w, applied, x):
        """The wave's source and delay, against the delays the TX chips hold: every transmitting
        element fires when the wave the file describes passes it, within one TX clock."""
        c = applied["speedOfSound"]
        wave = applied["waves"][w]
        self.check_object(item, "uff.wave", name)
        source = item["source"]
        self.check_object(source, "uff.point", "source")
        distance = self.number(source, "distance")
        azimuth = self.number(source, "azimuth")
        self.assertEqual(self.number(source, "elevation"), 0)
        origin = item["origin"]
        self.check_object(origin, "uff.point", "origin")
        for field in ("distance", "azimuth", "elevation"):
            self.assertEqual(self.number(origin, field), 0)
        apodization = item["apodization"]
        self.check_object(apodization, "uff.apodization", "apodization")
        weights = self.number(apodization, "apodization_vector", (ELEMENTS, 1))[:, 0]
        aperture = np.zeros(ELEMENTS)
        aperture[wave["txOrigin"]:wave["txOrigin"] + wave["txSize"]] = 1
        np.testing.assert_array_equal(weights, aperture)
        self.assertEqual(self.number(item, "event"), w + 1)
        self.assertEqual(self.number(item, "sound_speed"), c)
        delay = self.number(item, "delay")

        delays = np.array(self.wave_firings(applied, w)[0]["appliedDelays"])
        active = aperture > 0
        wavefront = self.number(item, "wavefront")
        if wave["kind"] == 0:  # plane: passes element n at -delay + x_n sin(az) / c
            self.assertEqual(wavefront, 0)
            self.assertTrue(math.isinf(distance) and distance > 0)
            self.assertAlmostEqual(azimuth, wave["angle"], places=6)
            expected = -delay + x * math.sin(azimuth) / c
        else:
            self.assertEqual(wavefront, 1)
            sx, sz = distance * math.sin(azimuth), distance * math.cos(azimuth)
            self.assertAlmostEqual(sx, wave["sourceX"], delta=1e-7)
            self.assertAlmostEqual(sz, wave["sourceZ"], delta=1e-7)
            path = np.hypot(x - sx, sz)
            if sz > 0:  # focused: every wavelet reaches the focus at -delay + |F| / c
                expected = -delay + (distance - path) / c
            else:  # diverging: left the virtual source at -delay - |V| / c
                expected = -delay + (path - distance) / c
        np.testing.assert_array_less(np.abs(delays - expected)[active], 1 / TX_CLOCK)

    def check_data(self, cd, raw, applied):
        data = cd["data"]
        waves = len(applied["waves"])
        samples = applied["samples"]
        self.assertEqual(data.shape, (FRAMES, waves, ELEMENTS, samples))
        self.assertEqual(data.maxshape, (None, waves, ELEMENTS, samples))
        self.assertIsNotNone(data.chunks)
        self.assertEqual(data.dtype, np.float32)
        self.assertEqual(text(data.attrs["class"]), "single")
        firings = applied["firings"]
        frames = raw.reshape(FRAMES, len(firings), samples, CHANNELS)
        expected = np.zeros(data.shape, dtype=np.float32)
        for f, firing in enumerate(firings):
            origin = firing["rxOrigin"]
            for r in range(CHANNELS):  # input r reaches the one aperture element n = r mod 32
                element = origin + (r - origin) % CHANNELS
                expected[:, firing["wave"], element, :] = frames[:, f, :, r]
        self.assertTrue(np.any(expected != 0))
        np.testing.assert_array_equal(data[()], expected)

    def check(self, kind):
        file, raw, applied = self.record(kind)
        with file:
            self.assertEqual(list(file.keys()), ["channel_data"])
            cd = file["channel_data"]
            self.check_top(cd, applied)
            x = self.check_probe(cd, applied)
            self.check_pulse(cd, applied)
            self.check_phantom(cd, applied)
            waves = len(applied["waves"])
            sequence = cd["sequence"]
            self.check_object(sequence, "uff.wave", "sequence", (1, waves), (1,))
            names = ["sequence_%04d" % (w + 1) for w in range(waves)]
            self.assertEqual(sorted(sequence.keys()), names)
            for w, name in enumerate(names):
                with self.subTest(wave=w):
                    self.check_wave(sequence[name], name, w, applied, x)
            self.check_data(cd, raw, applied)

    def test_plane_waves(self):
        self.check("plane")

    def test_focused_lines(self):
        self.check("focused")

    def test_diverging_waves(self):
        self.check("diverging")


class Interrupted(unittest.TestCase):
    """Ctrl-C during `ostrel acquire`: exit 130, the summary line, a recording that opens and
    holds exactly the frames it says, and `ostrel show` images it."""

    def test_sigint_leaves_a_consistent_recording(self):
        folder = tempfile.mkdtemp()
        uff = os.path.join(folder, "cut.uff")
        png = os.path.join(folder, "cut.png")
        tool = subprocess.Popen(
            [OSTREL_TOOL, "acquire", "--phantom", "wires", "--angles", "1", "--depth", "15",
             "--frames", "100000", "--uff", uff, "--png", png],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        progress = bytearray()
        reader = threading.Thread(target=collect, args=(tool.stderr, progress))
        reader.start()
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline and tool.poll() is None:
            done = re.findall(rb"\] (\d+)/100000 frames", bytes(progress))
            if done and int(done[-1]) >= 2:
                break
            time.sleep(0.05)
        self.assertIsNone(tool.poll(), progress.decode(errors="replace"))
        tool.send_signal(signal.SIGINT)
        out, _ = tool.communicate(timeout=120)
        reader.join()
        out = out.decode()
        self.assertEqual(tool.returncode, 130, out + progress.decode(errors="replace"))
        summary = re.search(r"^(\d+) frames, [0-9.]+ MB moved, [0-9.]+ frames/s, 0 overflows$",
                            out, re.M)
        self.assertIsNotNone(summary, out)
        frames = int(summary.group(1))
        self.assertGreaterEqual(frames, 2)
        self.assertLess(frames, 100000)
        self.assertIn("Recording: %s (%d frames)\n" % (uff, frames), out)
        with h5py.File(uff, "r") as file:
            data = file["channel_data/data"]
            self.assertEqual(data.shape[0], frames)
            self.assertTrue(np.any(data[frames - 1] != 0))
        shown = subprocess.run([OSTREL_TOOL, "show", uff, "--png", png], capture_output=True,
                               text=True, timeout=120)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertTrue(shown.stdout.startswith("%s: %d frames of 1 waves, 128 elements x "
                                                % (uff, frames)), shown.stdout)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


def collect(stream, into):
    """Appends what `stream` gives to `into` as it comes, to its end."""
    while True:
        chunk = stream.read1(4096)
        if not chunk:
            return
        into += chunk


if __name__ == "__main__":
    unittest.main(verbosity=2)
