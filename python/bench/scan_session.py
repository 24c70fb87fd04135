"""Frames per second into numpy through ostrel.scan.Session against the scan library's C++
session on the same sequence, in the same run: rounds that alternate the C++ program
(build/bench/scan_session_bench, taking frames by copy with Session::Next and without with
Hold/HandBack) and the Python session, each on a freshly opened simulated board at the fast pace
(the board fires as soon as the host hands a frame back). Every side reads one sample of each
frame; the Python frames are views of the locked host buffers.

    PYTHONPATH=build/python python3 python/bench/scan_session.py [--frames 300] [--rounds 3]
        [--angles 5] [--depth 0.042] [--buffers 4] [--cxx build/bench/scan_session_bench]
"""

import argparse
import math
import os
import re
import statistics
import subprocess
import time

import numpy as np

import ostrel


def python_round(args):
    # As the C++ program plans them: evenly over +-10 degrees, one angle straight down.
    angles = np.radians(np.linspace(-10, 10, args.angles)) if args.angles > 1 else [0.0]
    sequence = ostrel.scan.PlaneWaves(angles=angles, depth=args.depth)
    # The shortest period that holds a receive: at the fast pace the host sets the rate anyway.
    period = math.ceil((sequence.rx_start + sequence.samples) / sequence.sample_rate * 1e6) * 1e-6
    with ostrel.scan.Session(sequence, 0, buffers=args.buffers, trigger_period=period) as session:
        for frame in session.take(args.buffers):  # DDR4 and host pages warm
            frame[0, 0, 0]
        start = time.perf_counter()
        for frame in session.take(args.frames):
            frame[0, 0, 0]
        return args.frames / (time.perf_counter() - start)


def cxx_round(args, mode):
    command = [args.cxx, str(args.frames), mode, str(args.angles), str(args.depth),
               str(args.buffers), "0"]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return float(re.search(r": ([0-9.]+) frames/s", output).group(1))


def main():
    build = os.environ.get("OSTREL_BUILD_DIR", "build")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--angles", type=int, default=5)
    parser.add_argument("--depth", type=float, default=42e-3)
    parser.add_argument("--buffers", type=int, default=4)
    parser.add_argument("--cxx", default=os.path.join(build, "bench", "scan_session_bench"))
    args = parser.parse_args()
    ostrel.sim.configure(pace="fast")  # the C++ program inherits OSTREL_SIM
    results = {"C++ next (copy)": [], "C++ hold (no copy)": [], "Python": []}
    for _ in range(args.rounds):
        results["C++ next (copy)"].append(cxx_round(args, "next"))
        results["C++ hold (no copy)"].append(cxx_round(args, "hold"))
        results["Python"].append(python_round(args))
    median = {name: statistics.median(values) for name, values in results.items()}
    for name, values in results.items():
        print(f"{name:20} median {median[name]:8.1f} frames/s  "
              f"({', '.join(f'{v:.1f}' for v in values)})")
    for name in ("C++ next (copy)", "C++ hold (no copy)"):
        print(f"Python / {name}: {median['Python'] / median[name]:.2f}")


if __name__ == "__main__":
    main()
