#!/usr/bin/env bash
# Installs what the tests need, builds velto and runs every test: the kernel tests (GoogleTest
# through CTest, plain and under AddressSanitizer + UndefinedBehaviorSanitizer), then pytest, then
# the tour: the script, and the notebook executed in a real Jupyter kernel.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# LightGBM and XGBoost run many short OpenMP steps on the small test and tour tables; threads
# that spin while they wait starve each other on a busy runner (a tiny LightGBM fit then takes
# a minute instead of a fraction of a second), threads that sleep do not.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"

echo "== installing test tools"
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
python3 -m pip install -q -c constraints.txt ".[test]"

echo "== rule: kernels stay free of Python"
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

echo "== kernel tests"
run_kernel_tests build/ci-kernels
echo "== kernel tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_kernel_tests build/ci-kernels-sanitized -DVELTO_SANITIZE=ON

echo "== pytest"
# Run from a folder outside the source tree so that the installed package is the one imported.
cd "$root/tests"
MPLBACKEND=Agg python3 -m pytest -q -p no:cacheprovider --rootdir "$root" -c "$root/pyproject.toml" "$root/tests"

echo "== tour script"
cd "$root"
tour_out=$(mktemp -d)
python3 examples/tour.py "$tour_out" >"$tour_out/tour.log" || { cat "$tour_out/tour.log"; exit 1; }
tail -n 3 "$tour_out/tour.log"
rm -rf "$tour_out"

echo "== tour notebook in a Jupyter kernel"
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
