// The scoring frame of both detectors' search hook: per-sample scores on both data sets, the
// threshold from the mean training score, and each test row's gap to its nearest training rows.
#include <pybind11/numpy.h>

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

// The neighbour search measures distances over every column, where a NaN or an infinity has no
// place; numpy would otherwise only report it after both predictions had run and been stored.
void check_finite(const py::array& m, const char* name) {
  if (m.dtype().kind() != 'f') return;
  bool finite = true;
  if (glue::equal(m.dtype(), py::dtype::of<double>()) ||
      glue::equal(m.dtype(), py::dtype::of<float>())) {
    const bool single = glue::equal(m.dtype(), py::dtype::of<float>());
    const char* data = static_cast<const char*>(m.data());
    const std::ptrdiff_t rows = m.shape(0), cols = m.shape(1);
    const std::ptrdiff_t rs = m.strides(0), cs = m.strides(1);
    py::gil_scoped_release release;
    finite = single ? all_finite(TableView<float>{data, rows, cols, rs, cs})
                    : all_finite(TableView<double>{data, rows, cols, rs, cs});
  } else {
    finite = glue::truthy(lib("np").attr("isfinite")(m).attr("all")());
  }
  if (!finite) {
    throw py::value_error(std::string(name) +
                          " contains NaN or infinity; the nearest-neighbour gap needs finite "
                          "feature values");
  }
}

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

py::object score_side(py::handle self, py::handle x, py::handle y) {
  py::object np = lib("np");
  py::object pred = self.attr("estimator").attr("predict")(x);
  return self.attr("scoring")(np.attr("ravel")(y), np.attr("ravel")(pred));
}

}  // namespace

py::array check_fit_data(py::handle train_x, py::handle train_y, py::handle test_x,
                         py::handle test_y) {
  glue::check_consistent_length({{"train_x", train_x}, {"train_y", train_y}});
  glue::check_consistent_length({{"test_x", test_x}, {"test_y", test_y}});
  const py::array train = glue::numeric_matrix(train_x, "train_x");
  const py::array test = glue::numeric_matrix(test_x, "test_x");
  if (train.shape(1) != test.shape(1)) {
    throw py::value_error("train_x and test_x must have the same columns; got " +
                          std::to_string(train.shape(1)) + " and " + std::to_string(test.shape(1)));
  }
  check_finite(train, "train_x");
  check_finite(test, "test_x");
  return test;
}

ScoredData score_frame(Call& call) {
  py::object self = call.self();
  py::object train_x = call["train_x"], train_y = call["train_y"];
  py::object test_x = call["test_x"], test_y = call["test_y"];
  const py::array test_matrix = check_fit_data(train_x, train_y, test_x, test_y);

  ScoredData d;
  self.attr("x") = test_x;
  self.attr("y") = test_y;
  d.test_score = score_side(self, test_x, test_y);
  d.train_score = score_side(self, train_x, train_y);
  // (threshold_ratio - 1) * mean training score, on the Python objects while none is set.
  glue::fill_threshold(self, d.train_score, glue::ThresholdRule::kExcessOfMean);

  py::object neigh = lib("NearestNeighbors")(py::arg("n_neighbors") = self.attr("n_neighbors"));
  self.attr("neigh") = neigh;
  neigh.attr("fit")(train_x);
  py::object ind = neigh.attr("kneighbors")(test_x)[py::int_(1)];
  self.attr("score_diff") = neighbour_gap_of(d.test_score, d.train_score, ind);

  // The width of the checked matrix: a nested list has no shape of its own.
  self.attr("feature_names") = glue::feature_name_list(test_matrix, self.attr("feature_names"));
  d.fidx = glue::first_mention_columns(self.attr("feature_names"), call["fnames"]);
  self.attr("fidx") = d.fidx;
  return d;
}

}  // namespace velto::gapscan
