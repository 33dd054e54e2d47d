// BaseSlicing: the weak-region frame. Construction and scoring, the slice methods the interval
// searches call per candidate slice, the measurement of the regions a search hook leaves behind,
// the region table, the plot record and the one-region view.
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../kernels/gap_order.hpp"
#include "../../kernels/region_measure.hpp"
#include "../../pyglue/numpy_glue.hpp"
#include "../../pyglue/records.hpp"
#include "../../pyglue/slice_measure.hpp"
#include "../../pyglue/slicer_setup.hpp"
#include "frailscan.hpp"

namespace velto::frailscan {

namespace {

using glue::Column;
using velto::Index;
using glue::to_double;
using glue::truthy;

constexpr const char* kNoRegionId = "This weak regions id does not exist.";

py::object nan_float() { return py::float_(std::numeric_limits<double>::quiet_NaN()); }

py::object concat(py::handle a, py::handle b) {
  PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// ---------------------------------------------------------------------------------------------
// Slice methods

// True while `self` reaches BaseSlicing's own `name`: neither its instance nor a subclass
// replaced it. The slice methods then select in C++; otherwise they honour the replacement.
bool own_method(py::handle self, const char* name) {
  py::object inst_dict = py::getattr(self, "__dict__", py::none());
  if (!inst_dict.is_none() && inst_dict.contains(name)) return false;
  py::object found = py::getattr(py::type::handle_of(self), name, py::none());
  if (found.is_none()) return false;
  py::object qualname = py::getattr(found, "__qualname__", py::none());
  return !qualname.is_none() && qualname.equal(py::str(std::string("BaseSlicing.") + name));
}

// The bounds that select rows: the first feature's with one analysed feature, else the second's
// (the caller has already limited `x` to one first-feature interval).
struct SliceCall {
  py::object self, x, scores, lb1, ub1, lb2, ub2, right;
  bool two = false;

  py::handle lb() const { return two ? lb2 : lb1; }
  py::handle ub() const { return two ? ub2 : ub1; }
};

SliceCall slice_call(glue::Call& call) {
  SliceCall c;
  c.self = call.self();
  c.x = call["x"];
  if (call.has("scores")) c.scores = call["scores"];
  c.lb1 = call["lb1"];
  c.ub1 = call["ub1"];
  c.lb2 = call["lb2"];
  c.ub2 = call["ub2"];
  c.right = call["right"];
  c.two = glue::two_features(c.self);
  return c;
}

// Selects the slice once and averages its scores: fused in C++ unless `get_index` was replaced.
glue::SliceMeasure measure(const SliceCall& c) {
  if (own_method(c.self, "get_index")) {
    return glue::measure_slice(c.x, c.scores, c.lb(), c.ub(), truthy(c.right));
  }
  py::object idx = c.self.attr("get_index")(c.x, c.lb1, c.ub1, c.lb2, c.ub2, c.right);
  glue::SliceMeasure m;
  m.count = py::len(idx);
  if (m.count > 0) m.mean = lib("np").attr("mean")(c.scores[idx]);
  return m;
}

py::object get_index(glue::Call& call) {
  const SliceCall c = slice_call(call);
  return glue::take_index_array(glue::select_rows(c.x, c.lb(), c.ub(), truthy(c.right)));
}

py::object get_rule_list(glue::Call& call) {
  const SliceCall c = slice_call(call);
  const glue::SliceMeasure m = measure(c);
  py::object value = m.count == 0 ? py::object(py::int_(0)) : m.mean;
  py::list out;
  out.append(glue::slice_rule(c.lb1, c.ub1, c.lb2, c.ub2, c.two, value, m.count));
  return out;
}

py::object evaluate_slice(glue::Call& call) {
  const SliceCall c = slice_call(call);
  const glue::SliceMeasure m = measure(c);
  py::list out;
  if (m.count == 0) return out;
  const glue::WeakTest weak(c.self);
  if (weak(to_double(m.mean))) {
    out.append(glue::region_bounds(c.lb1, c.ub1, c.lb2, c.ub2, c.two));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Region measurement

py::object column_of(py::handle matrix, py::handle c) {
  py::object all_rows = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
  return py::reinterpret_borrow<py::object>(matrix)[py::make_tuple(all_rows, c)];
}

// The largest value of a column (or of a selection of it) with np.max semantics, against which
// an upper bound is tested for closure. Absent for an empty column: nothing closes on it.
struct Top {
  bool present = false;
  bool fast = false;
  double value = 0.0;
  py::object obj;
};

Top top_of_column(py::handle col, const Column& view) {
  Top t;
  if (view.fast()) {
    if (view.size == 0) return t;
    t.present = true;
    t.fast = true;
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
  if (rows.empty()) return t;
  t.present = true;
  if (view.fast()) {
    t.fast = true;
    py::gil_scoped_release release;
    t.value = view.visit([&](auto v) { return subset_max(v, rows); });
    return t;
  }
  t.obj = lib("np").attr("max")(py::reinterpret_borrow<py::object>(col)[glue::index_array(rows)]);
  return t;
}

// `ub == top`, exactly: in double for numeric bounds against a C++ maximum (a NaN maximum equals
// nothing), with Python's == otherwise.
bool closes(py::handle ub, const Top& top) {
  if (!top.present) return false;
  double u = 0.0;
  if (top.fast && glue::as_double(ub, u)) return u == top.value;
  py::object m = top.fast ? glue::float64_scalar(top.value) : top.obj;
  return truthy(glue::compare(ub, m, Py_EQ));
}

// One analysed feature on both data sets, with the whole test column's maximum, taken once per
// fit.
struct Feature {
  py::object test_col, train_col;
  Column test_view, train_view;
  Top top;

  Feature(py::handle test_x, py::handle train_x, py::handle c)
      : test_col(column_of(test_x, c)), train_col(column_of(train_x, c)) {
    test_view = glue::column_view(test_col);
    train_view = glue::column_view(train_col);
    top = top_of_column(test_col, test_view);
  }
};

struct Bound {
  py::object lb, ub;
  double lo = 0.0, hi = 0.0;
  bool numeric = false;

  Bound(py::handle region, const char* lb_key, const char* ub_key)
      : lb(region[py::str(lb_key)]), ub(region[py::str(ub_key)]) {
    numeric = glue::as_double(lb, lo) && glue::as_double(ub, hi);
  }
  Interval interval(bool closed) const { return Interval{lo, hi, closed}; }
};

// Keeps the rows whose value in `col` lies inside the bound.
void keep_inside(std::vector<Index>& rows, py::handle col, const Column& view, const Bound& b,
                 bool closed) {
  if (rows.empty()) return;
  if (view.fast() && b.numeric) {
    py::gil_scoped_release release;
    view.visit([&](auto v) { keep_rows_in(v, b.interval(closed), rows); });
    return;
  }
  const std::vector<Index> inside = glue::select_rows(col, b.lb, b.ub, closed);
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
  std::vector<Index> rows;
  if (f2 == nullptr) {
    if (f1.test_view.fast() && b1.numeric) {
      py::gil_scoped_release release;
      f1.test_view.visit([&](auto v) { select_rows_in(v, b1.interval(closed1), rows); });
    } else {
      rows = glue::select_rows(f1.test_col, b1.lb, b1.ub, closed1);
    }
    return rows;
  }
  Top local;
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
    local.present = !rows.empty();
    local.fast = true;
    local.value = top;
  } else {
    rows = glue::select_rows(f1.test_col, b1.lb, b1.ub, closed1);
    local = top_of_rows(f2->test_col, f2->test_view, rows);
  }
  closed2 = closes(b2->ub, local) || closes(b2->ub, f2->top);
  keep_inside(rows, f2->test_col, f2->test_view, *b2, closed2);
  return rows;
}

std::vector<Index> train_rows(const Feature& f1, const Bound& b1, bool closed1, const Feature* f2,
                              const Bound* b2, bool closed2) {
  std::vector<Index> rows;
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
    rows = glue::select_rows(f1.train_col, b1.lb, b1.ub, closed1);
  }
  if (f2 != nullptr) keep_inside(rows, f2->train_col, f2->train_view, *b2, closed2);
  return rows;
}

// The per-sample scores of the selected rows, exactly as the score function returns them, and
// their mean. The model and the score function see the subsets unflattened.
struct SideScores {
  py::object all;
  py::object mean;
};

SideScores score_rows(py::handle self, py::handle x, py::handle y, std::vector<Index>&& rows) {
  SideScores s;
  if (rows.empty()) {
    s.all = py::list();
    s.mean = nan_float();
    return s;
  }
  py::object idx = glue::take_index_array(std::move(rows));
  // Rows by position: a pandas Series or DataFrame from a shuffled split keeps its original
  // labels, which plain indexing would look up instead.
  py::object take = lib("np").attr("take");
  py::object pred = self.attr("estimator").attr("predict")(take(x, idx, py::arg("axis") = 0));
  s.all = self.attr("scoring")(take(y, idx, py::arg("axis") = 0), pred);
  s.mean = glue::mean_all(s.all);
  return s;
}

// The region table: one row per measured region in gap order, the bound columns named after the
// analysed features ("[" + name, name + ")").
py::object region_table(py::handle self, const py::list& stats, py::handle fidx, bool two,
                        const py::object& test_key, const py::object& train_key) {
  py::list columns;
  for (const char* k : {"lb1", "ub1"}) columns.append(py::str(k));
  if (two) {
    for (const char* k : {"lb2", "ub2"}) columns.append(py::str(k));
  }
  columns.append(py::str("#Test"));
  columns.append(py::str("#Train"));
  columns.append(test_key);
  columns.append(train_key);
  columns.append(py::str("Gap"));

  // Only the table's own entries: the per-sample score lists would become object columns.
  py::list rows;
  for (py::handle region : stats) {
    py::dict row;
    for (py::handle key : columns) row[key] = region[key];
    rows.append(row);
  }
  py::object pd = lib("pd");
  py::object table = pd.attr("DataFrame")(rows)[columns];

  py::object names = self.attr("feature_names");
  py::dict rename;
  py::object name1 = names[fidx[py::int_(0)]];
  rename[py::str("lb1")] = concat(py::str("["), name1);
  rename[py::str("ub1")] = concat(name1, py::str(")"));
  if (two) {
    py::object name2 = names[fidx[py::int_(1)]];
    rename[py::str("lb2")] = concat(py::str("["), name2);
    rename[py::str("ub2")] = concat(name2, py::str(")"));
  }
  return table.attr("rename")(py::arg("columns") = rename);
}

py::object fit(glue::Call& call) {
  py::object self = call.self();
  py::object train_x = call["train_x"], train_y = call["train_y"];
  py::object test_x = call["test_x"], test_y = call["test_y"], fnames = call["fnames"];

  self.attr("weak_region_stats") = py::list();

  py::object scores;
  {
    // The whole-test predictions are not needed once scored; drop them before measuring.
    py::object np = lib("np");
    py::object pred = self.attr("estimator").attr("predict")(test_x);
    py::object labels = np.attr("ravel")(test_y);
    py::object flat_pred = np.attr("ravel")(pred);
    scores = self.attr("scoring")(labels, flat_pred);
  }

  self.attr("_fit")(test_x, test_y, scores, fnames);

  py::object weak_region = self.attr("weak_region");
  py::list measured;
  if (py::len(weak_region) > 0) {
    py::object fidx = self.attr("fidx");
    const bool two = py::len(fidx) != 1;
    py::object score_name = self.attr("score_name");
    const py::object test_all_key = concat(concat(py::str("test_"), score_name), py::str(" All"));
    const py::object test_key = concat(py::str("test_"), score_name);
    const py::object train_all_key = concat(concat(py::str("train_"), score_name), py::str(" All"));
    const py::object train_key = concat(py::str("train_"), score_name);

    // Column maxima are taken once per fit, not per region.
    const Feature f1(test_x, train_x, fidx[py::int_(0)]);
    std::unique_ptr<Feature> f2;
    if (two) f2 = std::make_unique<Feature>(test_x, train_x, fidx[py::int_(1)]);

    py::object copy = lib("copy");
    std::vector<double> gaps;
    for (py::handle entry : weak_region) {
      py::object region = copy(entry);
      const Bound b1(region, "lb1", "ub1");
      std::unique_ptr<Bound> b2;
      if (two) b2 = std::make_unique<Bound>(region, "lb2", "ub2");

      const bool closed1 = closes(b1.ub, f1.top);
      bool closed2 = false;
      std::vector<Index> te = test_rows(f1, b1, closed1, f2.get(), b2.get(), closed2);
      std::vector<Index> tr = train_rows(f1, b1, closed1, f2.get(), b2.get(), closed2);

      region[py::str("#Train")] = py::int_(tr.size());
      region[py::str("#Test")] = py::int_(te.size());
      const SideScores test_side = score_rows(self, test_x, test_y, std::move(te));
      region[test_all_key] = test_side.all;
      region[test_key] = test_side.mean;
      const SideScores train_side = score_rows(self, train_x, train_y, std::move(tr));
      region[train_all_key] = train_side.all;
      region[train_key] = train_side.mean;
      const double gap = to_double(test_side.mean) - to_double(train_side.mean);
      region[py::str("Gap")] = glue::float64_scalar(gap);
      gaps.push_back(gap);
      measured.append(region);
    }

    py::list sorted;
    for (std::size_t i : order_by_gap_desc(gaps)) sorted.append(measured[i]);
    self.attr("weak_region_stats") = sorted;
    return region_table(self, sorted, fidx, two, test_key, train_key);
  }
  return py::str(kNoWeakRegions);
}

// ---------------------------------------------------------------------------------------------
// Record and one-region view

py::object diagnose_weakspot(glue::Call& call) {
  py::object self = call.self();
  py::object rule_list = py::none();
  try {
    rule_list = self.attr("rule_list");
  } catch (py::error_already_set& e) {
    // Any failure to read the rules counts as their absence; only non-Exception signals
    // (KeyboardInterrupt, SystemExit) pass.
    if (!e.matches(PyExc_Exception)) throw;
  }
  py::dict record;
  record["key"] = py::str("weakspot_plot");
  record["weak_region_stats"] = self.attr("weak_region_stats");
  record["fidx"] = self.attr("fidx");
  record["rule_list"] = rule_list;
  for (const char* name :
       {"x", "y", "threshold", "score_name", "_sign", "n_bins", "scores", "feature_names"}) {
    record[name] = self.attr(name);
  }
  return record;
}

py::object local_visualize(glue::Call& call) {
  py::object self = call.self();
  py::object region_id = call["region_id"];
  py::object figsize = call["figsize"];
  // The search's regions are read first, so that a slicer that was never fitted reports them
  // as what is missing.
  py::object weak_region = self.attr("weak_region");
  py::object stats = self.attr("weak_region_stats");
  // Ids count from the end like list positions; anything outside -n .. n-1 (also after a fit
  // that failed once its hook had run) is answered with the text and draws nothing.
  py::int_ n(py::len(stats));
  py::int_ minus_n(-static_cast<long long>(py::len(stats)));
  if (truthy(glue::compare(region_id, n, Py_GE)) ||
      truthy(glue::compare(region_id, minus_n, Py_LT))) {
    return py::str(kNoRegionId);
  }
  py::object plt = lib("plt");
  plt.attr("figure")(py::arg("figsize") = figsize);
  py::object region = stats[region_id];
  py::object score_name = self.attr("score_name");
  py::object train_all = region[concat(concat(py::str("train_"), score_name), py::str(" All"))];
  py::object test_all = region[concat(concat(py::str("test_"), score_name), py::str(" All"))];
  py::list data;
  data.append(train_all);
  data.append(test_all);
  plt.attr("boxplot")(data, py::arg("widths") = 0.6, py::arg("patch_artist") = true,
                      py::arg("orientation") = "horizontal", py::arg("showmeans") = true);
  py::list ticks;
  ticks.append(1);
  ticks.append(2);
  py::list labels;
  labels.append("Train");
  labels.append("Test");
  plt.attr("yticks")(ticks, labels);
  plt.attr("xlabel")(score_name);
  plt.attr("show")();
  return py::none();
}

// ---------------------------------------------------------------------------------------------
// Construction

py::object init(glue::Call& call) {
  py::object self = call.self();
  self.attr("estimator") = call["estimator"];
  self.attr("feature_names") = call["feature_names"];
  self.attr("threshold") = call["threshold"];
  self.attr("min_support") = call["min_support"];
  self.attr("n_bins") = call["n_bins"];
  self.attr("score_config") = call["score_config"];
  glue::score_setup(self, call["estimator"], call["score_config"]);
  // The ratio rule: with greater-is-better scores the threshold is the mean score divided by the
  // ratio. This assumes non-negative per-sample scores; a negative-valued score would need the
  // ratio the other way round.
  py::object ratio = call["threshold_ratio"];
  const py::object zero = py::int_(0);
  bool invert = truthy(glue::compare(self.attr("_sign"), zero, Py_GT));
  if (invert) invert = truthy(glue::compare(ratio, zero, Py_GT));
  if (invert) {
    PyObject* r = PyNumber_TrueDivide(py::int_(1).ptr(), ratio.ptr());
    if (r == nullptr) throw py::error_already_set();
    self.attr("threshold_ratio") = py::reinterpret_steal<py::object>(r);
  } else {
    self.attr("threshold_ratio") = ratio;
  }
  return py::none();
}

}  // namespace

void add_base_slicing_methods(glue::ClassBuilder& cls) {
  cls.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", 1.3),
              glue::arg_none("threshold"), arg("min_support", 30), arg("n_bins", 10),
              glue::arg_none("score_config")},
             init);
  const auto bounds = [](std::vector<glue::Param> params) {
    for (auto p : {arg("lb1"), arg("ub1"), glue::arg_none("lb2"), glue::arg_none("ub2"),
                   arg("right", false)}) {
      params.push_back(p);
    }
    return params;
  };
  cls.method("get_index", bounds({arg("x")}), get_index);
  cls.method("get_rule_list", bounds({arg("x"), arg("scores")}), get_rule_list);
  cls.method("evaluate_slice", bounds({arg("x"), arg("scores")}), evaluate_slice);
  cls.method("fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"), arg("fnames")},
             fit);
  cls.method("local_visualize", {arg("region_id"), arg("figsize", py::make_tuple(6, 3))},
             local_visualize);
  cls.method("diagnose_weakspot", {}, diagnose_weakspot);
}

}  // namespace velto::frailscan
