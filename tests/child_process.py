"""Runs a reproduction in a child process: code that once dereferenced freed or foreign memory
must end there with a result or an ordinary Python exception, not take the test run with it.

A fresh interpreter takes seconds to import the libraries a reproduction uses (twice that under
the sanitizers), so the children are forked from a server: a fresh interpreter, started once per
test process, that imports those libraries and then forks a child for each reproduction. A child
runs the code as `python -c` would (as `__main__`, its own exit status, a traceback on stderr), in
its own process: a crash or a sanitizer report ends the child, and the test sees the signal or
the status. The server only imports (the one pool of threads it has, OpenBLAS's, is stopped and
restarted around a fork by OpenBLAS itself), so forking it is safe; it inherits the environment
(PYTHONPATH, the preloaded sanitizer runtime) of the test process that starts it.

`run_fresh` is for code that must start in a new interpreter (what an import loads, peak memory).
Every child gets `child_environment()`: started in another folder, it imports the same velto.
"""

import atexit
import json
import os
import struct
import subprocess
import sys
import tempfile
import textwrap

# What the reproductions import; a child imports anything else itself.
PRELOAD = [
    "numpy",
    "sklearn.dummy",
    "sklearn.linear_model",
    "velto.diagnoser.frailscan",
    "velto.diagnoser.jolttest",
    "velto.diagnoser.sturdix",
    "velto.diagnoser.trustband",
]


# The folder pytest was started in (the test modules import this one before any test changes the
# working folder). A relative PYTHONPATH entry, as in `PYTHONPATH=build/dev/python python3 -m
# pytest tests`, names a folder under it; an empty entry names the folder itself.
STARTED_IN = os.getcwd()


def child_environment(env=None):
    """`env` (by default this process's environment) with every relative PYTHONPATH entry made
    absolute against the folder pytest was started in, so that a child started in any folder (a
    scratch folder, or wherever a test has moved to) imports what the test process imports."""
    env = dict(os.environ if env is None else env)
    if env.get("PYTHONPATH"):
        entries = env["PYTHONPATH"].split(os.pathsep)
        env["PYTHONPATH"] = os.pathsep.join(
            os.path.abspath(os.path.join(STARTED_IN, entry)) for entry in entries
        )
    return env


def run_fresh(code, options=(), args=(), cwd=None, env=None, timeout=300):
    """The finished fresh interpreter (stdout, stderr, returncode) of `code`, dedented:
    `python <options> -c <code> <args>` in `cwd` with child_environment(env)."""
    return subprocess.run(
        [sys.executable, *options, "-c", textwrap.dedent(code), *args],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=child_environment(env),
        timeout=timeout,
    )


def run_child(code, timeout=300):
    """The finished child (stdout, stderr, returncode) of `code`, dedented, forked from the
    server; subprocess.TimeoutExpired after `timeout` seconds, as subprocess.run raises."""
    code = textwrap.dedent(code)
    reply = _server().ask({"code": code, "timeout": timeout})
    if reply["timed_out"]:
        raise subprocess.TimeoutExpired(
            ["<forked child>"], timeout, reply["stdout"], reply["stderr"]
        )
    return subprocess.CompletedProcess(
        ["<forked child>"], reply["returncode"], reply["stdout"], reply["stderr"]
    )


# ------------------------------------------------------------------------------------ the client


def _send(stream, message):
    data = json.dumps(message).encode()
    stream.write(struct.pack("<Q", len(data)) + data)
    stream.flush()


def _receive(stream):
    header = stream.read(8)
    if len(header) < 8:
        return None
    (size,) = struct.unpack("<Q", header)
    return json.loads(stream.read(size))


class _Server:
    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), *PRELOAD],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            # Started by the first reproduction, in whatever folder that test works in.
            env=child_environment(),
        )
        atexit.register(self.close)

    def ask(self, request):
        _send(self.process.stdin, request)
        reply = _receive(self.process.stdout)
        if reply is None:
            raise RuntimeError(f"the child server ended with status {self.process.wait()}")
        return reply

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait()


_current = None


def _server():
    global _current
    if _current is None or _current.process.poll() is not None:
        _current = _Server()
    return _current


# ------------------------------------------------------------------------------------ the server


def _run_forked(code, out_path, err_path):
    """In the forked child: `code` with stdout and stderr sent to the two files; never returns."""
    status = 1
    try:
        # The server emptied both files before the fork.
        for fd, path, flags in (
            (0, os.devnull, os.O_RDONLY),
            (1, out_path, os.O_WRONLY),
            (2, err_path, os.O_WRONLY),
        ):
            target = os.open(path, flags)
            os.dup2(target, fd)
            os.close(target)
        sys.stdin = open(0, closefd=False)
        sys.stdout = open(1, "w", encoding="utf-8", closefd=False)
        sys.stderr = open(
            2, "w", encoding="utf-8", errors="backslashreplace", buffering=1, closefd=False
        )
        try:
            exec(compile(code, "<string>", "exec"), {"__name__": "__main__"})
            status = 0
        except SystemExit as e:
            if e.code is None:
                status = 0
            elif isinstance(e.code, int):
                status = e.code
            else:
                print(e.code, file=sys.stderr)
        except BaseException:
            import traceback

            traceback.print_exc()
    finally:
        try:
            sys.stdout.flush()
            sys.stderr.flush()
        finally:
            os._exit(status & 0xFF)


def _wait(pid, timeout):
    """The child's status as subprocess reports it (-N for signal N), or None after `timeout`."""
    import time

    deadline = time.monotonic() + timeout
    delay = 0.001
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return None
        time.sleep(delay)
        delay = min(delay * 2, 0.05)


def _serve(modules):
    import importlib

    for name in modules:
        importlib.import_module(name)
    requests, replies = sys.stdin.buffer, sys.stdout.buffer
    with tempfile.TemporaryDirectory() as folder:
        out_path, err_path = os.path.join(folder, "out"), os.path.join(folder, "err")
        while (request := _receive(requests)) is not None:
            for path in (out_path, err_path):
                open(path, "w").close()
            pid = os.fork()
            if pid == 0:
                _run_forked(request["code"], out_path, err_path)
            returncode = _wait(pid, request["timeout"])
            with open(out_path, encoding="utf-8", errors="replace") as out:
                stdout = out.read()
            with open(err_path, encoding="utf-8", errors="replace") as err:
                stderr = err.read()
            _send(
                replies,
                {
                    "returncode": returncode,
                    "timed_out": returncode is None,
                    "stdout": stdout,
                    "stderr": stderr,
                },
            )


if __name__ == "__main__":
    _serve(sys.argv[1:])
