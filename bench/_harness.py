"""What every benchmark shares: best-of-N timing, the peak memory of one run in a fresh child
process, and one output line per workload.

A script lists its workloads as `{name: setup}`, where `setup()` makes fresh, seeded data and
returns `Workload(velto=fn, numpy=fn, ...)` (zero-argument callables), and hands them to
`main(__file__, workloads, check)`. For each workload both implementations are called once (a
warm-up whose results go to `check(name, ours, theirs)`, which raises when they differ), then timed
best of `repeats`; last, each runs in a child process of its own that reports the peak resident
memory the call added.

Peak memory is Linux's high-water mark of the resident set (VmHWM), reset through
/proc/self/clear_refs after the data are made and the call has warmed up once; tracemalloc would
miss every C++ allocation. glibc is told to return freed memory at once (MALLOC_MMAP_THRESHOLD_,
MALLOC_TRIM_THRESHOLD_) so that pages freed by the warm-up cannot hide an allocation.

A callable may return `Excluding(result, seconds)`: time spent in library calls that are not the
benchmark's subject (a model's predict, a tree library's fit). With `subtract=True` it is taken off
that implementation's time; either way the line shows it.

    PYTHONPATH=build/dev/python python3 bench/bench_<search>.py [workload name ...]
"""

import ctypes
import ctypes.util
import gc
import os
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable, Dict, Optional

IMPLEMENTATIONS = ("velto", "numpy")


@dataclass
class Workload:
    velto: Callable[[], Any]
    numpy: Callable[[], Any]
    repeats: int = 3
    memory: bool = True  # measure peak memory in child processes (skip for costly repeats)


@dataclass
class Excluding:
    result: Any
    seconds: float
    subtract: bool = True


@dataclass
class Measured:
    seconds: float
    excluded: float
    result: Any


def call(fn) -> Measured:
    start = time.perf_counter()
    out = fn()
    elapsed = time.perf_counter() - start
    if isinstance(out, Excluding):
        own = elapsed - out.seconds if out.subtract else elapsed
        return Measured(own, out.seconds, out.result)
    return Measured(elapsed, 0.0, out)


def best_of(fn, repeats) -> Measured:
    best: Optional[Measured] = None
    for _ in range(repeats):
        m = call(fn)
        if best is None or m.seconds < best.seconds:
            best = m
    return best


def status_kib(field):
    """A field of /proc/self/status in KiB (VmRSS, VmHWM), 0 where Linux does not report it."""
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def _release_freed_memory():
    gc.collect()
    name = ctypes.util.find_library("c")
    if name:
        try:
            ctypes.CDLL(name).malloc_trim(0)
        except (OSError, AttributeError):
            pass


def peak_added_mib(fn):
    """Peak resident memory one call of `fn` adds, in MiB (NaN where Linux cannot tell)."""
    fn()
    _release_freed_memory()
    try:
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")
    except OSError:
        return float("nan")
    before = status_kib("VmRSS")
    fn()
    return (status_kib("VmHWM") - before) / 1024.0


def peak_in_child(script, name, impl):
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_TRIM_THRESHOLD_="0")
    out = subprocess.run(
        [sys.executable, script, "--peak", name, impl],
        env=env,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return float(out.strip().splitlines()[-1])


def line(name, ours: Measured, base: Measured, peaks):
    text = (
        f"{name:<36} velto {ours.seconds * 1e3:9.1f} ms  numpy {base.seconds * 1e3:9.1f} ms  "
        f"ratio {ours.seconds / base.seconds:6.3f}"
    )
    if peaks is None:
        text += "   peak        -"
    else:
        text += f"   peak +{peaks[0]:7.1f} MiB vs +{peaks[1]:7.1f} MiB"
    if ours.excluded or base.excluded:
        text += f"   (libraries {ours.excluded * 1e3:.0f} / {base.excluded * 1e3:.0f} ms)"
    return text


def main(script, workloads: Dict[str, Callable[[], Workload]], check=None, header=""):
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "--peak":
        work = workloads[args[1]]()
        print(peak_added_mib(getattr(work, args[2])))
        return
    chosen = args or list(workloads)
    if header:
        print(header)
    print("times best of N after a warm-up; ratio velto/numpy; peak: resident memory one call adds")
    for name in chosen:
        work = workloads[name]()
        first = {impl: call(getattr(work, impl)) for impl in IMPLEMENTATIONS}
        if check is not None:
            check(name, first["velto"].result, first["numpy"].result)
        timed = {impl: best_of(getattr(work, impl), work.repeats) for impl in IMPLEMENTATIONS}
        memory = work.memory
        del work, first  # the children measure with this process's data freed
        peaks = [peak_in_child(script, name, impl) for impl in IMPLEMENTATIONS] if memory else None
        print(line(name, timed["velto"], timed["numpy"], peaks), flush=True)
