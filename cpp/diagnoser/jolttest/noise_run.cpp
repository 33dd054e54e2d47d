#include "noise_run.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "../../kernels/legacy_normal.hpp"
#include "../../kernels/noisy_copy.hpp"
#include "../../kernels/parallel_chunks.hpp"
#include "../../pyglue/class_builder.hpp"

namespace velto::jolttest {

using glue::lib;

py::object Scoring::predictions(py::handle estimator, py::handle data) const {
  if (regressor) return estimator.attr("predict")(data);
  py::object proba = lib("np").attr("asarray")(estimator.attr("predict_proba")(data));
  if (multiclass) return proba;
  return proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -1)];
}

namespace {

// The ten numbers a SturdixSingle returns, one per worst-sample ratio; any other count would pair
// scores with the wrong ratios.
py::list ten_scores(py::handle returned) {
  PyObject* items = PySequence_List(returned.ptr());
  if (items == nullptr) throw py::error_already_set();
  auto scores = py::reinterpret_steal<py::list>(items);
  if (py::len(scores) != static_cast<std::size_t>(kRatios)) {
    throw py::value_error("SturdixSingle.fit_for_robust returned " +
                          std::to_string(py::len(scores)) +
                          " values; the noise run pairs exactly 10 with the worst-sample ratios");
  }
  return scores;
}

// One perturbed copy: made, measured, scored and released. Called with the GIL held.
void run_unit(const NoiseRun& run, NoiseResults& out, std::size_t i, std::size_t j,
              const double* z) {
  const auto rows = static_cast<std::size_t>(run.x.shape(0));
  const auto cols = static_cast<std::size_t>(run.x.shape(1));
  py::array_t<double> copy({run.x.shape(0), run.x.shape(1)});
  double* dst = copy.mutable_data();
  {
    py::gil_scoped_release release;
    fill_noisy_copy(run.x.data(), rows, cols, run.positions.data(), run.positions.size(), z,
                    run.scales[i], dst);
  }
  // A model fitted on a DataFrame is handed one: same columns, same rows, the copy's values.
  py::object data = copy;
  if (run.frame) {
    data = lib("pd").attr("DataFrame")(copy, py::arg("columns") = run.frame.attr("columns"),
                                       py::arg("index") = run.frame.attr("index"),
                                       py::arg("copy") = false);
  }
  py::object worker = run.sturdix(py::arg("estimator") = run.estimator,
                                  py::arg("feature_names") = run.feature_names);
  py::list worst = ten_scores(worker.attr("fit_for_robust")(data, run.y));
  py::object score = run.scoring->score(run.y, run.scoring->predictions(run.estimator, data));
  const std::size_t slot = i * run.rounds + j;
  out.scores[slot] = as_number(score);
  out.worst[slot] = std::move(worst);
  if (j + 1 == run.rounds) out.last_p[i] = worker.attr("p");
}

unsigned worker_count(std::size_t rounds) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t w = std::min<std::size_t>({static_cast<std::size_t>(kNoiseSizes), rounds,
                                               static_cast<std::size_t>(hardware)});
  return static_cast<unsigned>(std::max<std::size_t>(1, w));
}

// Repetitions [begin, end), every size of each. Called without the GIL, on a worker thread or on
// the caller's; ends early once `stop` is set, and sets it when it fails.
void run_repetitions(const NoiseRun& run, NoiseResults& out, std::size_t begin, std::size_t end,
                     std::atomic<bool>& stop, std::thread::id caller) {
  // One thread state for the whole range, active only while the worker holds the GIL.
  py::gil_scoped_acquire thread_state;
  py::gil_scoped_release idle;
  try {
    std::vector<double> z(static_cast<std::size_t>(run.x.shape(0)) * run.positions.size());
    for (std::size_t j = begin; j < end; ++j) {
      if (stop) return;
      fill_standard_normal(static_cast<std::uint32_t>(j), z.data(), z.size());
      for (std::size_t i = 0; i < static_cast<std::size_t>(kNoiseSizes); ++i) {
        if (stop) return;
        py::gil_scoped_acquire gil;
        // Ctrl-C reaches the interpreter's main thread only: the caller's range checks for it.
        if (std::this_thread::get_id() == caller && PyErr_CheckSignals() != 0) {
          throw py::error_already_set();
        }
        run_unit(run, out, i, j, z.data());
      }
    }
  } catch (...) {
    stop = true;
    throw;
  }
}

}  // namespace

NoiseResults run_noise(const NoiseRun& run) {
  const std::size_t rounds = run.rounds;
  NoiseResults out;
  out.scores.assign(kNoiseSizes * rounds, std::numeric_limits<double>::quiet_NaN());
  out.worst.resize(kNoiseSizes * rounds);

  // Contiguous repetition ranges, none left empty.
  const unsigned workers = worker_count(rounds);
  const std::size_t per_chunk = (rounds + workers - 1) / workers;
  const auto chunks = static_cast<unsigned>((rounds + per_chunk - 1) / per_chunk);
  std::atomic<bool> stop{false};
  const std::thread::id caller = std::this_thread::get_id();
  {
    py::gil_scoped_release release;
    for_chunks(rounds, chunks, [&](unsigned, std::size_t begin, std::size_t end) {
      run_repetitions(run, out, begin, end, stop, caller);
    });
  }
  return out;
}

}  // namespace velto::jolttest
