"""The package as a lab meets it: installed under a prefix, typed, the simulator's settings."""

import ast
import os
import pathlib
import subprocess
import sys

import pytest

import ostrel

PACKAGE = pathlib.Path(ostrel.__file__).parent


def run_python(code, **env):
    environment = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=environment, timeout=120)


def test_install_under_a_prefix(build_dir, tmp_path):
    prefix = tmp_path / "prefix"
    for component in ("Runtime", "Python"):
        subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix),
                        "--component", component], check=True, capture_output=True)
    site = prefix / "lib" / "python3" / "dist-packages"
    assert (site / "ostrel" / "__init__.pyi").exists()
    assert (site / "ostrel" / "py.typed").exists()
    code = ("import ostrel, pathlib; m = ostrel.open(0); m.bring_up(); "
            "print(pathlib.Path(ostrel.__file__).parent, m.get_tx_firmware_version()); m.close()")
    result = run_python(code, PYTHONPATH=str(site))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [str(site / "ostrel"), str(0xA0A0A0A0)]


def stub_names(path, class_name=None):
    tree = ast.parse(path.read_text())
    body = tree.body
    if class_name:
        body = next(node.body for node in body
                    if isinstance(node, ast.ClassDef) and node.name == class_name)
    names = set()
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.ImportFrom):
            names.update(alias.asname or alias.name for alias in node.names)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets)
    return names


@pytest.mark.parametrize("cls", ["Module", "DmaBuffer", "I2CMaster", "Backplane", "HVSupply",
                                 "EventCounts"])
def test_stubs_cover_every_method(cls):
    public = {name for name in dir(getattr(ostrel, cls)) if not name.startswith("_")}
    assert public - stub_names(PACKAGE / "__init__.pyi", cls) == set()


def test_stubs_cover_the_package():
    public = {name for name in vars(ostrel) if not name.startswith("_")}
    assert public - stub_names(PACKAGE / "__init__.pyi") == set()


SCAN = [("scan", name) for name in ("Sequence", "PlaneWaves", "FocusedLines", "DivergingWaves",
                                    "Probe", "Wave", "Firing", "SessionStats", "Recording",
                                    "RecordedWave")]
SCAN += [("session", name) for name in ("Session", "Frame")]
SCAN += [("recording", name) for name in ("UffWriter", "UffReader", "BMode")]


@pytest.mark.parametrize("module, cls", SCAN)
def test_scan_stubs_cover_every_method_and_every_method_has_a_docstring(module, cls):
    defined = vars(getattr(getattr(ostrel, module), cls))
    public = {name for name in defined if not name.startswith("_")}
    assert public - stub_names(PACKAGE / f"{module}.pyi", cls) == set()
    undocumented = [name for name in public
                    if callable(defined[name]) and not (defined[name].__doc__ or "").strip()]
    assert undocumented == []


def test_scan_stubs_cover_the_scan_package():
    assert set(ostrel.scan.__all__) - stub_names(PACKAGE / "scan.pyi") == set()
    assert {"Session", "Frame"} <= stub_names(PACKAGE / "session.pyi")
    assert {"UffWriter", "UffReader", "BMode", "bmode"} <= stub_names(PACKAGE / "recording.pyi")


def test_every_method_has_a_docstring():
    undocumented = [name for name in dir(ostrel.Module)
                    if not name.startswith("_") and callable(getattr(ostrel.Module, name))
                    and not (getattr(ostrel.Module, name).__doc__ or "").strip()]
    assert undocumented == []


def test_sim_settings_written_before_the_first_open():
    code = """
import os, ostrel
print(ostrel.sim.configure(boards=2, slots=[3, 5], pace="fast"))
ostrel.sim.configure(pace=None, medium="wires")
print(os.environ["OSTREL_SIM"])
try:
    ostrel.sim.configure(medium="a,b")
except ValueError as error:
    print(error)
ostrel.open(0).close()
try:
    ostrel.sim.configure(noise=40)
except ostrel.sim.AlreadyOpenedError as error:
    print("refused:", error)
print(os.environ["OSTREL_SIM"])
"""
    result = run_python(code, OSTREL_SIM="seed=7")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "{'seed': '7', 'boards': '2', 'slots': '3:5', 'pace': 'fast'}",
        "seed=7,boards=2,slots=3:5,medium=wires",
        "simulator setting medium='a,b': ',' and '=' cannot appear",
        "refused: the simulated board reads its settings at the first open; "
        "a board was already opened in this process",
        "seed=7,boards=2,slots=3:5,medium=wires",
    ]


def test_sim_settings_take_effect_at_the_first_open():
    code = """
import ostrel
ostrel.sim.configure(boards=2)
with ostrel.open(1) as module:
    print(module.board)
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["1"]
    assert run_python("import ostrel; ostrel.open(1)").returncode != 0, "one board by default"
