// The noise run of Robustness.fit: every noise size i = 0..4 and repetition j, one perturbed copy
// of the test matrix, measured by a fresh SturdixSingle and scored.
//
// Copies are made one at a time per worker and released as soon as they are scored, so memory
// stays at one copy (plus one noise matrix) per worker whatever the number of repetitions.
// Repetition j draws its standard normal matrix once, from numpy's legacy generator seeded with j,
// and every size scales that same matrix. Results go to slots (i, j), so they do not depend on the
// number of workers or on their timing. The model predicts on several workers at once: it must
// allow concurrent predict / predict_proba calls.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <vector>

#include "diagnoser/jolttest/chart_data.hpp"

namespace velto::jolttest {

namespace py = pybind11;

// How the model is asked and scored: `predict` for a regressor; the last column of
// `predict_proba` for a binary classifier, the whole table for three classes or more.
struct Scoring {
  bool regressor = true;
  bool multiclass = false;
  py::object score;

  // The model's output for `rows` rows of `data`, checked: one finite number per row, or a
  // table of probabilities in [0, 1] with one column per class.
  py::object predictions(py::handle estimator, py::handle data, py::ssize_t rows) const;
};

struct NoiseRun {
  py::object estimator;
  py::object feature_names;
  py::object y;        // the labels as the scores read them (run_labels)
  py::object sturdix;  // the SturdixSingle class
  py::object frame;    // the caller's DataFrame, when `x` is one; else null
  const Scoring* scoring = nullptr;
  // float64 copy source: the whole matrix, or for a DataFrame its noisy columns only
  py::array_t<double, py::array::c_style | py::array::forcecast> x;
  std::vector<std::size_t> positions;      // noisy columns of `x`, in change_col order
  std::vector<py::ssize_t> frame_columns;  // DataFrame: the frame's column of each column of `x`
  std::size_t rounds = 0;
  std::array<double, kNoiseSizes> scales{};  // standard deviation of each size
};

struct NoiseResults {
  std::vector<double> scores;     // slot i * rounds + j
  std::vector<py::object> worst;  // slot i * rounds + j: a list of ten worst-sample scores
  std::array<py::object, kNoiseSizes> last_p;  // `p` of repetition rounds - 1 at each size
};

// The settings of a noise run, checked where the run takes them (before any model call):
// `round_size` an integer from 1 to 2^32 whose results fit in memory, `std_step` a finite number of
// at least 0, `alpha_step` a finite number.
struct RunSettings {
  std::size_t rounds = 0;
};
RunSettings checked_run_settings(py::handle runner);

// The labels the scores are computed from, checked for `estimator`: numbers for a regressor,
// labels among `classes_` for a classifier; a TypeError names any other model's type. Returns
// them as the scores read them: `y` as given, except a classifier's labels held as objects that
// are all real numbers (a label column of dtype object), read as numbers (glue::auc_labels).
py::object run_labels(py::handle estimator, py::handle y, py::ssize_t rows);

// The names an empty change_col stands for: every feature name, `names.tolist()`. Names that
// compare as one value (below) name no column: an IndexError says so, rather than blame a name
// the caller never gave.
py::object every_feature_names(py::handle names);

// The column of each `change_col` name: the first position where `feature_names` equals it (names
// compare element by element when they are a numpy array, a pandas Index or a pandas Series; a
// tuple, say, compares as one value and gives no position); an
// IndexError names a name that is no feature of x, and a name that labels another column of a
// DataFrame x is a ValueError (glue::FeatureLookup). The noisy columns of a DataFrame must hold
// numbers: a TypeError names any other (category, text, dates) before any model call.
// `every_feature`: the caller's change_col was empty and `change_col` holds every feature name,
// which the message says rather than blame a name the caller never gave.
std::vector<std::size_t> noisy_columns(py::handle x, py::handle names, py::handle change_col,
                                       py::ssize_t columns, bool every_feature = false);

// Sets the copy source of `run` for data `x` (checked) and its noisy column `positions`: a matrix
// is read whole as float64; a DataFrame only in its noisy columns, each copy then being the
// caller's frame (its type, columns, index and the dtypes of the other columns) with those columns
// replaced by float64 noisy ones.
void set_copy_source(NoiseRun& run, py::handle x, const py::array& matrix,
                     const std::vector<std::size_t>& positions);

// Runs every (size, repetition) on min(5, rounds, hardware threads) workers. Called with the GIL
// held; it is released while the workers run, and every worker takes it for each Python call. The
// calling thread waits, checking for Ctrl-C every 50 ms: an interrupt stops every worker after its
// current model call and is raised once all have stopped. Otherwise the first failing worker's
// error (the Python exception itself) is rethrown after all have stopped.
NoiseResults run_noise(const NoiseRun& run);

}  // namespace velto::jolttest
