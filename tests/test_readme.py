"""The README's examples, run as a reader runs them: every ```python block of README.md, in order,
in one fresh interpreter, with a scratch working directory (where the tuner's MLflow store lands)
and figures drawn off-screen."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import velto
from child_process import child_environment, run_fresh

README = Path(__file__).resolve().parent.parent / "README.md"
MODULES = [
    "velto.diagnoser.frailscan",
    "velto.diagnoser.gapscan",
    "velto.diagnoser.trustband",
    "velto.diagnoser.jolttest",
    "velto.diagnoser.kitbag",
    "velto.diagnoser.sturdix",
    "velto.automl.tune",
    "velto.automl.tpe",
    "velto.automl.random_search",
    "velto.workflow.knobset",
]


def python_blocks():
    return re.findall(r"^```python\n(.*?)^```$", README.read_text(), flags=re.S | re.M)


@pytest.mark.parametrize("module", MODULES, ids=[m.rsplit(".", 1)[1] for m in MODULES])
def test_every_module_has_an_example(module):
    assert re.search(rf"^from {re.escape(module)} import ", "".join(python_blocks()), flags=re.M)


def test_the_examples_run_in_order(tmp_path):
    script = tmp_path / "readme_examples.py"
    script.write_text("\n".join(python_blocks()))
    # OpenMP threads that sleep while they wait, as in CI and the tour: LightGBM's spinning
    # threads starve each other on a busy machine.
    env = dict(child_environment(), MPLBACKEND="Agg")
    env.setdefault("OMP_WAIT_POLICY", "passive")
    done = subprocess.run(
        [sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True
    )
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-4000:]
    # The tuner's runs went to the store in the working directory, as the README says.
    assert (tmp_path / "mlruns.db").is_file()


def test_a_relative_pythonpath_reaches_a_child_in_another_folder(tmp_path, monkeypatch):
    # The development build's test command, `PYTHONPATH=build/dev/python python3 -m pytest tests`:
    # the children of the tests run in scratch folders and import the same build.
    package_root = Path(velto.__file__).resolve().parent.parent
    monkeypatch.setenv("PYTHONPATH", os.path.relpath(package_root))
    done = run_fresh("import velto; print(velto.__file__)", cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, "")
    assert Path(done.stdout.strip()).resolve() == Path(velto.__file__).resolve()
