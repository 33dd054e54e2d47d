#include "diagnoser/regions/interval_search.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "diagnoser/regions/method_override.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "kernels/column_extremes.hpp"
#include "kernels/consolidate_intervals.hpp"
#include "kernels/digitize.hpp"
#include "kernels/distinct_values.hpp"
#include "kernels/group_means.hpp"
#include "kernels/group_rows.hpp"
#include "kernels/histogram_bins.hpp"
#include "kernels/interval_select.hpp"
#include "kernels/parallel_chunks.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

py::object extend(py::handle list, py::handle items) { return list.attr("extend")(items); }

}  // namespace

// --- SliceEngine ---------------------------------------------------------------------------

SliceEngine::SliceEngine(py::handle self, py::handle base, py::handle searched, py::tuple data)
    : self_(py::reinterpret_borrow<py::object>(self)),
      searched_(py::reinterpret_borrow<py::object>(searched)),
      data_(std::move(data)) {
  python_ = replaces_method(self, "get_index", base) ||
            replaces_method(self, "get_rule_list", base) ||
            replaces_method(self, "evaluate_slice", base);
  two_ = glue::two_features(self);
}

SliceEngine::~SliceEngine() = default;

bool SliceEngine::weak(double value) {
  if (!weak_) weak_.emplace(self_);
  return (*weak_)(value);
}

std::vector<Index> SliceEngine::select(py::handle values, py::handle lb1, py::handle ub1,
                                       py::handle lb2, py::handle ub2, bool right) {
  if (python_) {
    return as_positions(
        self_.attr("get_index")(values, lb1, ub1, lb2, ub2, py::arg("right") = right));
  }
  return select_rows(values, two_ ? lb2 : lb1, two_ ? ub2 : ub1, right);
}

std::vector<Index> SliceEngine::index(py::handle lb1, py::handle ub1, py::handle lb2,
                                      py::handle ub2, bool right) {
  return select(searched_, lb1, ub1, lb2, ub2, right);
}

std::size_t SliceEngine::count(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                               bool right) {
  if (!python_) {
    const Column col = column_view(searched_);
    std::optional<Interval> iv;
    if (col.fast() && (iv = numeric_interval(two_ ? lb2 : lb1, two_ ? ub2 : ub1, right))) {
      py::gil_scoped_release release;
      return col.visit([&](auto view) { return count_rows_in(view, *iv); });
    }
  }
  return index(lb1, ub1, lb2, ub2, right).size();
}

py::dict SliceEngine::rule_at(const std::vector<Index>& rows, py::handle lb1, py::handle ub1,
                              py::handle lb2, py::handle ub2, bool right) {
  const SliceValue v = value_at(rows, lb1, ub1, lb2, ub2, right);
  return slice_rule(lb1, ub1, lb2, ub2, two_, v.value, rows.size());
}

py::object SliceEngine::call_method(const char* name, py::handle lb1, py::handle ub1,
                                    py::handle lb2, py::handle ub2, bool right) {
  return self_.attr(name)(*data_, lb1, ub1, lb2, ub2, py::arg("right") = right);
}

py::object SliceEngine::rules(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                              bool right) {
  if (python_) return call_method("get_rule_list", lb1, ub1, lb2, ub2, right);
  const std::vector<Index> rows = index(lb1, ub1, lb2, ub2, right);
  py::list out;
  out.append(rule_at(rows, lb1, ub1, lb2, ub2, right));
  return std::move(out);
}

py::object SliceEngine::evaluate(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                                 bool right) {
  if (python_) return call_method("evaluate_slice", lb1, ub1, lb2, ub2, right);
  const std::vector<Index> rows = index(lb1, ub1, lb2, ub2, right);
  py::list out;
  const SliceValue v = value_at(rows, lb1, ub1, lb2, ub2, right);
  if (v.testable && weak(v.number)) out.append(region_bounds(lb1, ub1, lb2, ub2, two_));
  return std::move(out);
}

namespace {

// Count and numpy-exact mean of every bin, from the bin ids, or false when the scores need numpy's
// own mean (then the caller gathers rows per bin).
bool bin_means(py::handle scores, const std::vector<std::int32_t>& ids, std::size_t k,
               std::vector<std::size_t>& counts, std::vector<double>& means) {
  const Column sc = column_view(scores);
  if (!sc.fast()) return false;
  GroupMeans g;
  {
    py::gil_scoped_release release;
    g = sc.visit([&](auto view) { return group_means(ids, k, view, row_threads(ids.size())); });
  }
  if (!g.exact) return false;
  counts = std::move(g.counts);
  means = std::move(g.means);
  return true;
}

// Whether the bins of `col` can be measured with these scores in one pass: a numeric column, and
// scores that are either read by numpy or hold one value per row.
bool binnable(const Column& col, py::handle scores) {
  if (!col.fast()) return false;
  const Column sc = column_view(scores);
  return !sc.fast() || sc.size == col.size;
}

// One side's bins: the rows per bin and the numpy mean object of each non-empty bin's scores
// (null for an empty bin).
struct SideBins {
  std::vector<std::size_t> counts;
  std::vector<py::object> means;
  std::vector<double> means_d;  // NaN for an empty bin
};

SideBins side_bins(const Column& col, py::handle scores, const std::vector<double>& edges,
                   bool last_closed) {
  const std::size_t k = edges.empty() ? 0 : edges.size() - 1;
  std::vector<std::int32_t> ids;
  {
    py::gil_scoped_release release;
    const unsigned threads = row_threads(static_cast<std::size_t>(col.size));
    ids =
        col.visit([&](auto view) { return histogram_bin_ids(view, edges, last_closed, threads); });
  }
  SideBins out;
  std::vector<double> means;
  const bool fast_means = bin_means(scores, ids, k, out.counts, means);
  RowGroups groups;
  if (!fast_means) {
    groups = group_rows(ids, k);
    out.counts.resize(k);
    for (std::size_t i = 0; i < k; ++i) out.counts[i] = groups.count(i);
  }
  out.means.resize(k);
  out.means_d.assign(k, std::nan(""));
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t n = out.counts[i];
    if (n == 0) continue;
    if (fast_means) {
      out.means_d[i] = means[i];
      out.means[i] = float64_scalar(means[i]);
    } else {
      out.means[i] = mean_rows(scores, groups.rows_of(i));
      out.means_d[i] = to_double(out.means[i]);
    }
  }
  return out;
}

}  // namespace

// --- one side ------------------------------------------------------------------------------

ScoreSliceEngine::ScoreSliceEngine(py::handle self, py::handle base, py::handle x,
                                   py::handle scores)
    : SliceEngine(self, base, x, py::make_tuple(x, scores)),
      scores_(py::reinterpret_borrow<py::object>(scores)) {}

SliceValue ScoreSliceEngine::value_at(const std::vector<Index>& rows, py::handle, py::handle,
                                      py::handle, py::handle, bool) {
  SliceValue v;
  if (rows.empty()) {
    v.value = py::int_(0);
    return v;
  }
  v.value = mean_rows(scores_, rows);
  v.number = to_double(v.value);
  v.testable = true;
  return v;
}

bool ScoreSliceEngine::measure_bins(const std::vector<double>& edges, bool last_closed,
                                    std::vector<std::size_t>& counts,
                                    std::vector<SliceValue>& values) {
  const Column col = column_view(searched());
  if (!binnable(col, scores_)) return false;
  SideBins bins = side_bins(col, scores_, edges, last_closed);
  counts = bins.counts;
  values.assign(counts.size(), SliceValue{});
  for (std::size_t i = 0; i < counts.size(); ++i) {
    SliceValue& v = values[i];
    if (counts[i] == 0) {
      v.value = py::int_(0);
      continue;
    }
    v.value = bins.means[i];
    v.number = bins.means_d[i];
    v.testable = true;
  }
  return true;
}

// --- two sides -----------------------------------------------------------------------------

GapSliceEngine::GapSliceEngine(py::handle self, py::handle base, py::handle train_x,
                               py::handle test_x, py::handle train_scores, py::handle test_scores)
    : SliceEngine(self, base, test_x, py::make_tuple(train_x, test_x, train_scores, test_scores)),
      train_x_(py::reinterpret_borrow<py::object>(train_x)),
      train_scores_(py::reinterpret_borrow<py::object>(train_scores)),
      test_scores_(py::reinterpret_borrow<py::object>(test_scores)) {}

SliceValue GapSliceEngine::value_at(const std::vector<Index>& rows, py::handle lb1, py::handle ub1,
                                    py::handle lb2, py::handle ub2, bool right) {
  SliceValue v;
  v.value = py::int_(0);
  if (rows.empty()) return v;
  v.testable = true;
  const std::vector<Index> train = select(train_x_, lb1, ub1, lb2, ub2, right);
  if (train.empty()) return v;
  v.value = mean_rows(test_scores_, rows) - mean_rows(train_scores_, train);
  v.number = to_double(v.value);
  return v;
}

bool GapSliceEngine::measure_bins(const std::vector<double>& edges, bool last_closed,
                                  std::vector<std::size_t>& counts,
                                  std::vector<SliceValue>& values) {
  const Column test = column_view(searched());
  const Column train = column_view(train_x_);
  if (!binnable(test, test_scores_) || !binnable(train, train_scores_)) return false;
  SideBins test_bins = side_bins(test, test_scores_, edges, last_closed);
  SideBins train_bins = side_bins(train, train_scores_, edges, last_closed);
  counts = test_bins.counts;
  values.assign(counts.size(), SliceValue{});
  for (std::size_t i = 0; i < counts.size(); ++i) {
    SliceValue& v = values[i];
    v.value = py::int_(0);
    if (counts[i] == 0) continue;
    v.testable = true;
    if (train_bins.counts[i] == 0) continue;
    // numpy's subtraction of the two means decides the value and its type.
    v.value = test_bins.means[i] - train_bins.means[i];
    v.number = to_double(v.value);
  }
  return true;
}

// --- column facts ------------------------------------------------------------------------------

std::vector<Index> as_positions(py::handle arr) {
  py::object np = lib("np");
  auto pos =
      aligned_array<std::int64_t>(np.attr("asarray")(arr, py::arg("dtype") = np.attr("int64")));
  return std::vector<Index>(pos.data(), pos.data() + pos.size());
}

namespace {

// The extremes of column `x` (viewed as `col`) at positions `p` from extreme_positions.
ColumnExtremes extremes_at(py::handle x, const Column& col, const ExtremePositions& p) {
  ColumnExtremes e;
  if (p.min_pos < 0 || p.max_pos < 0) return e;
  if (col.kind == ColumnKind::Float64) {
    // A zero extreme of a column holding both zeros is left to numpy (and so are the histogram
    // edges that it bounds): which zero numpy returns depends on its vector lanes.
    const StridedView<double> v(col.data, col.size, col.stride);
    if (v[p.min_pos] == 0.0 || v[p.max_pos] == 0.0) {
      bool both = false;
      {
        py::gil_scoped_release release;
        both = holds_both_zeros(v);
      }
      if (both) return e;
    }
  }
  e.min_pos = p.min_pos;
  e.max_pos = p.max_pos;
  e.min = x[py::int_(p.min_pos)];
  e.max = x[py::int_(p.max_pos)];
  return e;
}

}  // namespace

ColumnExtremes scan_extremes(py::handle x) {
  const Column col = column_view(x);
  if (!col.fast() || col.size == 0) return ColumnExtremes{};
  ExtremePositions p;
  {
    py::gil_scoped_release release;
    const unsigned threads = row_threads(static_cast<std::size_t>(col.size));
    p = col.visit([&](auto view) { return extreme_positions(view, threads); });
  }
  return extremes_at(x, col, p);
}

py::object min_of(py::handle x, const ColumnExtremes& e) {
  return e.min ? e.min : lib("np").attr("min")(x);
}

py::object max_of(py::handle x, const ColumnExtremes& e) {
  return e.max ? e.max : lib("np").attr("max")(x);
}

py::object distinct_for_bins(py::handle x, py::handle n_bins) {
  const Column col = column_view(x);
  if (col.fast() && PyLong_CheckExact(n_bins.ptr())) {
    const long long cap = PyLong_AsLongLong(n_bins.ptr());
    if (cap == -1 && PyErr_Occurred()) {
      PyErr_Clear();
    } else if (cap >= 0) {
      const auto limit = static_cast<std::size_t>(cap);
      std::size_t n = 0;
      {
        py::gil_scoped_release release;
        n = col.visit([&](auto view) { return distinct_count_capped(view, limit); });
      }
      return py::int_(n);
    }
  }
  return py::int_(py::len(lib("np").attr("unique")(x)));
}

py::object histogram_edges(py::handle x, py::handle k, const ColumnExtremes& e) {
  py::object np = lib("np");
  py::object data = py::reinterpret_borrow<py::object>(x);
  if (e.min_pos >= 0) {
    // The edges depend only on the extremes and the dtype: numpy takes first and last edge from
    // a.min() and a.max() and spaces the rest with linspace. Histogramming the two extreme
    // values (same dtype) gives the same edges without numpy's counting pass over every row.
    data = data[index_array({static_cast<Index>(e.min_pos), static_cast<Index>(e.max_pos)})];
  }
  // numpy histograms bools only after a warning; their 0 and 1 give the edges of the float copy.
  py::tuple h =
      np.attr("histogram")(as_numbers(data), py::arg("bins") = k, py::arg("density") = false);
  return h[1];
}

// --- the per-bin search ------------------------------------------------------------------------

void search_bins(SliceEngine& eng, py::handle edges, py::handle ubold, py::list& rule_list,
                 py::list* weak_region, py::object& lb1, py::object& ub1, py::object& lb2,
                 py::object& ub2) {
  const std::size_t n_edges = py::len(edges);
  const std::size_t k = n_edges == 0 ? 0 : n_edges - 1;
  std::vector<py::object> edge(n_edges);
  std::vector<double> edge_d(n_edges);
  std::vector<bool> right(k);
  bool numeric = true;
  for (std::size_t i = 0; i < n_edges; ++i) {
    edge[i] = edges[py::int_(i)];
    numeric = numeric && as_double(edge[i], edge_d[i]);
  }
  for (std::size_t i = 0; i < k; ++i) right[i] = equal(ubold, edge[i + 1]);
  const bool two = eng.two_features();
  auto set_bounds = [&](std::size_t i) {
    if (two) {
      lb2 = edge[i];
      ub2 = edge[i + 1];
    } else {
      lb1 = edge[i];
      ub1 = edge[i + 1];
    }
  };

  bool bucketed = !eng.python_dispatch() && numeric && strictly_increasing(edge_d);
  // A closed bin other than the last would share its top value with the next bin.
  for (std::size_t i = 0; bucketed && i + 1 < k; ++i) bucketed = !right[i];
  std::vector<std::size_t> counts;
  std::vector<SliceValue> values;
  if (bucketed) {
    const bool last_closed = k > 0 && right[k - 1];
    bucketed = eng.measure_bins(edge_d, last_closed, counts, values);
  }

  if (!bucketed) {
    for (std::size_t i = 0; i < k; ++i) {
      set_bounds(i);
      extend(rule_list, eng.rules(lb1, ub1, lb2, ub2, right[i]));
      if (weak_region) extend(*weak_region, eng.evaluate(lb1, ub1, lb2, ub2, right[i]));
    }
    return;
  }

  for (std::size_t i = 0; i < k; ++i) {
    set_bounds(i);
    const SliceValue& v = values[i];
    rule_list.append(slice_rule(lb1, ub1, lb2, ub2, two, v.value, counts[i]));
    if (weak_region && v.testable && eng.weak(v.number)) {
      weak_region->append(region_bounds(lb1, ub1, lb2, ub2, two));
    }
  }
}

// --- consolidation -----------------------------------------------------------------------------

namespace {

// Interval ends of one feature as the records hold them, with their values in double.
struct Ends {
  std::vector<py::object> lo, hi;
  std::vector<double> lo_d, hi_d;

  void add(py::object lower, py::object upper) {
    lo_d.push_back(to_double(lower));
    hi_d.push_back(to_double(upper));
    lo.push_back(std::move(lower));
    hi.push_back(std::move(upper));
  }
};

// The rows a merged region's support was counted on, kept for its merged rule: the rules inside a
// kept region are normally the bins that tile it, so the same rows serve both.
struct Counted {
  double lo;
  double hi;
  bool right;
  std::vector<Index> rows;
};

// The regions of the merged flagged intervals that hold at least `min_support` searched rows,
// clamped to [lbold, ubold].
py::list supported_regions(SliceEngine& eng, const Ends& flagged,
                           const std::vector<MergedPair>& merged, py::handle lbold,
                           py::handle ubold, py::handle lb1, py::handle ub1, py::handle lb2,
                           py::handle ub2, std::vector<Counted>& counted) {
  py::object min_support = eng.self().attr("min_support");
  const bool second_form = !lb2.is_none();
  const bool reuse = !eng.python_dispatch() && second_form == eng.two_features() &&
                     column_view(eng.searched()).fast();
  py::list kept;
  for (const MergedPair& m : merged) {
    py::object lo = flagged.lo[m.lower_from];
    py::object hi = flagged.hi[m.upper_from];
    const bool right = equal(ubold, hi);
    std::size_t n = 0;
    if (reuse) {
      std::vector<Index> rows =
          second_form ? eng.index(lb1, ub1, lo, hi, right) : eng.index(lo, hi, lb2, ub2, right);
      n = rows.size();
      counted.push_back(Counted{m.lower, m.upper, right, std::move(rows)});
    } else {
      n = second_form ? eng.count(lb1, ub1, lo, hi, right) : eng.count(lo, hi, lb2, ub2, right);
    }
    if (!holds(min_support, Py_LE, py::int_(n))) {
      if (reuse) counted.pop_back();
      continue;
    }
    py::dict region;
    if (second_form) {
      region["lb1"] = lb1;
      region["ub1"] = ub1;
      region["lb2"] = py_max(lo, lbold);
      region["ub2"] = py_min(hi, ubold);
    } else {
      region["lb1"] = py_max(lo, lbold);
      region["ub1"] = py_min(hi, ubold);
    }
    kept.append(region);
  }
  return kept;
}

// The rule list with the rules inside each kept region replaced by one merged rule (first, in
// region order), then the other rules in their order.
py::list merged_rule_list(SliceEngine& eng, const py::list& kept, py::handle rule_list,
                          const std::vector<Counted>& counted, py::handle ubold, py::handle lb1,
                          py::handle ub1, py::handle lb2, py::handle ub2) {
  const bool two = eng.two_features();
  const char* split_key = two ? "f1" : "f0";
  std::vector<py::object> rules;
  Ends bounds;  // of the searched feature, read once
  for (py::handle r : rule_list) {
    rules.push_back(py::reinterpret_borrow<py::object>(r));
    py::object split = r[py::str("splits")][py::str(split_key)];
    py::object lower = split[py::str("lb")];
    py::object upper = split[py::str("ub")];
    bounds.add(std::move(lower), std::move(upper));
  }
  std::vector<bool> excluded(rules.size(), false);
  py::list merged_rules;
  for (py::handle region : kept) {
    const double region_lo = to_double(region[py::str(two ? "lb2" : "lb1")]);
    const double region_hi = to_double(region[py::str(two ? "ub2" : "ub1")]);
    const IntervalsInside inside = intervals_inside(bounds.lo_d, bounds.hi_d, region_lo, region_hi);
    if (inside.positions.empty()) continue;
    for (std::size_t p : inside.positions) excluded[p] = true;
    py::object lower = bounds.lo[inside.lowest];
    py::object upper = bounds.hi[inside.highest];
    const bool right = equal(ubold, upper);
    const std::vector<Index>* known = nullptr;
    for (const Counted& c : counted) {
      if (c.lo == bounds.lo_d[inside.lowest] && c.hi == bounds.hi_d[inside.highest] &&
          c.right == right) {
        known = &c.rows;
      }
    }
    std::vector<Index> selected;
    if (!known) {
      selected =
          two ? eng.index(lb1, ub1, lower, upper, right) : eng.index(lower, upper, lb2, ub2, right);
    }
    const std::vector<Index>& rows = known ? *known : selected;
    merged_rules.append(two ? eng.rule_at(rows, lb1, ub1, lower, upper, right)
                            : eng.rule_at(rows, lower, upper, py::none(), py::none(), right));
  }
  for (std::size_t p = 0; p < rules.size(); ++p) {
    if (!excluded[p]) merged_rules.append(rules[p]);
  }
  return merged_rules;
}

}  // namespace

std::pair<py::list, py::list> consolidate(SliceEngine& eng, py::handle weak_region,
                                          py::handle rule_list, py::handle lbold, py::handle ubold,
                                          py::handle lb1, py::handle ub1, py::handle lb2,
                                          py::handle ub2) {
  const bool two = eng.two_features();
  Ends flagged;
  for (py::handle region : weak_region) {
    py::object lower = region[py::str(two ? "lb2" : "lb1")];
    py::object upper = region[py::str(two ? "ub2" : "ub1")];
    flagged.add(std::move(lower), std::move(upper));
  }
  const std::vector<MergedPair> merged = consolidate_intervals(flagged.lo_d, flagged.hi_d);
  std::vector<Counted> counted;
  py::list kept =
      supported_regions(eng, flagged, merged, lbold, ubold, lb1, ub1, lb2, ub2, counted);
  py::list rules = merged_rule_list(eng, kept, rule_list, counted, ubold, lb1, ub1, lb2, ub2);
  return {kept, rules};
}

py::object histogram_search(SliceEngine& eng, py::handle lb1_in, py::handle ub1_in,
                            py::handle lb2_in, py::handle ub2_in) {
  py::handle x = eng.searched();
  py::object lb1 = py::reinterpret_borrow<py::object>(lb1_in);
  py::object ub1 = py::reinterpret_borrow<py::object>(ub1_in);
  py::object lb2 = py::reinterpret_borrow<py::object>(lb2_in);
  py::object ub2 = py::reinterpret_borrow<py::object>(ub2_in);
  py::list rule_list;
  py::list weak_region;
  const ColumnExtremes ext = scan_extremes(x);
  py::object lbold = min_of(x, ext);
  py::object ubold = max_of(x, ext);
  py::object n_bins = eng.self().attr("n_bins");
  py::object k = py_min(n_bins, distinct_for_bins(x, n_bins));
  py::object edges = histogram_edges(x, k, ext);
  search_bins(eng, edges, ubold, rule_list, &weak_region, lb1, ub1, lb2, ub2);
  if (py::len(weak_region) == 0) return py::make_tuple(weak_region, rule_list, edges);
  auto [regions, rules] =
      consolidate(eng, weak_region, rule_list, lbold, ubold, lb1, ub1, lb2, ub2);
  return py::make_tuple(regions, rules, edges);
}

// --- two-feature search ------------------------------------------------------------------------

// x[:, [j0, j1]]. For an ndarray with two distinct in-range columns the same values are taken as
// a strided view x[:, j0:j1 + d:d] with d = j1 - j0, which spares copying two columns of every
// row; anything else is indexed by numpy.
py::object column_pair(py::handle x, py::handle first, py::handle second) {
  if (py::isinstance<py::array>(x) && PyLong_CheckExact(first.ptr()) &&
      PyLong_CheckExact(second.ptr())) {
    auto a = py::reinterpret_borrow<py::array>(x);
    const long long j0 = first.cast<long long>();
    const long long j1 = second.cast<long long>();
    if (a.ndim() == 2 && j0 != j1 && j0 >= 0 && j1 >= 0 && j0 < a.shape(1) && j1 < a.shape(1)) {
      const long long step = j1 - j0;
      const long long stop = j1 + step;
      py::object stop_obj = stop >= 0 ? py::object(py::int_(stop)) : py::object(py::none());
      py::object cols = py::reinterpret_steal<py::object>(
          PySlice_New(py::int_(j0).ptr(), stop_obj.ptr(), py::int_(step).ptr()));
      return x[py::make_tuple(all_rows(), cols)];
    }
  }
  py::list pair;
  pair.append(first);
  pair.append(second);
  return x[py::make_tuple(all_rows(), pair)];
}

namespace {

// `arr[loc]` for the rows of every bin at once, for each array of `arrays`: one pass that copies
// each row's items into its bin's new arrays, and, with `first_extremes`, finds the extreme
// positions of the first array's bins when it can (left empty otherwise). Only for plain
// one-dimensional ndarrays of any dtype without Python objects that hold every row; for any other
// array the result is empty, and the caller indexes with numpy.
std::vector<std::vector<py::object>> split_by_bin(const std::vector<py::handle>& arrays,
                                                  const std::vector<std::int32_t>& ids,
                                                  const ChunkCounts& chunked,
                                                  const std::vector<std::size_t>& counts,
                                                  std::vector<ExtremePositions>* first_extremes) {
  std::vector<std::vector<py::object>> out(arrays.size());
  std::vector<ScatterSource> sources;
  for (std::size_t j = 0; j < arrays.size(); ++j) {
    py::handle arr = arrays[j];
    if (!py::isinstance<py::array>(arr)) continue;
    auto a = py::reinterpret_borrow<py::array>(arr);
    if (a.ndim() != 1 || a.dtype().attr("hasobject").cast<bool>() ||
        a.shape(0) < static_cast<py::ssize_t>(ids.size())) {
      continue;
    }
    ScatterSource source;
    for (std::size_t b = 0; b < counts.size(); ++b) {
      py::array part(a.dtype(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(counts[b])});
      source.dst.push_back(static_cast<char*>(part.mutable_data()));
      out[j].push_back(std::move(part));
    }
    source.src = static_cast<const char*>(a.data());
    source.size = a.shape(0);
    source.stride = a.strides(0);
    source.item_size = static_cast<std::size_t>(a.itemsize());
    sources.push_back(std::move(source));
  }
  if (first_extremes) first_extremes->clear();
  // The first array's extremes per bin come with the copy when it is float64 (and both arrays
  // are copied); otherwise the caller scans the bins.
  const bool float64_first = first_extremes && !out.empty() && !out[0].empty() &&
                             sources.size() == arrays.size() &&
                             column_view(out[0][0]).kind == ColumnKind::Float64;
  if (!sources.empty()) {
    py::gil_scoped_release release;
    scatter_by_group(ids, chunked, sources, float64_first ? first_extremes : nullptr);
  }
  return out;
}

// One side of a two-feature search cut into the first-feature bins: per bin, its second-feature
// values and its scores, in row order.
struct BinnedSide {
  std::vector<std::size_t> counts;
  std::vector<py::object> second;
  std::vector<py::object> scores;
  std::vector<ExtremePositions> second_extremes;  // per bin, when the split found them
};

// np.digitize(side.first, interior edges, right=False) and the split of the side's second column
// and scores by those bins.
BinnedSide bin_side(const SearchSide& side, py::handle edges, std::size_t bins,
                    bool want_extremes) {
  py::object np = lib("np");
  const std::size_t n_edges = py::len(edges);
  std::vector<std::int32_t> ids;
  const Column c1 = column_view(side.first);
  std::vector<double> interior;
  bool numeric = true;
  for (std::size_t i = 1; i + 1 < n_edges; ++i) {
    double d = 0.0;
    numeric = numeric && as_double(edges[py::int_(i)], d);
    interior.push_back(d);
  }
  bool monotonic = true;
  for (std::size_t i = 1; i < interior.size(); ++i)
    monotonic = monotonic && interior[i - 1] <= interior[i];
  ChunkCounts chunked;
  bool counted = false;
  if (c1.fast() && numeric && monotonic && interior.size() + 1 == bins) {
    py::gil_scoped_release release;
    const unsigned threads = row_threads(static_cast<std::size_t>(c1.size));
    ids = c1.visit([&](auto view) {
      return digitize<std::int32_t>(view, interior, false, threads, &chunked);
    });
    counted = true;
  } else {
    py::object inner = edges[py::slice(1, -1, 1)];
    py::object d = np.attr("digitize")(side.first, inner, py::arg("right") = false);
    for (Index v : as_positions(d)) ids.push_back(static_cast<std::int32_t>(v));
  }
  if (!counted) {
    py::gil_scoped_release release;
    chunked = count_groups_by_chunk(ids, bins, row_threads(ids.size()));
  }
  BinnedSide out;
  out.counts = chunked.totals();
  std::vector<std::vector<py::object>> split =
      split_by_bin({side.second, side.scores}, ids, chunked, out.counts,
                   want_extremes ? &out.second_extremes : nullptr);
  out.second = std::move(split[0]);
  out.scores = std::move(split[1]);
  if (out.second.empty() || out.scores.empty()) {
    RowGroups groups;
    {
      py::gil_scoped_release release;
      groups = group_rows(ids, bins);
    }
    for (auto* parts : {&out.second, &out.scores}) {
      if (!parts->empty()) continue;
      py::handle source = parts == &out.second ? side.second : side.scores;
      for (std::size_t b = 0; b < bins; ++b) {
        parts->push_back(
            np.attr("take")(source, index_array(groups.rows_of(b)), py::arg("axis") = 0));
      }
    }
  }
  return out;
}

}  // namespace

namespace {

// The one-feature pass over the second feature inside first-feature bin j of every side: the
// found regions, tagged with the percentiles of their second-feature bounds among the searched
// side's values of the bin, are appended to `weak_region`, the rules to `rule_list`.
void search_bin(py::handle fit1d, py::handle percentile, const std::vector<BinnedSide>& binned,
                std::size_t searched, std::size_t results, std::size_t j, py::handle lb1,
                py::handle ub1, py::handle top, py::list& weak_region, py::list& rule_list) {
  py::tuple args(2 * binned.size());
  for (std::size_t s = 0; s < binned.size(); ++s) {
    args[s] = binned[s].second[j];
    args[binned.size() + s] = binned[s].scores[j];
  }
  const std::vector<py::object> found =
      unpack(fit1d(*args, py::arg("lb1") = lb1, py::arg("ub1") = ub1), results);
  extend(rule_list, found[1]);
  py::handle col2_bin = binned[searched].second[j];
  for (py::handle region : found[0]) {
    py::object lbq = percentile(col2_bin, region[py::str("lb2")], py::arg("kind") = "strict");
    py::object ub2 = region[py::str("ub2")];
    const char* kind = equal(top, ub2) ? "weak" : "strict";
    py::object ubq = percentile(col2_bin, ub2, py::arg("kind") = kind);
    region[py::str("lb2q")] = lbq;
    region[py::str("ub2q")] = ubq;
    weak_region.append(region);
  }
}

}  // namespace

py::object two_feature_search(py::handle self, const TwoFeatureSearch& search) {
  py::list weak_region;
  py::list rule_list_all;
  py::list bin_stats;
  self.attr("bin_stats") = bin_stats;

  // Gather: the first-feature edges from the searched side, every side cut into their bins.
  const SearchSide& main = search.sides.at(search.searched);
  py::object n_bins = self.attr("n_bins");
  py::object k = py_min(n_bins, distinct_for_bins(main.first, n_bins));
  const ColumnExtremes e1 = scan_extremes(main.first);
  py::object edges = histogram_edges(main.first, k, e1);
  if (search.edges_attribute) self.attr(search.edges_attribute) = edges;
  const std::size_t n_edges = py::len(edges);
  const std::size_t bins = n_edges == 0 ? 0 : n_edges - 1;
  std::vector<BinnedSide> binned;
  for (std::size_t s = 0; s < search.sides.size(); ++s) {
    binned.push_back(bin_side(search.sides[s], edges, bins, s == search.searched));
  }
  const BinnedSide& searched = binned[search.searched];

  // Per bin: its record, then the second-feature pass when it holds searched rows.
  py::object mn = min_of(main.first, e1);
  py::object mx = max_of(main.first, e1);
  py::object percentile = lib("scipy").attr("stats").attr("percentileofscore");
  py::object fit1d = self.attr("_fit1d");
  for (std::size_t j = 0; j < bins; ++j) {
    py::object lb1 = py_max(edges[py::int_(j)], mn);
    py::object ub1 = py_min(edges[py::int_(j + 1)], mx);
    py::dict stats;
    stats["lb1"] = lb1;
    stats["ub1"] = ub1;
    const std::size_t n = searched.counts[j];
    if (n == 0) {
      stats["lb2"] = py::float_(std::nan(""));
      stats["ub2"] = py::float_(std::nan(""));
      stats["support"] = py::int_(0);
      bin_stats.append(stats);
      continue;
    }
    py::object col2_bin = searched.second[j];
    const ColumnExtremes e2 =
        searched.second_extremes.size() == bins
            ? extremes_at(col2_bin, column_view(col2_bin), searched.second_extremes[j])
            : scan_extremes(col2_bin);
    py::object top = max_of(col2_bin, e2);
    stats["lb2"] = min_of(col2_bin, e2);
    stats["ub2"] = top;
    stats["support"] = py::int_(n);
    bin_stats.append(stats);
    search_bin(fit1d, percentile, binned, search.searched, search.results, j, lb1, ub1, top,
               weak_region, rule_list_all);
  }
  if (search.results == 3) return py::make_tuple(weak_region, rule_list_all, edges);
  return py::make_tuple(weak_region, rule_list_all);
}

}  // namespace velto::glue
