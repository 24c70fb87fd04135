"""Fixtures of the Python package's tests: a module on simulated board 0, freshly opened."""

import os
import pathlib

import pytest

import ostrel


@pytest.fixture
def module():
    with ostrel.open(0) as opened:
        yield opened


@pytest.fixture
def ready(module):
    """A board brought up: the receive and transmit paths running, the front ends delivering
    data rather than their test patterns (which a board keeps across opens, as hardware does)."""
    module.bring_up()
    module.disable_test_patterns()
    return module


@pytest.fixture
def build_dir():
    return pathlib.Path(os.environ["OSTREL_BUILD_DIR"])
