#!/usr/bin/env python3
"""Writes the nominal calibration tables of the potentiometer-set HV supply board.

Each table gives, for every potentiometer position 0..1023, the output voltage of one rail. The
board's characterisation gives only a few anchor points per rail; between them this script
interpolates with a monotone piecewise cubic (Fritsch-Carlson), so every anchor is met exactly and
no value overshoots its neighbouring anchors. Slopes at the two ends are the end secants. The
values are rounded to 0.1 mV. A lab with its own board replaces the output files with measured
values in the same layout.

Usage: make_voltrim_tables.py [output directory]   (default: the directory of this script)
"""

import os
import sys
import textwrap

POSITIONS = 1024

ANCHORS = {
    "hvp": [(0, 2.62), (100, 45.77), (256, 67.01), (512, 78.23), (1023, 85.44)],
    # The HVM rail dips near its start; those first six positions are given as measured.
    "hvm": [(0, 2.68), (1, 2.72), (2, 2.72), (3, 2.65), (4, 2.93), (5, 3.83),
            (100, 46.4), (256, 67.44), (512, 78.77), (1023, 85.97)],
}


def slopes(xs, ys):
    """Fritsch-Carlson tangents: weighted harmonic mean of neighbouring secants, 0 at extrema."""
    h = [xs[k + 1] - xs[k] for k in range(len(xs) - 1)]
    d = [(ys[k + 1] - ys[k]) / h[k] for k in range(len(h))]
    m = [d[0]] + [0.0] * (len(xs) - 2) + [d[-1]]
    for k in range(1, len(xs) - 1):
        if d[k - 1] * d[k] > 0:
            w1, w2 = 2 * h[k] + h[k - 1], h[k] + 2 * h[k - 1]
            m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k])
    return m


def table(anchors):
    xs = [x for x, _ in anchors]
    ys = [y for _, y in anchors]
    m = slopes(xs, ys)
    values = []
    for p in range(POSITIONS):
        k = max(i for i in range(len(xs)) if xs[i] <= p)
        if xs[k] == p:
            values.append(ys[k])
            continue
        h = xs[k + 1] - xs[k]
        t = (p - xs[k]) / h
        h00, h10 = 2 * t**3 - 3 * t**2 + 1, t**3 - 2 * t**2 + t
        h01, h11 = -2 * t**3 + 3 * t**2, t**3 - t**2
        values.append(h00 * ys[k] + h10 * h * m[k] + h01 * ys[k + 1] + h11 * h * m[k + 1])
    return [round(v, 4) for v in values]


def check(name, anchors, values):
    for x, y in anchors:
        assert values[x] == y, (name, x)
    start = anchors[5][0] if name == "hvm" else 0
    for p in range(start, POSITIONS - 1):
        assert values[p] < values[p + 1], (name, p)


def write(path, name, anchors, values):
    points = ", ".join(f"{x}: {y}" for x, y in anchors)
    note = (f"Nominal {name.upper()} calibration of the potentiometer-set HV supply: output volts "
            "for potentiometer positions 0 to 1023, eight per line. Made by "
            "make_voltrim_tables.py (monotone cubic interpolation, 0.1 mV steps) through the "
            f"board's anchor points (position: volts) {points}. Replace with a board's own "
            "measurements in the same layout.")
    with open(path, "w") as out:
        for line in textwrap.wrap(note, 96):
            out.write(f"// {line}\n")
        for row in range(0, POSITIONS, 8):
            out.write(" ".join(f"{v:.4f}," for v in values[row:row + 8]) + "\n")


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, anchors in ANCHORS.items():
        values = table(anchors)
        check(name, anchors, values)
        write(os.path.join(directory, f"{name}.inc"), name, anchors, values)


if __name__ == "__main__":
    main()
