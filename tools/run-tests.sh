#!/usr/bin/env bash
# Installs what the tests need, builds velto and runs every test: the kernel tests (GoogleTest
# through CTest, plain and under AddressSanitizer + UndefinedBehaviorSanitizer), then pytest, then
# pytest again against extension modules built with both sanitizers, then the tour: the script, and
# the notebook executed in a real Jupyter kernel. Every layer compiles with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
stage() { echo "== $* (${SECONDS}s so far)"; }
# LightGBM and XGBoost run many short OpenMP steps on the small test and tour tables; threads
# that spin while they wait starve each other on a busy runner (a tiny LightGBM fit then takes
# a minute instead of a fraction of a second), threads that sleep do not.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"

stage "installing test tools"
if [ ! -f /usr/include/gtest/gtest.h ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev >/dev/null
  else
    echo "GoogleTest (libgtest-dev) is missing; install it or run as root" >&2
    exit 1
  fi
fi
python3 -m pip install -q -c constraints.txt pybind11 scikit-build-core cmake ninja
python3 -m pip install -q -c constraints.txt -Ccmake.define.VELTO_WERROR=ON ".[test]"

stage "rule: kernels stay free of Python"
if grep -rnE 'pybind11|Python\.h' cpp/kernels; then
  echo "cpp/kernels must not include Python or pybind11 headers" >&2
  exit 1
fi

run_kernel_tests() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVELTO_BUILD_PYTHON=OFF -DVELTO_BUILD_TESTS=ON \
    -DVELTO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

stage "kernel tests"
run_kernel_tests build/ci-kernels
stage "kernel tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_kernel_tests build/ci-kernels-sanitized -DVELTO_SANITIZE=ON

stage "pytest"
# Run from a folder outside the source tree so that the installed package is the one imported.
cd "$root/tests"
MPLBACKEND=Agg python3 -m pytest -q -p no:cacheprovider --rootdir "$root" -c "$root/pyproject.toml" "$root/tests"

stage "pytest against extension modules built with AddressSanitizer and UndefinedBehaviorSanitizer"
# Built into its own folder and imported from there (the installed package stays the ordinary
# build). The interpreter is not linked with the sanitizer runtime, so it is preloaded, followed by
# libstdc++: ASan's exception interceptor needs the real __cxa_throw loaded before the first
# extension throws. The interpreter keeps memory at exit on purpose, so leaks are not reported.
# A report ends the process at once: pytest captures only Python's own streams (--capture=sys), so
# the report, written straight to file descriptor 2, reaches the log.
cd "$root"
cxx=${CXX:-g++}
asan_runtime=$("$cxx" -print-file-name=libasan.so)
cxx_runtime=$("$cxx" -print-file-name=libstdc++.so)
for lib in "$asan_runtime" "$cxx_runtime"; do
  [ -f "$lib" ] || { echo "$cxx has no $(basename "$lib") to preload" >&2; exit 1; }
done
sanitized=build/ci-python-sanitized
cmake -S . -B "$sanitized" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELTO_SANITIZE=ON -DVELTO_WERROR=ON -DPython_EXECUTABLE="$(command -v python3)" \
  -Dpybind11_DIR="$(python3 -m pybind11 --cmakedir)" >/dev/null
cmake --build "$sanitized" -j "$jobs" >/dev/null
cd "$root/tests"
(
  export PYTHONPATH="$root/$sanitized/python" LD_PRELOAD="$asan_runtime $cxx_runtime"
  export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  imported=$(python3 -c "import velto.diagnoser.frailscan as m; print(m.__file__)")
  case "$imported" in
    "$PYTHONPATH"/*) ;;
    *) echo "the sanitized build is not the one imported: $imported" >&2; exit 1 ;;
  esac
  MPLBACKEND=Agg python3 -m pytest -q --capture=sys -p no:cacheprovider --rootdir "$root" \
    -c "$root/pyproject.toml" "$root/tests"
)

stage "tour script"
cd "$root"
tour_out=$(mktemp -d)
python3 examples/tour.py "$tour_out" >"$tour_out/tour.log" || { cat "$tour_out/tour.log"; exit 1; }
tail -n 3 "$tour_out/tour.log"
rm -rf "$tour_out"

stage "tour notebook in a Jupyter kernel"
# nbclient runs every cell in an ipykernel kernel and raises as soon as a cell raises, so the
# notebook's display output and notices run where users see them.
python3 - <<'EOF'
import nbformat
from nbclient import NotebookClient

nb = nbformat.read("examples/tour.ipynb", as_version=4)
NotebookClient(nb, timeout=900, kernel_name="python3",
               resources={"metadata": {"path": "examples"}}).execute()
print(f"executed {sum(c.cell_type == 'code' for c in nb.cells)} code cells")
EOF

stage "no MLflow store left in the clone"
# Tests and the tour must keep MLflow's stores in temporary folders. The store names are
# git-ignored, so git status would not show a stray one: look for them.
stray=$(find "$root" -path "$root/build" -prune -o \( -name mlruns.db -o -name mlflow.db -o \
  \( -name mlruns -type d \) \) -print)
if [ -n "$stray" ]; then
  echo "MLflow stores were written into the clone:" >&2
  echo "$stray" >&2
  exit 1
fi

stage "done"
