#include "diagnoser/regions/region_measurement.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "diagnoser/regions/slice_measure.hpp"
#include "diagnoser/regions/slicer_setup.hpp"
#include "kernels/column_extremes.hpp"
#include "kernels/interval_select.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/region_rows.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

py::object nan_float() { return py::float_(std::numeric_limits<double>::quiet_NaN()); }

// The top at position `at` of a C++ scan: its value in double, or, for an int64 column (whose
// values beyond 2^53 would round onto their neighbours), the column's own element, compared as
// numpy compares it.
ColumnTop top_at(py::handle col, const Column& view, std::ptrdiff_t at) {
  ColumnTop t;
  if (at < 0) return t;
  t.present = true;
  t.at = at;
  if (view.kind == ColumnKind::Int64) {
    t.obj = py::reinterpret_borrow<py::object>(col)[py::int_(at)];
    return t;
  }
  t.fast = true;
  t.value = view.visit([&](auto v) { return static_cast<double>(v[at]); });
  return t;
}

ColumnTop top_of_rows(py::handle col, const Column& view, const std::vector<Index>& rows) {
  if (view.fast()) {
    std::ptrdiff_t at = -1;
    {
      py::gil_scoped_release release;
      at = view.visit([&](auto v) { return subset_max_position(v, rows); });
    }
    return top_at(col, view, at);
  }
  ColumnTop t;
  if (rows.empty()) return t;
  t.present = true;
  t.obj = lib("np").attr("max")(py::reinterpret_borrow<py::object>(col)[index_array(rows)]);
  return t;
}

struct Bound {
  py::object lb, ub;
  bool numeric = false;

  Bound(py::handle region, const char* lb_key, const char* ub_key)
      : lb(region[py::str(lb_key)]), ub(region[py::str(ub_key)]) {
    double d = 0.0;
    numeric = as_double(lb, d) && as_double(ub, d);
  }
  // Reads the bound objects: call it with the GIL held.
  Interval interval(bool closed) const { return *numeric_interval(lb, ub, closed); }
};

}  // namespace

ColumnTop column_top(py::handle col, const Column& view) {
  if (view.fast()) {
    std::ptrdiff_t at = -1;
    {
      py::gil_scoped_release release;
      const unsigned threads = row_threads(static_cast<std::size_t>(view.size));
      at = view.visit([&](auto v) { return extreme_positions(v, threads).max_pos; });
    }
    return top_at(col, view, at);
  }
  ColumnTop t;
  if (py::len(col) == 0) return t;
  t.present = true;
  t.obj = lib("np").attr("max")(col);
  return t;
}

bool upper_closes(py::handle ub, const ColumnTop& top) {
  if (!top.present) return false;
  double u = 0.0;
  if (top.fast && as_double(ub, u)) return u == top.value;
  py::object m = top.fast ? float64_scalar(top.value) : top.obj;
  return equal(ub, m);
}

// One analysed feature on both data sets, with the whole test column's maximum, taken when it is
// first asked for: a second feature's is asked for only by a region that its local top does not
// decide, which is rare. float32 and float16 columns are held as their exact float64 copies, so
// that the bounds, the top and the closure compare exactly and the in-place paths read them.
struct RegionMeasure::Feature {
  py::object test_col, train_col;
  Column test_view, train_view;

  Feature(py::handle test_x, py::handle train_x, py::handle c)
      : test_col(exact_column(matrix_column_object(test_x, c))),
        train_col(exact_column(matrix_column_object(train_x, c))) {
    test_view = column_view(test_col);
    train_view = column_view(train_col);
  }

  const ColumnTop& top() const {
    if (!top_) top_ = column_top(test_col, test_view);
    return *top_;
  }

 private:
  mutable std::optional<ColumnTop> top_;
};

namespace {

using Feature = RegionMeasure::Feature;

// Keeps the rows whose value in `col` lies inside the bound.
void keep_inside(std::vector<Index>& rows, py::handle col, const Column& view, const Bound& b,
                 bool closed) {
  if (rows.empty()) return;
  if (view.fast() && b.numeric) {
    const Interval iv = b.interval(closed);
    py::gil_scoped_release release;
    view.visit([&](auto v) { keep_rows_in(v, iv, rows); });
    return;
  }
  const std::vector<Index> inside = select_rows(col, b.lb, b.ub, closed);
  std::vector<Index> both;
  std::set_intersection(rows.begin(), rows.end(), inside.begin(), inside.end(),
                        std::back_inserter(both));
  rows.swap(both);
}

// Test rows of a region. With two features the second interval's closure is decided here, from
// the second feature's top among the rows of the first interval or of the whole column, and the
// same decision is returned for the training side.
std::vector<Index> test_rows(const Feature& f1, const Bound& b1, bool closed1, const Feature* f2,
                             const Bound* b2, bool& closed2) {
  std::vector<Index> rows = select_rows(f1.test_col, b1.lb, b1.ub, closed1);
  if (f2 == nullptr) return rows;
  const ColumnTop local = top_of_rows(f2->test_col, f2->test_view, rows);
  closed2 = upper_closes(b2->ub, local) || upper_closes(b2->ub, f2->top());
  keep_inside(rows, f2->test_col, f2->test_view, *b2, closed2);
  return rows;
}

std::vector<Index> train_rows(const Feature& f1, const Bound& b1, bool closed1, const Feature* f2,
                              const Bound* b2, bool closed2) {
  std::vector<Index> rows;
  if (f2 != nullptr && f1.train_view.fast() && f2->train_view.fast() && b1.numeric && b2->numeric) {
    const Interval first = b1.interval(closed1);
    const Interval second = b2->interval(closed2);
    py::gil_scoped_release release;
    f1.train_view.visit([&](auto v1) {
      f2->train_view.visit([&](auto v2) { select_box(v1, first, v2, second, rows); });
    });
    return rows;
  }
  rows = select_rows(f1.train_col, b1.lb, b1.ub, closed1);
  if (f2 != nullptr) keep_inside(rows, f2->train_col, f2->train_view, *b2, closed2);
  return rows;
}

}  // namespace

RegionMeasure::RegionMeasure(py::handle test_x, py::handle train_x, py::handle fidx)
    : two_(py::len(fidx) != 1) {
  // Columns by position, whatever the matrices (a DataFrame's own indexing would read labels).
  py::object np = lib("np");
  py::object test = matrix_values(test_x);
  py::object train = matrix_values(train_x);
  first_ = std::make_unique<Feature>(test, train, fidx[py::int_(0)]);
  if (two_) second_ = std::make_unique<Feature>(test, train, fidx[py::int_(1)]);
}

RegionMeasure::~RegionMeasure() = default;

RegionRows RegionMeasure::rows(py::handle region) const {
  const Bound b1(region, "lb1", "ub1");
  std::unique_ptr<Bound> b2;
  if (two_) b2 = std::make_unique<Bound>(region, "lb2", "ub2");
  const bool closed1 = upper_closes(b1.ub, first_->top());
  bool closed2 = false;
  RegionRows out;
  out.test = test_rows(*first_, b1, closed1, second_.get(), b2.get(), closed2);
  out.train = train_rows(*first_, b1, closed1, second_.get(), b2.get(), closed2);
  return out;
}

namespace {

// The regions of one measurement, each record with its bounds read once, in list order.
struct RegionList {
  std::vector<py::object> records;
  std::vector<Bound> first;
  std::vector<Bound> second;  // empty with one feature
  bool numeric = true;        // every bound a real number
};

RegionList read_regions(py::handle regions, bool two) {
  RegionList l;
  for (py::handle r : regions) l.records.push_back(py::reinterpret_borrow<py::object>(r));
  for (const py::object& region : l.records) {
    l.first.emplace_back(region, "lb1", "ub1");
    l.numeric = l.numeric && l.first.back().numeric;
    if (two) {
      l.second.emplace_back(region, "lb2", "ub2");
      l.numeric = l.numeric && l.second.back().numeric;
    }
  }
  return l;
}

bool in_place(const Feature& f) { return f.test_view.fast() && f.train_view.fast(); }

// The rows of every region on one data set, in list order.
using RowsOf = std::vector<std::vector<Index>>;

unsigned threads_of(const Column& view) { return row_threads(static_cast<std::size_t>(view.size)); }

// One feature: each side's rows inside each region's interval.
void select_one_feature(const Feature& f, const std::vector<Interval>& iv1, RowsOf& test,
                        RowsOf& train) {
  const unsigned test_threads = threads_of(f.test_view);
  const unsigned train_threads = threads_of(f.train_view);
  py::gil_scoped_release release;
  f.test_view.visit([&](auto v) { select_rows_in_each(v, iv1, test, test_threads); });
  f.train_view.visit([&](auto v) { select_rows_in_each(v, iv1, train, train_threads); });
}

// The second upper bound of a region as numpy compares it with the column (the bound is numeric).
UpperBound upper_bound_of(const Bound& b) {
  UpperBound u;
  as_double(b.ub, u.value);
  u.integer = integer_bound(b.ub, u.exact);
  return u;
}

// Closes or opens each region's second interval `iv2[r]` at its local top `tops` among the test
// rows, or at the whole column's top. The column's top is read only for a region whose local top
// leaves it open: a bound below a local top (or any bound, when the local top is NaN and so is
// the column's) cannot equal the column's top either.
void close_at_tops(const Feature& f2, const std::vector<Bound>& second, const IntervalTops& tops,
                   std::vector<Interval>& iv2) {
  f2.test_view.visit([&](auto v2) {
    using T = typename decltype(v2)::value_type;
    for (std::size_t r = 0; r < second.size(); ++r) {
      const UpperBound ub = upper_bound_of(second[r]);
      const Top<T> local = local_top(v2, tops, r);
      if (second_upper_closed(ub, local, Top<T>{}, LocalClosure::local_or_column)) continue;
      const auto local_value = static_cast<double>(local.value);
      if (!local.present || !(std::isnan(local_value) || ub.value < local_value)) {
        const ColumnTop& top = f2.top();
        const Top<T> column = top.at < 0 ? Top<T>{} : Top<T>{true, v2[top.at]};
        if (second_upper_closed(ub, local, column, LocalClosure::local_or_column)) continue;
      }
      iv2[r] = second[r].interval(false);
    }
  });
}

// Test rows of every region, taken with the second upper bounds `iv2` closed, and each region's
// local top found in the same pass.
IntervalTops boxes_with_tops(const Feature& f1, const Feature& f2, const std::vector<Interval>& iv1,
                             const std::vector<Interval>& iv2, RowsOf& test) {
  const unsigned threads = threads_of(f1.test_view);
  py::gil_scoped_release release;
  return f1.test_view.visit([&](auto v1) {
    return f2.test_view.visit(
        [&](auto v2) { return select_boxes_with_tops(v1, iv1, v2, iv2, test, threads); });
  });
}

// Two features: the test rows are taken with the second upper bounds closed until the local tops
// decide; the training rows take the closures the test data decided.
void select_two_features(const Feature& f1, const Feature& f2, const std::vector<Interval>& iv1,
                         const std::vector<Bound>& second, RowsOf& test, RowsOf& train) {
  std::vector<Interval> iv2;
  for (const Bound& b : second) iv2.push_back(b.interval(true));
  const IntervalTops tops = boxes_with_tops(f1, f2, iv1, iv2, test);
  close_at_tops(f2, second, tops, iv2);
  const unsigned train_threads = threads_of(f1.train_view);
  py::gil_scoped_release release;
  f2.test_view.visit([&](auto v2) {
    for (std::size_t r = 0; r < iv2.size(); ++r) {
      if (!iv2[r].closed) keep_rows_in(v2, iv2[r], test[r]);
    }
  });
  f1.train_view.visit([&](auto v1) {
    f2.train_view.visit([&](auto v2) { select_boxes(v1, iv1, v2, iv2, train, train_threads); });
  });
}

}  // namespace

std::vector<RegionRows> RegionMeasure::rows_all(py::handle regions) const {
  const RegionList list = read_regions(regions, two_);
  const bool fast = list.numeric && in_place(*first_) && (!two_ || in_place(*second_));
  const std::size_t k = list.records.size();
  std::vector<RegionRows> out(k);
  if (!fast) {
    for (std::size_t r = 0; r < k; ++r) out[r] = rows(list.records[r]);
    return out;
  }
  std::vector<Interval> iv1;
  for (const Bound& b : list.first) iv1.push_back(b.interval(upper_closes(b.ub, first_->top())));
  RowsOf test;
  RowsOf train;
  if (two_) {
    select_two_features(*first_, *second_, iv1, list.second, test, train);
  } else {
    select_one_feature(*first_, iv1, test, train);
  }
  for (std::size_t r = 0; r < k; ++r) {
    out[r].test = std::move(test[r]);
    out[r].train = std::move(train[r]);
  }
  return out;
}

ScoreKeys::ScoreKeys(py::handle score_name)
    : test_all(concat(concat(py::str("test_"), score_name), py::str(" All"))),
      test(concat(py::str("test_"), score_name)),
      train_all(concat(concat(py::str("train_"), score_name), py::str(" All"))),
      train(concat(py::str("train_"), score_name)) {}

SideScores score_rows(py::handle self, py::handle x, py::handle y, std::vector<Index>&& rows) {
  SideScores s;
  if (rows.empty()) {
    s.all = py::list();
    s.mean = nan_float();
    return s;
  }
  py::object idx = take_index_array(std::move(rows));
  // Rows by position: a pandas Series or DataFrame from a shuffled split keeps its original
  // labels, which plain indexing would look up instead.
  py::object take = lib("np").attr("take");
  const auto n = static_cast<py::ssize_t>(py::len(idx));
  py::object estimator = self.attr("estimator");
  py::object pred = estimator.attr("predict")(take(x, idx, py::arg("axis") = 0));
  checked_predictions(pred, n, estimator, label_kind(estimator));
  s.all = checked_scores(self.attr("scoring")(take(y, idx, py::arg("axis") = 0), pred), n);
  s.mean = mean_all(s.all);
  return s;
}

py::object region_table(py::handle self, const py::list& stats, py::handle fidx, bool two,
                        const ScoreKeys& keys) {
  py::list columns;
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
  // Iterated as Python iterates a list: `stats` is also an attribute of the object, and reading a
  // region (a mapping the caller's entries were copied from) may run its code.
  for (py::handle region : py::iter(stats)) {
    py::dict row;
    for (py::handle key : columns) row[key] = region[key];
    rows.append(row);
  }
  py::object pd = lib("pd");
  py::object table = pd.attr("DataFrame")(rows)[columns];

  py::object names = self.attr("feature_names");
  py::dict rename;
  // A heading shows a name as str() shows it: names need not be texts (a DataFrame built from an
  // array has the integers 0, 1, ... as its column labels).
  py::str name1(names[fidx[py::int_(0)]]);
  rename[py::str("lb1")] = concat(py::str("["), name1);
  rename[py::str("ub1")] = concat(name1, py::str(")"));
  if (two) {
    py::str name2(names[fidx[py::int_(1)]]);
    rename[py::str("lb2")] = concat(py::str("["), name2);
    rename[py::str("ub2")] = concat(name2, py::str(")"));
  }
  return table.attr("rename")(py::arg("columns") = rename);
}

}  // namespace velto::glue
