// The scoring frame of both detectors' search hook: per-sample scores on both data sets, the
// threshold from the mean training score, and each test row's gap to its nearest training rows.
#include <pybind11/numpy.h>

#include <iterator>
#include <string>

#include "diagnoser/gapscan/gapscan.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "diagnoser/regions/slicer_setup.hpp"
#include "kernels/finite_scan.hpp"
#include "kernels/neighbour_gap.hpp"
#include "kernels/parallel_chunks.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::gapscan {

namespace {

using glue::Column;
using glue::ColumnKind;

// `test_score - train_score[ind].mean(axis=1)`: in C++ for float64, integer and boolean scores
// with an integer (n_test, k) index array, else numpy's own expression.
py::object neighbour_gap_of(py::handle test_score, py::handle train_score, py::handle ind) {
  const Column test = glue::column_view(test_score);
  const Column train = glue::column_view(train_score);
  if (test.fast() && train.fast() && py::isinstance<py::array>(ind)) {
    auto idx = py::reinterpret_borrow<py::array>(ind);
    const bool usable = idx.ndim() == 2 && idx.dtype().kind() == 'i' && idx.shape(0) == test.size &&
                        idx.shape(1) > 0;
    if (usable) {
      const glue::AlignedArray<Index> rows = glue::aligned_array<Index>(idx);
      const auto k = static_cast<std::size_t>(rows.shape(1));
      py::array_t<double> out(test.size);
      double* dst = out.mutable_data();
      const Index* src = rows.data();
      const unsigned threads = row_threads(static_cast<std::size_t>(test.size) * k);
      bool exact = false;
      {
        py::gil_scoped_release release;
        test.visit([&](auto te) {
          train.visit([&](auto tr) { exact = neighbour_gap(te, tr, src, k, dst, threads); });
        });
      }
      if (exact) return std::move(out);
    }
  }
  py::object neighbours = py::reinterpret_borrow<py::object>(train_score)[ind];
  py::object means = neighbours.attr("mean")(py::arg("axis") = 1);
  PyObject* diff = PyNumber_Subtract(test_score.ptr(), means.ptr());
  if (diff == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(diff);
}

}  // namespace

namespace {

// The detector's settings, read on every call: they cost no pass over the data.
void check_detector_settings(py::handle self, const glue::FitInputs& in) {
  glue::check_search_settings(self);
  glue::int_setting(self.attr("n_neighbors"), "n_neighbors", 1, in.train.shape(0));
}

// The innermost fit under way on this thread, whose hook call may take its checked data.
thread_local const CheckedFit* current_fit = nullptr;

}  // namespace

CheckedFit::CheckedFit(py::handle self, py::handle train_x, py::handle train_y, py::handle test_x,
                       py::handle test_y)
    : objects_{
          py::reinterpret_borrow<py::object>(self), py::reinterpret_borrow<py::object>(train_x),
          py::reinterpret_borrow<py::object>(train_y), py::reinterpret_borrow<py::object>(test_x),
          py::reinterpret_borrow<py::object>(test_y)},
      inputs_(check_fit_data(self, train_x, train_y, test_x, test_y)),
      outer_(current_fit) {
  current_fit = this;
}

CheckedFit::~CheckedFit() { current_fit = outer_; }

const glue::FitInputs* CheckedFit::find(py::handle self, py::handle train_x, py::handle train_y,
                                        py::handle test_x, py::handle test_y) {
  const CheckedFit* fit = current_fit;
  if (fit == nullptr) return nullptr;
  const py::handle given[] = {self, train_x, train_y, test_x, test_y};
  for (std::size_t i = 0; i < std::size(given); ++i) {
    if (!fit->objects_[i].is(given[i])) return nullptr;
  }
  return &fit->inputs_;
}

glue::FitInputs check_fit_data(py::handle self, py::handle train_x, py::handle train_y,
                               py::handle test_x, py::handle test_y) {
  glue::FitInputs in = glue::checked_fit_inputs(self, train_x, train_y, test_x, test_y);
  // The neighbour search measures distances over every column, not only the analysed ones: a NaN
  // or an infinity has no place in any of them.
  const char* needs = "the nearest-neighbour search needs finite values in every feature";
  py::object names = self.attr("feature_names");
  glue::check_finite_features(in.train, "train_x", names, py::none(), needs);
  glue::check_finite_features(in.test, "test_x", names, py::none(), needs);
  check_detector_settings(self, in);
  return in;
}

ScoredData score_frame(Call& call, const std::function<void(const py::list&)>& check_columns) {
  py::object self = call.self();
  py::object train_x = call["train_x"], train_y = call["train_y"];
  py::object test_x = call["test_x"], test_y = call["test_y"];
  // Called by fit with the data it has just checked, the hook reads the settings again but not
  // the data; called otherwise, it checks everything itself.
  const glue::FitInputs* checked = CheckedFit::find(self, train_x, train_y, test_x, test_y);
  const glue::FitInputs in =
      checked != nullptr ? *checked : check_fit_data(self, train_x, train_y, test_x, test_y);
  if (checked != nullptr) check_detector_settings(self, in);
  // The analysed columns are resolved, and checked by the detector's rule, before any model call
  // and before anything is stored. The width of the checked matrix: a nested list has no shape
  // of its own.
  py::list names = glue::feature_name_list(in.test, self.attr("feature_names"));
  ScoredData d;
  d.fidx = glue::first_mention_columns(names, call["fnames"], test_x, "test_x");
  if (check_columns) check_columns(d.fidx);

  // Both sides are scored (and the model's output checked) before anything is stored.
  d.test_score = glue::model_scores(self, test_x, in.test_labels, in.test.shape(0));
  d.train_score = glue::model_scores(self, train_x, in.train_labels, in.train.shape(0));
  self.attr("x") = test_x;
  self.attr("y") = test_y;
  // (threshold_ratio - 1) * mean training score, on the Python objects while none is set.
  glue::fill_threshold(self, d.train_score, glue::ThresholdRule::kExcessOfMean);

  py::object neigh = lib("NearestNeighbors")(py::arg("n_neighbors") = self.attr("n_neighbors"));
  self.attr("neigh") = neigh;
  neigh.attr("fit")(train_x);
  py::object ind = neigh.attr("kneighbors")(test_x)[py::int_(1)];
  self.attr("score_diff") = neighbour_gap_of(d.test_score, d.train_score, ind);

  self.attr("feature_names") = names;
  self.attr("fidx") = d.fidx;
  return d;
}

}  // namespace velto::gapscan
