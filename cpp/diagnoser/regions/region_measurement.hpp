// The measurement of the regions a search leaves behind, shared by the weak-region and the gap
// searches: each region's training and test rows (selected on one or two analysed features, with
// the upper bounds closed from the test data), the model's per-sample scores of those rows, and
// the region table that shows the measured regions.
//
// Closure rule: an upper bound is closed when it equals the largest test value of its feature,
// exactly (a float32 or float16 value in float64); with two features the second bound is closed
// when it equals the largest second-feature test value among the test rows inside the first
// interval (the local top), or the whole column's. The training rows are selected with the closures
// the test data decided.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "kernels/strided.hpp"
#include "pyglue/numpy_glue.hpp"

namespace velto::glue {

namespace py = pybind11;

// The largest value of a column with np.max semantics, against which an upper bound is tested
// for closure: a double, or for an int64 column (whose values beyond 2^53 would round onto their
// neighbours) the column's own element. Absent for an empty column: nothing closes on it.
struct ColumnTop {
  bool present = false;
  bool fast = false;
  double value = 0.0;
  py::object obj;
  std::ptrdiff_t at = -1;  // its row, when C++ found it
};

// The top of the one-dimensional column `col`, seen as `view`.
ColumnTop column_top(py::handle col, const Column& view);

// `ub == top`, exactly: in double for a numeric bound against a C++ maximum (a NaN maximum equals
// nothing), as numpy compares them otherwise.
bool upper_closes(py::handle ub, const ColumnTop& top);

// The rows of one region on each side, ascending positions.
struct RegionRows {
  std::vector<Index> test;
  std::vector<Index> train;
};

// The analysed features of one fit on both data sets, with the test maxima taken once, so that
// every region is measured against the same columns.
class RegionMeasure {
 public:
  // `fidx`: the analysed column numbers; one entry means one feature, more mean the first two.
  // The matrices are read by column position (through np.asarray: a DataFrame works as its
  // array does).
  RegionMeasure(py::handle test_x, py::handle train_x, py::handle fidx);
  ~RegionMeasure();
  RegionMeasure(const RegionMeasure&) = delete;
  RegionMeasure& operator=(const RegionMeasure&) = delete;

  bool two_features() const { return two_; }

  // The rows of the region record `region` ("lb1", "ub1"[, "lb2", "ub2"]). The bounds are compared
  // as numpy compares them with the columns, float32 and float16 columns read as float64.
  RegionRows rows(py::handle region) const;

  // The rows of every region of the list `regions`, in list order, the same as `rows` gives them
  // one by one. Numeric columns and bounds are read once per data set for all regions together.
  std::vector<RegionRows> rows_all(py::handle regions) const;

  // One analysed feature on both data sets (defined with the selection code).
  struct Feature;

 private:
  bool two_ = false;
  std::unique_ptr<Feature> first_;
  std::unique_ptr<Feature> second_;
};

// The names of a region's score entries: "test_" + S + " All", "test_" + S, "train_" + S + " All",
// "train_" + S, built with Python `+` on the score name.
struct ScoreKeys {
  explicit ScoreKeys(py::handle score_name);
  py::object test_all, test, train_all, train;
};

// The per-sample scores of the selected rows, exactly as the score function returns them, and
// their mean.
struct SideScores {
  py::object all;
  py::object mean;
};

// `self.scoring(y rows, self.estimator.predict(x rows))` and its mean, rows taken by position
// (`np.take`, so a shuffled pandas index is not looked up by label). The model and the score
// function see the subsets unflattened. No rows: no model call, a new empty list and NaN.
SideScores score_rows(py::handle self, py::handle x, py::handle y, std::vector<Index>&& rows);

// The region table: one row per measured region in the order given, the columns "lb1", "ub1"
// ("lb2", "ub2" with two features), "#Test", "#Train", the test and training mean score entries
// and "Gap", the bound columns then named after the analysed features ("[" + name, name + ")",
// with str(name) for a name that is not a text).
py::object region_table(py::handle self, const py::list& stats, py::handle fidx, bool two,
                        const ScoreKeys& keys);

}  // namespace velto::glue
