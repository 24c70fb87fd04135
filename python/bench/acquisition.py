"""Frames per second into numpy on the simulated board: continuous acquisition through
ostrel.acquisition.Acquisition, each frame a view of its locked host buffer, handed back before
the next. Frames of 4 firings x 16384 samples x 32 channels (4 MiB), a ring of 4 buffers, one
tick between triggers: the shape of build/bench/acquisition_bench's Acquisition/1/1, whose host
acknowledges frames inside the interrupt callback instead.

    PYTHONPATH=build/python python3 python/bench/acquisition.py [frames] [view|max]

One acquisition per run, on a freshly opened and brought-up board.
"""

import sys
import time

import ostrel
from ostrel.acquisition import Acquisition, program_plane_waves

FIRINGS, SAMPLES, DEPTH = 4, 16384, 4


def run(module, frames, touch):
    with Acquisition(module, samples=SAMPLES, firings=FIRINGS, depth=DEPTH,
                     trigger_period=1) as acquisition:
        for _ in acquisition.take(DEPTH):  # DDR4 and host pages warm
            pass
        start = time.perf_counter()
        for frame in acquisition.take(frames):
            touch(frame)
        elapsed = time.perf_counter() - start
    return frames / elapsed, frames * FIRINGS * SAMPLES * 64 / elapsed / 1e6


TOUCH = {"view": lambda frame: frame[0, 0, 0], "max": lambda frame: frame.max()}


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    touch = sys.argv[2] if len(sys.argv) > 2 else "view"
    with ostrel.open(0) as module:
        module.bring_up()
        module.disable_test_patterns()
        program_plane_waves(module, FIRINGS)
        fps, mbps = run(module, frames, TOUCH[touch])
        print(f"{touch}: {fps:.1f} frames/s, {mbps:.1f} MB/s")


if __name__ == "__main__":
    main()
