#!/usr/bin/env bash
# Installs what the tests need, builds velto and runs every test, in this order: the formatting
# checks, a check that the kernels include no Python or pybind11 header, the kernel tests
# (GoogleTest through CTest), pytest, the tour (the script, then the notebook executed in a real
# Jupyter kernel), then the kernel tests and pytest again against a build with AddressSanitizer +
# UndefinedBehaviorSanitizer, and last a check that no MLflow store was written into the clone.
# Every layer compiles with warnings as errors.
#
# Each configuration is compiled once: the installed package is built in build/ci-release together
# with the kernel tests, and one sanitized tree, build/ci-sanitized, holds both the sanitized
# kernel tests and the sanitized extension modules. The sanitized tree builds in the background,
# at a lower priority, while the ordinary build and tests run: the single-threaded parts of those
# (the dependency install, the links, the tour) would otherwise leave cores idle. pytest runs on
# every CPU the process may use (pytest-xdist, one worker per CPU `nproc` counts).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# LightGBM and XGBoost run many short OpenMP steps on the small test and tour tables; threads
# that spin while they wait starve each other on a busy runner (a tiny LightGBM fit then takes
# a minute instead of a fraction of a second), threads that sleep do not.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"

# Every stage prints a line when it starts and its time when it ends.
stage_name=""
stage_start=$SECONDS
stage_end() {
  if [ -n "$stage_name" ]; then
    echo "== $stage_name: $((SECONDS - stage_start))s"
  fi
  stage_name=""
}
stage() {
  stage_end
  stage_name=$*
  stage_start=$SECONDS
  echo "== $* (${SECONDS}s so far)"
}
# Runs a build and shows only Ninja's progress lines ("[12/87] Building CXX object ..."), so that
# a long build reports as it goes; on failure the end of its full output follows.
build() {
  local log status
  log=$(mktemp)
  set +e
  "$@" 2>&1 | tee "$log" | grep --line-buffered -E '^ *\[[0-9]+/[0-9]+\] ' | sed -u 's/^ */  /'
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" != 0 ]; then
    tail -n 150 "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}

# MLflow stores in the clone that are older than this run (a reader's `mlflow ui`, say) are not
# the tests' doing: the last stage looks only at what changed after this mark.
run_mark=$(mktemp)

# A background build never outlives the run.
background_pid=""
trap '[ -z "$background_pid" ] || kill "$background_pid" 2>/dev/null || true; rm -f "$run_mark"' EXIT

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
python3 -m pip install -q -c constraints.txt pybind11 scikit-build-core cmake ninja clang-format ruff

stage "formatting: clang-format and ruff"
# The layout is checked, not changed: `clang-format -i` and `ruff format` fix what these report.
find cpp tests \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror
ruff check .
ruff format --check .

stage "rule: kernels stay free of Python"
if grep -rnE 'pybind11|Python\.h' cpp/kernels; then
  echo "cpp/kernels must not include Python or pybind11 headers" >&2
  exit 1
fi

stage "sanitized build started in the background: kernel tests and extension modules under AddressSanitizer and UndefinedBehaviorSanitizer"
# One tree for both, at -O0 with line tables only (-g1): every check stays in, the reports keep
# their file and line numbers, and it compiles in about half the time of -O1 (the sanitized tests
# run somewhat slower, which costs far less than that on a machine with few cores).
cxx=${CXX:-g++}
sanitized="$root/build/ci-sanitized"
sanitized_log=$(mktemp)
cmake -S . -B "$sanitized" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" -DVELTO_SANITIZE=ON -DVELTO_WERROR=ON \
  -DVELTO_BUILD_TESTS=ON -DPython_EXECUTABLE="$(command -v python3)" \
  -Dpybind11_DIR="$(python3 -m pybind11 --cmakedir)" >/dev/null
(
  started=$SECONDS
  nice -n 10 cmake --build "$sanitized" -j "$jobs" >"$sanitized_log" 2>&1
  echo "built in $((SECONDS - started))s" >>"$sanitized_log"
) &
background_pid=$!

stage "installing velto and its pinned dependencies; building the kernel tests in the same tree"
# The build tools are the pinned ones just installed (no isolated build environment), and the
# build tree is fixed, so the kernel tests below run from the tree the package was built in.
release=build/ci-release
build python3 -m pip install -v -c constraints.txt --no-build-isolation \
  -Cbuild-dir="$release" -Ccmake.define.VELTO_WERROR=ON -Ccmake.define.VELTO_BUILD_TESTS=ON \
  ".[test]"

stage "kernel tests"
ctest --test-dir "$release" --output-on-failure -j "$jobs"

stage "pytest"
# Run from a folder outside the source tree so that the installed package is the one imported.
# pytest-benchmark, where the interpreter has it, switches itself off under pytest-xdist with a
# warning that the suite's warning filter would make an error: it is not loaded.
cd "$root/tests"
MPLBACKEND=Agg python3 -m pytest -q -n "$jobs" -p no:cacheprovider -p no:benchmark --rootdir "$root" \
  -c "$root/pyproject.toml" "$root/tests"

# The tour works in a scratch folder under the temporary directory and removes it when done: each
# tour runs with a temporary directory of its own, which must hold no scratch folder afterwards.
tour_scratch=""
check_tour_scratch() {
  local left
  left=$(find "$tour_scratch" -mindepth 1 -maxdepth 1 -name 'velto-tour-*')
  if [ -n "$left" ]; then
    echo "the $1 left its scratch folder behind: $left" >&2
    exit 1
  fi
  rm -rf "$tour_scratch"
}

stage "tour script"
cd "$root"
tour_out=$(mktemp -d)
tour_scratch=$(mktemp -d)
TMPDIR="$tour_scratch" python3 examples/tour.py "$tour_out" >"$tour_out/tour.log" ||
  { cat "$tour_out/tour.log"; exit 1; }
tail -n 3 "$tour_out/tour.log"
rm -rf "$tour_out"
check_tour_scratch "tour script"

stage "tour notebook in a Jupyter kernel"
# nbclient runs every cell in an ipykernel kernel and raises as soon as a cell raises, so the
# notebook's display output and notices run where users see them.
tour_scratch=$(mktemp -d)
TMPDIR="$tour_scratch" python3 - <<'EOF'
import nbformat
from nbclient import NotebookClient

nb = nbformat.read("examples/tour.ipynb", as_version=4)
NotebookClient(nb, timeout=900, kernel_name="python3",
               resources={"metadata": {"path": "examples"}}).execute()
print(f"executed {sum(c.cell_type == 'code' for c in nb.cells)} code cells")
EOF
check_tour_scratch "tour notebook"

stage "sanitized build: waiting for the background build"
# Ninja's latest progress line every 30 seconds, so that the wait is never silent.
polls=0
while kill -0 "$background_pid" 2>/dev/null; do
  sleep 5
  polls=$((polls + 1))
  if [ $((polls % 6)) = 0 ]; then
    grep -E '^ *\[[0-9]+/[0-9]+\] ' "$sanitized_log" | tail -n 1 | sed 's/^ */  /' || true
  fi
done
if ! wait "$background_pid"; then
  background_pid=""
  tail -n 150 "$sanitized_log" >&2
  echo "the sanitized build failed" >&2
  exit 1
fi
background_pid=""
echo "  $(tail -n 1 "$sanitized_log") ($(grep -cE '^ *\[[0-9]+/[0-9]+\] ' "$sanitized_log") steps)"
rm -f "$sanitized_log"

stage "kernel tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$sanitized" --output-on-failure -j "$jobs"

stage "pytest against extension modules built with AddressSanitizer and UndefinedBehaviorSanitizer"
# Imported from the sanitized tree (the installed package stays the ordinary build). The
# interpreter is not linked with the sanitizer runtime, so it is preloaded, followed by
# libstdc++: ASan's exception interceptor needs the real __cxa_throw loaded before the first
# extension throws. The interpreter keeps memory at exit on purpose, so leaks are not reported.
# A report ends the process at once: pytest captures only Python's own streams (--capture=sys), so
# the report, written straight to file descriptor 2, reaches the log.
cd "$root"
asan_runtime=$("$cxx" -print-file-name=libasan.so)
cxx_runtime=$("$cxx" -print-file-name=libstdc++.so)
for lib in "$asan_runtime" "$cxx_runtime"; do
  [ -f "$lib" ] || { echo "$cxx has no $(basename "$lib") to preload" >&2; exit 1; }
done
cd "$root/tests"
(
  export PYTHONPATH="$sanitized/python" LD_PRELOAD="$asan_runtime $cxx_runtime"
  export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  imported=$(python3 -c "import velto.diagnoser.frailscan as m; print(m.__file__)")
  case "$imported" in
    "$PYTHONPATH"/*) ;;
    *) echo "the sanitized build is not the one imported: $imported" >&2; exit 1 ;;
  esac
  MPLBACKEND=Agg python3 -m pytest -q -n "$jobs" --capture=sys -p no:cacheprovider -p no:benchmark \
    --rootdir "$root" \
    -c "$root/pyproject.toml" "$root/tests"
)

stage "no MLflow store left in the clone"
# Tests and the tour must keep MLflow's stores in temporary folders. The store names are
# git-ignored, so git status would not show a stray one: look for stores, and files inside a store
# folder, written since the run began.
stray=$(find "$root" -path "$root/build" -prune -o \( -name mlruns.db -o -name mlflow.db -o \
  -name mlruns -o -path '*/mlruns/*' \) -newer "$run_mark" -print)
if [ -n "$stray" ]; then
  echo "MLflow stores were written into the clone:" >&2
  echo "$stray" >&2
  exit 1
fi

stage_end
echo "== all stages passed in ${SECONDS}s"
