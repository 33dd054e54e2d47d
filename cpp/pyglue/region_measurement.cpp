/*
 * Finds, for each region of one or two feature intervals, the test and training rows inside it,
 * then scores and tabulates them. RegionMeasure builds one Feature per analysed column (both data
 * sets' columns, their Column views and the whole test column's top); rows and rows_all read each
 * region's lb/ub entries into Bounds. An interval's upper end is closed only when it equals a top
 * of the test data, and with two features the second closure is decided on the test side and
 * reused for training. Each step runs a kernel with the GIL released when the views report fast()
 * and the bounds are numeric, and falls back to select_rows on Python objects otherwise.
 */
#include "pyglue/region_measurement.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <thread>

#include "kernels/region_measure.hpp"
#include "kernels/region_rows.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"
#include "pyglue/slice_measure.hpp"

namespace velto::glue {

namespace {

// The mean reported for a region with no rows.
py::object nan_float() { return py::float_(std::numeric_limits<double>::quiet_NaN()); }

py::object column_of(py::handle matrix, py::handle c) {
  // PySlice_New with three nulls gives slice(None, None, None), a new reference taken over by the
  // object.
  py::object all_rows = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
  return py::reinterpret_borrow<py::object>(matrix)[py::make_tuple(all_rows, c)];
}

// The largest value of a column (or of a selection of it) with np.max semantics, against which
// an upper bound is tested for closure. Absent for an empty column: nothing closes on it.
struct Top {
  // False for an empty column or selection, so closes never matches it.
  bool present = false;
  // When set, value holds the maximum; otherwise obj holds np.max's result.
  bool fast = false;
  double value = 0.0;
  py::object obj;
};

Top top_of_column(py::handle col, const Column& view) {
  Top t;
  if (view.fast()) {
    // An empty fast column returns the absent top.
    if (view.size == 0) return t;
    t.present = true;
    t.fast = true;
    // The kernel reads the column without touching Python objects, so the GIL is released for it.
    py::gil_scoped_release release;
    t.value = view.visit([](auto v) { return column_max(v); });
    return t;
  }
  if (py::len(col) == 0) return t;
  t.present = true;
  t.obj = lib("np").attr("max")(col);
  return t;
}

Top top_of_rows(py::handle col, const Column& view, const std::vector<Index>& rows) {
  Top t;
  // No selected rows means no top, whatever the column.
  if (rows.empty()) return t;
  t.present = true;
  if (view.fast()) {
    t.fast = true;
    py::gil_scoped_release release;
    t.value = view.visit([&](auto v) { return subset_max(v, rows); });
    return t;
  }
  // The column is indexed with the row positions and np.max is taken over that selection.
  t.obj = lib("np").attr("max")(py::reinterpret_borrow<py::object>(col)[index_array(rows)]);
  return t;
}

// `ub == top`, exactly: in double for numeric bounds against a C++ maximum (a NaN maximum equals
// nothing), with Python's == otherwise.
bool closes(py::handle ub, const Top& top) {
  // An absent top closes nothing.
  if (!top.present) return false;
  double u = 0.0;
  // A numeric bound against a C++ maximum compares as doubles: ub 5 against a top of 5.0 closes; a
  // NaN top never equals u.
  if (top.fast && as_double(ub, u)) return u == top.value;
  // Otherwise Python's == decides, with a C++ maximum first turned back into a Python object.
  py::object m = top.fast ? float64_scalar(top.value) : top.obj;
  return truthy(compare(ub, m, Py_EQ));
}

struct Bound {
  py::object lb, ub;
  double lo = 0.0, hi = 0.0;
  bool numeric = false;

  Bound(py::handle region, const char* lb_key, const char* ub_key)
      : lb(region[py::str(lb_key)]), ub(region[py::str(ub_key)]) {
    // The bound is numeric only when both ends read as doubles; otherwise the Python path uses lb
    // and ub.
    numeric = as_double(lb, lo) && as_double(ub, hi);
  }
  Interval interval(bool closed) const { return Interval{lo, hi, closed}; }
};

}  // namespace

// One analysed feature on both data sets, with the whole test column's maximum.
struct RegionMeasure::Feature {
  py::object test_col, train_col;
  Column test_view, train_view;
  Top top;

  Feature(py::handle test_x, py::handle train_x, py::handle c)
      : test_col(column_of(test_x, c)), train_col(column_of(train_x, c)) {
    // The views are taken only once the column objects are held by this Feature.
    test_view = column_view(test_col);
    train_view = column_view(train_col);
    // The whole test column's top is computed once here and reused by every region.
    top = top_of_column(test_col, test_view);
  }
};

namespace {

using Feature = RegionMeasure::Feature;

// Keeps the rows whose value in `col` lies inside the bound.
void keep_inside(std::vector<Index>& rows, py::handle col, const Column& view, const Bound& b,
                 bool closed) {
  if (rows.empty()) return;
  if (view.fast() && b.numeric) {
    py::gil_scoped_release release;
    view.visit([&](auto v) { keep_rows_in(v, b.interval(closed), rows); });
    return;
  }
  // std::set_intersection needs both row lists in ascending order; rows missing from either are
  // dropped.
  const std::vector<Index> inside = select_rows(col, b.lb, b.ub, closed);
  std::vector<Index> both;
  std::set_intersection(rows.begin(), rows.end(), inside.begin(), inside.end(),
                        std::back_inserter(both));
  // Swapping replaces rows without copying the intersection.
  rows.swap(both);
}

// Test rows of a region. With two features the second interval's closure is decided here, from
// the second feature's top among the rows of the first interval or of the whole column, and the
// same decision is returned for the training side.
std::vector<Index> test_rows(const Feature& f1, const Bound& b1, bool closed1, const Feature* f2,
                             const Bound* b2, bool& closed2) {
  std::vector<Index> rows;
  if (f2 == nullptr) {
    if (f1.test_view.fast() && b1.numeric) {
      py::gil_scoped_release release;
      f1.test_view.visit([&](auto v) { select_rows_in(v, b1.interval(closed1), rows); });
    } else {
      rows = select_rows(f1.test_col, b1.lb, b1.ub, closed1);
    }
    return rows;
  }
  Top local;
  // One pass selects the first interval's rows and returns the second column's maximum among them.
  if (f1.test_view.fast() && b1.numeric && f2->test_view.fast()) {
    double top = 0.0;
    {
      py::gil_scoped_release release;
      f1.test_view.visit([&](auto v1) {
        f2->test_view.visit([&](auto v2) {
          top = select_first_with_top(v1, b1.interval(closed1), v2, rows);
        });
      });
    }
    // An empty selection leaves the local top absent, so only the whole column's top can close.
    local.present = !rows.empty();
    local.fast = true;
    local.value = top;
  } else {
    rows = select_rows(f1.test_col, b1.lb, b1.ub, closed1);
    local = top_of_rows(f2->test_col, f2->test_view, rows);
  }
  // Example: if the selected rows' second-feature maximum is 7 and ub2 is 7, the second interval
  // is closed.
  closed2 = closes(b2->ub, local) || closes(b2->ub, f2->top);
  // The second interval is applied only after its closure is known.
  keep_inside(rows, f2->test_col, f2->test_view, *b2, closed2);
  return rows;
}

std::vector<Index> train_rows(const Feature& f1, const Bound& b1, bool closed1, const Feature* f2,
                              const Bound* b2, bool closed2) {
  std::vector<Index> rows;
  // With both training columns fast and both bounds numeric, one kernel applies both intervals.
  if (f2 != nullptr && f1.train_view.fast() && f2->train_view.fast() && b1.numeric &&
      b2->numeric) {
    py::gil_scoped_release release;
    f1.train_view.visit([&](auto v1) {
      f2->train_view.visit([&](auto v2) {
        select_box(v1, b1.interval(closed1), v2, b2->interval(closed2), rows);
      });
    });
    return rows;
  }
  if (f1.train_view.fast() && b1.numeric) {
    py::gil_scoped_release release;
    f1.train_view.visit([&](auto v) { select_rows_in(v, b1.interval(closed1), rows); });
  } else {
    rows = select_rows(f1.train_col, b1.lb, b1.ub, closed1);
  }
  if (f2 != nullptr) keep_inside(rows, f2->train_col, f2->train_view, *b2, closed2);
  return rows;
}

}  // namespace

RegionMeasure::RegionMeasure(py::handle test_x, py::handle train_x, py::handle fidx)
    : two_(py::len(fidx) != 1) {
  first_ = std::make_unique<Feature>(test_x, train_x, fidx[py::int_(0)]);
  if (two_) second_ = std::make_unique<Feature>(test_x, train_x, fidx[py::int_(1)]);
}

RegionMeasure::~RegionMeasure() = default;

RegionRows RegionMeasure::rows(py::handle region) const {
  const Bound b1(region, "lb1", "ub1");
  std::unique_ptr<Bound> b2;
  if (two_) b2 = std::make_unique<Bound>(region, "lb2", "ub2");
  // The first interval's closure depends only on the whole test column's top.
  const bool closed1 = closes(b1.ub, first_->top);
  // Stays false with one feature; test_rows sets it with two.
  bool closed2 = false;
  RegionRows out;
  // test_rows must run first: it decides closed2, which train_rows then uses.
  out.test = test_rows(*first_, b1, closed1, second_.get(), b2.get(), closed2);
  out.train = train_rows(*first_, b1, closed1, second_.get(), b2.get(), closed2);
  return out;
}

std::vector<RegionRows> RegionMeasure::rows_all(py::handle regions) const {
  std::vector<py::object> list;
  // The regions are held in a list so each one can be read more than once.
  for (py::handle r : regions) list.push_back(py::reinterpret_borrow<py::object>(r));
  const std::size_t k = list.size();
  std::vector<Bound> first;
  std::vector<Bound> second;
  // The batched path needs all four views fast and every region's bounds numeric; a single
  // non-numeric region sends every region through rows().
  bool fast = first_->test_view.fast() && first_->train_view.fast();
  if (two_) fast = fast && second_->test_view.fast() && second_->train_view.fast();
  for (const py::object& region : list) {
    first.emplace_back(region, "lb1", "ub1");
    fast = fast && first.back().numeric;
    if (two_) {
      second.emplace_back(region, "lb2", "ub2");
      fast = fast && second.back().numeric;
    }
  }
  std::vector<RegionRows> out(k);
  if (!fast) {
    // Same result as the batched path, one region at a time.
    for (std::size_t r = 0; r < k; ++r) out[r] = rows(list[r]);
    return out;
  }

  std::vector<Interval> iv1(k);
  for (std::size_t r = 0; r < k; ++r) iv1[r] = first[r].interval(closes(first[r].ub, first_->top));
  // hardware_concurrency may report 0, so at least one worker is used.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::vector<Index>> test_rows_of;
  std::vector<std::vector<Index>> train_rows_of;
  if (!two_) {
    py::gil_scoped_release release;
    first_->test_view.visit([&](auto v) { select_intervals(v, iv1, test_rows_of, hardware); });
    first_->train_view.visit([&](auto v) { select_intervals(v, iv1, train_rows_of, hardware); });
  } else {
    std::vector<Interval> iv2(k);
    // The second intervals start closed so the test pass keeps rows at the upper bound until each
    // closure is known.
    for (std::size_t r = 0; r < k; ++r) iv2[r] = second[r].interval(true);
    std::vector<double> tops;
    std::vector<char> present;
    {
      py::gil_scoped_release release;
      first_->test_view.visit([&](auto v1) {
        second_->test_view.visit([&](auto v2) {
          select_boxes_with_tops(v1, v2, iv1, iv2, test_rows_of, tops, present, hardware);
        });
      });
    }
    // The second interval closes at the local top of the first interval's test rows, or at the
    // whole column's top; the training rows take the same closure.
    for (std::size_t r = 0; r < k; ++r) {
      Top local;
      local.present = present[r] != 0;
      local.fast = true;
      local.value = tops[r];
      // Same rule as test_rows: the local top of the first interval's test rows, or the whole
      // column's top.
      iv2[r].closed = closes(second[r].ub, local) || closes(second[r].ub, second_->top);
    }
    py::gil_scoped_release release;
    second_->test_view.visit([&](auto v2) {
      for (std::size_t r = 0; r < k; ++r) {
        // An interval found open loses the rows sitting exactly at its upper bound.
        if (!iv2[r].closed) drop_at_upper(v2, iv2[r].ub, test_rows_of[r]);
      }
    });
    first_->train_view.visit([&](auto v1) {
      second_->train_view.visit([&](auto v2) {
        // The training pass uses the final closures from iv2.
        select_boxes(v1, v2, iv1, iv2, train_rows_of, hardware);
      });
    });
  }
  for (std::size_t r = 0; r < k; ++r) {
    out[r].test = std::move(test_rows_of[r]);
    out[r].train = std::move(train_rows_of[r]);
  }
  return out;
}

// With score_name "acc" the keys are "test_acc All", "test_acc", "train_acc All" and "train_acc".
ScoreKeys::ScoreKeys(py::handle score_name)
    : test_all(concat(concat(py::str("test_"), score_name), py::str(" All"))),
      test(concat(py::str("test_"), score_name)),
      train_all(concat(concat(py::str("train_"), score_name), py::str(" All"))),
      train(concat(py::str("train_"), score_name)) {}

SideScores score_rows(py::handle self, py::handle x, py::handle y, std::vector<Index>&& rows) {
  SideScores s;
  // An empty region gives an empty score list and a NaN mean without calling the estimator.
  if (rows.empty()) {
    s.all = py::list();
    s.mean = nan_float();
    return s;
  }
  py::object idx = take_index_array(std::move(rows));
  // Rows by position: a pandas Series or DataFrame from a shuffled split keeps its original
  // labels, which plain indexing would look up instead.
  py::object take = lib("np").attr("take");
  // Predicts only on the selected rows and scores against their labels below.
  py::object pred = self.attr("estimator").attr("predict")(take(x, idx, py::arg("axis") = 0));
  s.all = self.attr("scoring")(take(y, idx, py::arg("axis") = 0), pred);
  s.mean = mean_all(s.all);
  return s;
}

py::object region_table(py::handle self, const py::list& stats, py::handle fidx, bool two,
                        const ScoreKeys& keys) {
  py::list columns;
  // The column order here fixes the table's column order.
  for (const char* k : {"lb1", "ub1"}) columns.append(py::str(k));
  if (two) {
    for (const char* k : {"lb2", "ub2"}) columns.append(py::str(k));
  }
  columns.append(py::str("#Test"));
  columns.append(py::str("#Train"));
  columns.append(keys.test);
  columns.append(keys.train);
  columns.append(py::str("Gap"));

  // Only the table's own entries: the per-sample score lists would become object columns.
  py::list rows;
  for (py::handle region : stats) {
    py::dict row;
    for (py::handle key : columns) row[key] = region[key];
    rows.append(row);
  }
  py::object pd = lib("pd");
  // Selecting [columns] puts the DataFrame's columns in that order.
  py::object table = pd.attr("DataFrame")(rows)[columns];

  py::object names = self.attr("feature_names");
  py::dict rename;
  py::object name1 = names[fidx[py::int_(0)]];
  // For a feature named "age" the bound columns become "[age" and "age)".
  rename[py::str("lb1")] = concat(py::str("["), name1);
  rename[py::str("ub1")] = concat(name1, py::str(")"));
  if (two) {
    py::object name2 = names[fidx[py::int_(1)]];
    rename[py::str("lb2")] = concat(py::str("["), name2);
    rename[py::str("ub2")] = concat(name2, py::str(")"));
  }
  return table.attr("rename")(py::arg("columns") = rename);
}

}  // namespace velto::glue
