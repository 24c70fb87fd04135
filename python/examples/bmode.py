#!/usr/bin/python3
"""Acquires frames of plane waves on a board and shows the B-mode image of the last one with
matplotlib; where there is no display (or with --output) the figure goes to a PNG file.

    PYTHONPATH=build/python python3 python/examples/bmode.py [--frames 4] [--output bmode.png]

On the simulated board the default phantom (six wires and a cyst in speckle) is imaged, unless
OSTREL_SIM or OSTREL_SIM_CONFIG choose a medium.
"""

import argparse
import os

import matplotlib
import matplotlib.pyplot as plt
import numpy as np

import ostrel


def acquire(board, frames):
    """The last of `frames` frames of five plane waves over +-10 degrees, 42 mm deep, as a
    B-mode image, and the figure's title."""
    sequence = ostrel.scan.PlaneWaves(angles=np.radians(np.linspace(-10, 10, 5)), depth=42e-3)
    with ostrel.scan.Session(sequence, board) as session:
        for frame in session.take(frames, timeout=120):
            pass
        image = session.bmode(frame)  # beamformed before the frame is handed back
        print(f"{sequence}: {session.stats()}")
        title = ostrel.scan.bmode_title(session.recording, frame.index)
    return image, title


def show(image, title, output):
    figure, axes = plt.subplots(figsize=(6, 6))
    mm = [edge * 1e3 for edge in image.extent]
    picture = axes.imshow(image.db, cmap="gray", extent=mm, vmin=-image.dynamic_range, vmax=0)
    axes.set_xlabel("lateral position (mm)")
    axes.set_ylabel("depth (mm)")
    axes.set_title(title)
    figure.colorbar(picture, ax=axes, label="dB")
    interactive = matplotlib.get_backend() in getattr(matplotlib.rcsetup, "interactive_bk", [])
    if output or not interactive:
        figure.savefig(output or "bmode.png", dpi=100)
        print(f"B-mode figure written to {output or 'bmode.png'}")
    else:
        plt.show()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--board", type=int, default=0)
    parser.add_argument("--frames", type=int, default=4)
    parser.add_argument("--output", help="PNG file for the figure (default: shown on screen)")
    args = parser.parse_args()
    simulated = not os.environ.get("OSTREL_PLATFORM")
    if simulated and "medium" not in ostrel.sim.settings() and "OSTREL_SIM_CONFIG" not in os.environ:
        ostrel.sim.configure(medium="default")
    image, title = acquire(args.board, args.frames)
    show(image, title, args.output)


if __name__ == "__main__":
    main()
