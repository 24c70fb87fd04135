"""Bring-up: the four steps the driver runs one call at a time."""

import time

STEPS = (1, 2, 3, 4)


def bring_up(module, steps=STEPS) -> list:
    """Runs bring-up `steps` in order (all four by default) and returns each step's duration in
    seconds. A failing step raises the driver's exception; the steps before it stay done."""
    durations = []
    for step in steps:
        start = time.perf_counter()
        module.initialize(step)
        durations.append(time.perf_counter() - start)
    return durations
