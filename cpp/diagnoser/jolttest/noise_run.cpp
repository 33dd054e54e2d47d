#include "diagnoser/jolttest/noise_run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnoser/class_labels/class_labels.hpp"
#include "diagnoser/jolttest/chart_data.hpp"
#include "kernels/legacy_normal.hpp"
#include "kernels/noisy_copy.hpp"
#include "kernels/parallel_chunks.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/estimator_kinds.hpp"
#include "pyglue/feature_names.hpp"

namespace velto::jolttest {

using glue::lib;

py::object Scoring::predictions(py::handle estimator, py::handle data, py::ssize_t rows) const {
  if (regressor) {
    py::object pred = estimator.attr("predict")(data);
    glue::checked_predictions(pred, rows, estimator);
    return pred;
  }
  py::object proba = lib("np").attr("asarray")(estimator.attr("predict_proba")(data));
  glue::checked_probabilities(proba, rows, estimator);
  if (multiclass) return proba;
  return glue::matrix_column_object(proba, py::int_(-1));
}

namespace {

// Each noise size keys its own results (the score table's "std", the worst-sample scores per
// size): a step so small that two sizes round to one key would let the larger size's results
// overwrite the smaller's.
void check_distinct_sizes(py::handle std_step) {
  std::vector<double> sizes;
  py::list shown;
  for (int i = 0; i < kNoiseSizes; ++i) {
    sizes.push_back(to_double(rounded_step(std_step, i)));
    shown.append(py::float_(sizes.back()));
  }
  if (std::adjacent_find(sizes.begin(), sizes.end()) == sizes.end()) return;
  throw py::value_error("std_step " + std::string(py::repr(std_step)) + " gives the noise sizes " +
                        std::string(py::repr(shown)) +
                        " (std_step * i rounded to 8 decimals, i = 0 to " +
                        std::to_string(kNoiseSizes - 1) +
                        "), which must all differ: each size keys its own results. Take a "
                        "std_step of at least 1e-08, or rescale the features (standardised "
                        "features take steps in standard deviations)");
}

}  // namespace

RunSettings checked_run_settings(py::handle runner) {
  RunSettings s;
  // Each repetition is seeded with its number, and seeds are 32-bit.
  s.rounds = static_cast<std::size_t>(
      glue::int_setting(runner.attr("round_size"), "round_size", 1, 1LL << 32));
  // Per noise size and repetition the run keeps its score, its noise size and ten worst-sample
  // scores (a list of float objects), and the repetition's ten ratios.
  glue::check_result_size(static_cast<double>(s.rounds) * kNoiseSizes * (kRatios + 2), 36.0,
                          "round_size");
  const double std_step = glue::finite_setting(runner.attr("std_step"), "std_step");
  // numpy draws no noise of a negative scale, -0.0 included.
  if (std::signbit(std_step)) {
    throw py::value_error(
        "std_step must be a non-negative number (noise size i has the standard deviation "
        "std_step * i); got " +
        std::string(py::repr(runner.attr("std_step"))));
  }
  if (std_step > 0) check_distinct_sizes(runner.attr("std_step"));
  glue::finite_setting(runner.attr("alpha_step"), "alpha_step");
  return s;
}

py::object run_labels(py::handle estimator, py::handle y, py::ssize_t rows) {
  if (glue::is_regressor(estimator)) {
    glue::checked_labels(y, "y", rows, glue::LabelKind::kNumeric);
    return py::reinterpret_borrow<py::object>(y);
  }
  if (!glue::is_classifier(estimator)) {
    throw py::type_error("Robustness needs a regressor or a classifier; got " +
                         type_name(estimator));
  }
  const py::array flat = glue::checked_labels(y, "y", rows, glue::LabelKind::kClasses, estimator);
  const py::array read = glue::auc_labels(flat);
  if (read.is(flat)) return py::reinterpret_borrow<py::object>(y);
  return read;
}

namespace {

// Names that compare element by element with a name, as a numpy array, a pandas Index and a
// pandas Series do: `names == name` is one truth per name, so a name has a position among them.
// Anything else (a tuple, a list kept as it is) compares as one value and gives no position.
bool compares_by_element(py::handle names) {
  if (py::isinstance<py::array>(names)) return true;
  py::object pd = lib("pd");
  return py::isinstance(names, pd.attr("Index")) || py::isinstance(names, pd.attr("Series"));
}

const char* const kElementwiseNames =
    "give the constructor feature_names as a list (it keeps an array of it), an array, or a "
    "pandas Index or Series";

}  // namespace

py::object every_feature_names(py::handle names) {
  if (!compares_by_element(names)) {
    throw py::index_error("change_col is empty, so noise is added to every feature, but " +
                          std::string("feature_names, a ") + type_name(names) +
                          ", compares as one value and names no column; " + kElementwiseNames);
  }
  return names.attr("tolist")();
}

std::vector<std::size_t> noisy_columns(py::handle x, py::handle names, py::handle change_col,
                                       py::ssize_t columns, bool every_feature) {
  const bool frame = py::isinstance(x, lib("pd").attr("DataFrame"));
  const bool by_element = compares_by_element(names);
  const glue::FeatureLookup column_of(names, "change_col", x, "x", glue::UnknownName::kIndexError);
  std::vector<std::size_t> positions;
  for (py::handle name : change_col) {
    if (!by_element) {
      throw py::index_error("change_col: " + std::string(py::repr(name)) +
                            " is not in feature_names, a " + type_name(names) +
                            ", which compares as one value; " + kElementwiseNames);
    }
    const py::ssize_t position = column_of(name);
    if (position >= columns) {
      throw py::index_error("change_col name " + std::string(py::repr(name)) + " is column " +
                            std::to_string(position) + " of feature_names, but x has " +
                            std::to_string(columns) + " columns");
    }
    if (frame) {
      const std::string dtype = glue::unreadable_column(x, position);
      if (!dtype.empty() && every_feature) {
        throw py::type_error("change_col is empty, so noise is added to every feature, but " +
                             std::string(py::repr(name)) + " is column " +
                             std::to_string(position) + " of x, of dtype " + dtype +
                             "; noise is added to numeric columns only: name them in change_col");
      }
      if (!dtype.empty()) {
        throw py::type_error("change_col name " + std::string(py::repr(name)) + " is column " +
                             std::to_string(position) + " of x, of dtype " + dtype +
                             "; noise is added to numeric columns only");
      }
    }
    positions.push_back(static_cast<std::size_t>(position));
  }
  return positions;
}

void set_copy_source(NoiseRun& run, py::handle x, const py::array& matrix,
                     const std::vector<std::size_t>& positions) {
  if (!py::isinstance(x, lib("pd").attr("DataFrame"))) {
    // Converted once and shared read-only by every worker (no copy when already float64).
    run.x = aligned_array<double>(matrix);
    run.positions = positions;
    return;
  }
  run.frame = py::reinterpret_borrow<py::object>(x);
  // Each distinct noisy column once, in order of first mention; the positions then point into
  // them, a repeated name twice, so the copy kernel adds the draws as it does on a whole matrix.
  run.frame_columns.clear();
  run.positions.clear();
  for (std::size_t p : positions) {
    const auto column = static_cast<py::ssize_t>(p);
    auto at = std::find(run.frame_columns.begin(), run.frame_columns.end(), column);
    if (at == run.frame_columns.end()) at = run.frame_columns.insert(at, column);
    run.positions.push_back(static_cast<std::size_t>(at - run.frame_columns.begin()));
  }
  run.x = aligned_array<double>(glue::frame_column_values(x, run.frame_columns));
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

// One perturbed copy: made, measured, scored and released. Called with the GIL held; gives up
// between its two model calls once `stop` is set.
void run_unit(const NoiseRun& run, NoiseResults& out, std::size_t i, std::size_t j, const double* z,
              const std::atomic<bool>& stop) {
  const auto rows = static_cast<std::size_t>(run.x.shape(0));
  const auto cols = static_cast<std::size_t>(run.x.shape(1));
  py::array_t<double> copy({run.x.shape(0), run.x.shape(1)});
  double* dst = copy.mutable_data();
  {
    py::gil_scoped_release release;
    fill_noisy_copy(run.x.data(), rows, cols, run.positions.data(), run.positions.size(), z,
                    run.scales[i], dst);
  }
  // A model fitted on a DataFrame is handed one: a deep copy of the caller's, whose noisy columns
  // are replaced by float64 ones; every other column keeps its dtype (categories included).
  py::object data = copy;
  if (run.frame) {
    data = run.frame.attr("copy")(py::arg("deep") = true);
    py::object set_column = data.attr("isetitem");
    for (std::size_t k = 0; k < run.frame_columns.size(); ++k) {
      set_column(run.frame_columns[k],
                 copy[py::make_tuple(py::slice(py::none(), py::none(), py::none()), k)]);
    }
  }
  py::object worker = run.sturdix(py::arg("estimator") = run.estimator,
                                  py::arg("feature_names") = run.feature_names);
  py::list worst = ten_scores(worker.attr("fit_for_robust")(data, run.y));
  if (stop) return;
  py::object score =
      run.scoring->score(run.y, run.scoring->predictions(run.estimator, data, run.x.shape(0)));
  const std::size_t slot = i * run.rounds + j;
  out.scores[slot] = to_double(score);
  out.worst[slot] = std::move(worst);
  if (j + 1 == run.rounds) out.last_p[i] = worker.attr("p");
}

// One worker per noise size at most, and no more than the CPUs the process may run on.
unsigned worker_count(std::size_t rounds) {
  const std::size_t w = std::min<std::size_t>(
      {static_cast<std::size_t>(kNoiseSizes), rounds, static_cast<std::size_t>(usable_threads())});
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
        // Ctrl-C reaches the interpreter's main thread only: a range left to the calling thread
        // (no worker thread to be had) checks for it itself.
        if (std::this_thread::get_id() == caller && PyErr_CheckSignals() != 0) {
          throw py::error_already_set();
        }
        run_unit(run, out, i, j, z.data(), stop);
      }
    }
  } catch (...) {
    stop = true;
    throw;
  }
}

}  // namespace

// How often the calling thread looks for Ctrl-C while the workers run.
constexpr std::chrono::milliseconds kSignalPoll{50};

// Joins every worker however the wait ends; a wait left by an exception stops them first.
struct JoinAll {
  std::vector<std::thread>& pool;
  std::atomic<bool>& stop;
  int unwinding = std::uncaught_exceptions();

  ~JoinAll() {
    if (std::uncaught_exceptions() > unwinding) stop = true;
    for (auto& t : pool) t.join();
  }
};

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
  std::vector<std::exception_ptr> errors(chunks);
  std::mutex lock;
  std::condition_variable done;
  unsigned finished = 0;
  auto chunk = [&](unsigned c) noexcept {
    const std::size_t begin = std::min(rounds, c * per_chunk);
    const std::size_t end = std::min(rounds, begin + per_chunk);
    try {
      run_repetitions(run, out, begin, end, stop, caller);
    } catch (...) {
      errors[c] = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> hold(lock);
      ++finished;
    }
    done.notify_all();
  };
  // Ctrl-C reaches Python's handler only when the interpreter's main thread asks for it, and the
  // calling thread would otherwise wait in join() until every range is done. It waits here
  // instead, looking for signals every kSignalPoll: an interrupt stops the workers after their
  // current model call.
  std::exception_ptr interrupted;
  {
    py::gil_scoped_release release;
    std::vector<std::thread> pool;
    pool.reserve(chunks);
    const JoinAll join_all{pool, stop};
    for (unsigned c = 0; c < chunks; ++c) {
      try {
        pool.emplace_back(chunk, c);
      } catch (...) {
        chunk(c);  // no thread to be had (std::system_error): the range runs here
      }
    }
    std::unique_lock<std::mutex> wait(lock);
    while (!done.wait_for(wait, kSignalPoll, [&] { return finished == chunks; })) {
      wait.unlock();
      {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
          interrupted = std::make_exception_ptr(py::error_already_set());
        }
      }
      if (interrupted) {
        stop = true;
        break;
      }
      wait.lock();
    }
  }
  // A signal that came while the last units ran is the caller's too: the run ends with it rather
  // than returning and raising it at the next line.
  if (!interrupted && PyErr_CheckSignals() != 0) throw py::error_already_set();
  if (interrupted) std::rethrow_exception(interrupted);
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return out;
}

}  // namespace velto::jolttest
