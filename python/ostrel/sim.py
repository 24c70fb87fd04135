"""Settings of the simulated board, for teaching and tests.

The simulated PCI bus (the default platform library) reads its settings from the environment
when the first board is opened and the library loaded: ``OSTREL_SIM`` holds short settings as
``key=value,key=value`` and ``OSTREL_SIM_CONFIG`` names a JSON file. Unknown keys and bad values
fail that first open with a message naming them. These functions write the two variables; they
refuse once a board was opened, because the settings would no longer be read.

    import ostrel
    ostrel.sim.configure(boards=2, slots=[3, 5], medium="wires", noise=40, seed=1)
    module = ostrel.open(1)
"""

import os

from . import _ostrel

SETTINGS_VARIABLE = "OSTREL_SIM"
CONFIG_VARIABLE = "OSTREL_SIM_CONFIG"


class AlreadyOpenedError(RuntimeError):
    """The simulated board's settings were changed after the platform library read them."""


def _check_not_opened():
    if _ostrel.board_opened() or _ostrel.platform_loaded():
        raise AlreadyOpenedError(
            "the simulated board reads its settings at the first open; "
            "a board was already opened in this process"
        )


def _text(key, value):
    if isinstance(value, bool):
        text = "true" if value else "false"
    elif isinstance(value, (list, tuple)):
        text = ":".join(str(item) for item in value)
    else:
        text = str(value)
    for bad in ",=":
        if bad in key or bad in text:
            raise ValueError(f"simulator setting {key}={text!r}: ',' and '=' cannot appear")
    if not key or not text:
        raise ValueError(f"simulator setting {key!r}: empty key or value")
    return text


def settings() -> dict:
    """The short settings in ``OSTREL_SIM`` now, as text."""
    result = {}
    for item in filter(None, os.environ.get(SETTINGS_VARIABLE, "").split(",")):
        key, _, value = item.partition("=")
        result[key] = value
    return result


def configure(**new) -> dict:
    """Merges `new` into ``OSTREL_SIM`` and returns the settings now in force.

    A list or tuple becomes ``a:b:c`` (``slots=[3, 5]`` is ``slots=3:5``), a bool ``true`` or
    ``false``, anything else its text; None removes the key. Raises AlreadyOpenedError once a
    board has been opened in this process.
    """
    _check_not_opened()
    merged = settings()
    for key, value in new.items():
        if value is None:
            merged.pop(key, None)
        else:
            merged[key] = _text(key, value)
    if merged:
        os.environ[SETTINGS_VARIABLE] = ",".join(f"{k}={v}" for k, v in merged.items())
    else:
        os.environ.pop(SETTINGS_VARIABLE, None)
    return merged


def use_config_file(path) -> None:
    """Names the JSON settings file (``OSTREL_SIM_CONFIG``); None removes it. Refused once a
    board was opened."""
    _check_not_opened()
    if path is None:
        os.environ.pop(CONFIG_VARIABLE, None)
    else:
        os.environ[CONFIG_VARIABLE] = os.fspath(path)
