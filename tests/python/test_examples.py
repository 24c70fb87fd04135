"""The package's example programs run as a lab runs them, headless: they cannot rot."""

import os
import pathlib
import subprocess
import sys

import matplotlib.image

EXAMPLES = pathlib.Path(os.environ["OSTREL_SOURCE_DIR"]) / "python" / "examples"


def test_the_bmode_example_saves_its_figure_without_a_display(tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["MPLBACKEND"] = "Agg"
    result = subprocess.run([sys.executable, str(EXAMPLES / "bmode.py"), "--frames", "2"],
                            cwd=tmp_path, env=env, capture_output=True, text=True, timeout=240)
    assert result.returncode == 0, result.stderr
    assert "B-mode figure written to bmode.png" in result.stdout
    assert "PlaneWaves(5 angles" in result.stdout
    figure = matplotlib.image.imread(tmp_path / "bmode.png")
    assert figure.shape[:2] == (600, 600)
    # The picture (left of the dB bar) holds dark and bright pixels: an image, not a blank.
    picture = figure[100:500, 100:440, :3].mean(axis=2)
    assert picture.min() < 0.1 and picture.max() > 0.9
