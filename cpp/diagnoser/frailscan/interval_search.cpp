/*
 * Runs the interval search behind the histogram and density slicers and the native shortcuts
 * around it. SliceEngine answers each slice query (row positions, counts, rules, weak test)
 * through the slicer's Python methods when any is overridden, and through column kernels
 * otherwise. search_bins walks one feature's histogram bins and fills the rule list and the weak
 * regions. consolidate then merges touching weak intervals, drops those under min_support, and
 * puts one merged rule in place of the bin rules inside each kept region. interval_fit stores the
 * inputs and threshold before it dispatches to _fit1d or _fit2d, and interval_fit2d bins the first
 * feature and runs _fit1d on each bin's second feature.
 */
#include "interval_search.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "../../kernels/bin_buckets.hpp"
#include "../../kernels/bucket_means.hpp"
#include "../../kernels/consolidate_intervals.hpp"
#include "../../kernels/pairwise_mean.hpp"
#include "../../pyglue/slice_measure.hpp"
#include "../../pyglue/numpy_glue.hpp"
#include "../../pyglue/slicer_setup.hpp"

namespace velto::frailscan {

namespace {

// Uses Python's own == and its truthiness, so numpy scalars and mixed int/float bounds compare as
// they would in Python.
bool py_eq(py::handle a, py::handle b) { return glue::truthy(glue::compare(a, b, Py_EQ)); }

// Whether `name` resolves, on this instance, to something other than BaseSlicing's own method.
bool replaced(py::handle self, const char* name) {
  // A function set on the instance itself counts as a replacement, whatever the class defines.
  py::object dict = py::getattr(self, "__dict__", py::none());
  if (!dict.is_none() && dict.contains(name)) return true;
  py::object base = lib("BaseSlicing");
  // The first class in the MRO that defines `name` decides: only BaseSlicing's own definition
  // counts as not replaced.
  for (py::handle cls : py::type::handle_of(self).attr("__mro__")) {
    if (cls.attr("__dict__").contains(name)) return !cls.is(base);
  }
  // A name that no class defines is treated as replaced, which sends the engine to the Python
  // path.
  return true;
}

// Casts any index-like result to contiguous int64 (forcecast), so get_index may return a list, an
// int32 array or a strided view, e.g. [3, 7] gives {3, 7}.
std::vector<Index> as_positions(py::handle arr) {
  py::object np = lib("np");
  auto pos = np.attr("asarray")(arr, py::arg("dtype") = np.attr("int64"))
                 .cast<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>>();
  return std::vector<Index>(pos.data(), pos.data() + pos.size());
}

// Mutates `list` in place; the returned object is list.extend's None.
py::object extend(py::handle list, py::handle items) {
  return list.attr("extend")(items);
}

// `arr[loc]` for the rows of every bin at once, for each array of `arrays`: one pass that copies
// each row's items into its bin's new arrays, and finds the extreme positions of the first
// array's bins when it can (`first_extremes` empty otherwise). Only for plain one-dimensional
// ndarrays of any dtype without Python objects that hold every row; for any other array the
// result is empty, and the caller indexes with numpy.
std::vector<std::vector<py::object>> split_by_bin(const std::vector<py::handle>& arrays,
                                                  const std::vector<std::int32_t>& ids,
                                                  const ChunkCounts& chunked,
                                                  const std::vector<std::size_t>& counts,
                                                  std::vector<ExtremePositions>& first_extremes) {
  // An empty out[j] tells the caller that array j was not split and must be indexed by numpy.
  std::vector<std::vector<py::object>> out(arrays.size());
  std::vector<ScatterSource> sources;
  for (std::size_t j = 0; j < arrays.size(); ++j) {
    py::handle arr = arrays[j];
    // Arrays skipped here keep their empty slot while the others are still split.
    if (!py::isinstance<py::array>(arr)) continue;
    auto a = py::reinterpret_borrow<py::array>(arr);
    if (a.ndim() != 1 || a.dtype().attr("hasobject").cast<bool>() ||
        a.shape(0) < static_cast<py::ssize_t>(ids.size())) {
      continue;
    }
    ScatterSource source;
    // One new array per bin with the source dtype and exactly counts[b] items; scatter_by_id
    // writes through the raw pointers kept in source.dst.
    for (std::size_t b = 0; b < counts.size(); ++b) {
      py::array part(a.dtype(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(counts[b])});
      source.dst.push_back(static_cast<char*>(part.mutable_data()));
      out[j].push_back(std::move(part));
    }
    // The source stride is kept, so strided views (such as a column of a 2-D matrix) are read in
    // place, not copied first.
    source.src = static_cast<const char*>(a.data());
    source.size = a.shape(0);
    source.stride = a.strides(0);
    source.item_size = static_cast<std::size_t>(a.itemsize());
    sources.push_back(std::move(source));
  }
  first_extremes.clear();
  // The first array's extremes per bin come with the copy when it is float64 (and both arrays
  // are copied); otherwise the caller scans the bins.
  const bool float64_first =
      !out.empty() && !out[0].empty() && sources.size() == arrays.size() &&
      glue::column_view(out[0][0]).kind == glue::ColumnKind::Float64;
  // The GIL is released because the scatter touches only raw buffers; the new arrays stay alive
  // through `out`, and the sources through the caller's handles.
  if (!sources.empty()) {
    py::gil_scoped_release release;
    scatter_by_id(ids, chunked, sources, float64_first ? &first_extremes : nullptr);
  }
  return out;
}

// Tries the fast numeric conversion first; anything else goes through Python's float conversion,
// which raises for values that have none.
double to_double(py::handle o) {
  double d = 0.0;
  if (glue::as_double(o, d)) return d;
  return py::cast<double>(o);
}

}  // namespace

// --- SliceEngine ---------------------------------------------------------------------------

SliceEngine::SliceEngine(py::handle self, py::handle x, py::handle scores)
    : self_(py::reinterpret_borrow<py::object>(self)),
      x_(py::reinterpret_borrow<py::object>(x)),
      scores_(py::reinterpret_borrow<py::object>(scores)) {
  // If any of the three hooks is overridden, index, rules and evaluate all call the Python methods
  // instead of the kernels.
  python_ = replaced(self, "get_index") || replaced(self, "get_rule_list") ||
            replaced(self, "evaluate_slice");
  // With two features, x_ is the second feature's column, so its bounds are lb2/ub2 and lb1/ub1
  // only label the region.
  two_ = glue::two_features(self);
}

// The weak predicate is built from the slicer on the first call and reused for every later mean.
bool SliceEngine::weak(double mean) {
  if (!weak_) weak_.emplace(self_);
  return (*weak_)(mean);
}

// Native path: takes the bounds of whichever feature x_ holds and selects rows with the kernel,
// without the GIL, when the column is fast and both bounds convert to double; otherwise
// glue::select_rows selects them.
std::vector<Index> SliceEngine::index(py::handle lb1, py::handle ub1, py::handle lb2,
                                      py::handle ub2, bool right) {
  if (python_) {
    return as_positions(
        self_.attr("get_index")(x_, lb1, ub1, lb2, ub2, py::arg("right") = right));
  }
  py::handle lo = two_ ? lb2 : lb1;
  py::handle hi = two_ ? ub2 : ub1;
  const glue::Column col = glue::column_view(x_);
  double lo_d = 0.0;
  double hi_d = 0.0;
  if (col.fast() && glue::as_double(lo, lo_d) && glue::as_double(hi, hi_d)) {
    py::gil_scoped_release release;
    return col.visit([&](auto view) { return select_in_interval(view, lo_d, hi_d, right); });
  }
  return glue::select_rows(x_, lo, hi, right);
}

// Counts on the column without building a position list when the native conditions of index hold;
// every other case counts the positions that index returns.
std::size_t SliceEngine::count(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                               bool right) {
  if (!python_) {
    const glue::Column col = glue::column_view(x_);
    double lo = 0.0;
    double hi = 0.0;
    if (col.fast() && glue::as_double(two_ ? lb2 : lb1, lo) &&
        glue::as_double(two_ ? ub2 : ub1, hi)) {
      py::gil_scoped_release release;
      return col.visit([&](auto view) { return count_in_interval(view, lo, hi, right); });
    }
  }
  return index(lb1, ub1, lb2, ub2, right).size();
}

// Native path: one rule covering the whole interval, valued by slice_value over the selected rows
// and carrying their count.
py::object SliceEngine::rules(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                              bool right) {
  if (python_) {
    return self_.attr("get_rule_list")(x_, scores_, lb1, ub1, lb2, ub2,
                                       py::arg("right") = right);
  }
  const std::vector<Index> rows = index(lb1, ub1, lb2, ub2, right);
  py::list out;
  out.append(glue::slice_rule(lb1, ub1, lb2, ub2, two_, glue::slice_value(scores_, rows),
                              rows.size()));
  return std::move(out);
}

// Native path: an empty selection yields an empty list without testing the threshold; otherwise
// the interval is weak when the mean score of its rows passes SliceEngine::weak.
py::object SliceEngine::evaluate(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2,
                                 bool right) {
  if (python_) {
    return self_.attr("evaluate_slice")(x_, scores_, lb1, ub1, lb2, ub2,
                                        py::arg("right") = right);
  }
  const std::vector<Index> rows = index(lb1, ub1, lb2, ub2, right);
  py::list out;
  if (rows.empty()) return std::move(out);
  if (weak(to_double(glue::mean_rows(scores_, rows)))) {
    out.append(glue::region_bounds(lb1, ub1, lb2, ub2, two_));
  }
  return std::move(out);
}

// --- column facts ------------------------------------------------------------------------------

namespace {

// The extremes of column `x` (viewed as `col`) at positions `p` from extreme_positions.
ColumnExtremes extremes_at(py::handle x, const glue::Column& col, const ExtremePositions& p) {
  ColumnExtremes e;
  // A negative position means the kernel reported no extreme for this column.
  if (p.min_pos < 0 || p.max_pos < 0) return e;
  if (col.kind == glue::ColumnKind::Float64) {
    // Which of 0.0 and -0.0 numpy's min/max return depends on its vector lanes, not on row
    // order; a zero extreme of a column holding both zeros is left to numpy (and so are the
    // histogram edges that it bounds).
    const StridedView<double> v(col.data, col.size, col.stride);
    if (v[p.min_pos] == 0.0 || v[p.max_pos] == 0.0) {
      bool positive = false;
      bool negative = false;
      // Scans the whole column for zeros of both signs before trusting the kernel's positions.
      for (std::ptrdiff_t i = 0; i < v.size; ++i) {
        if (v[i] == 0.0) (std::signbit(v[i]) ? negative : positive) = true;
      }
      if (positive && negative) return e;
    }
  }
  e.min_pos = p.min_pos;
  e.max_pos = p.max_pos;
  // Read through Python indexing so the extremes keep the column's own scalar type.
  e.min = x[py::int_(p.min_pos)];
  e.max = x[py::int_(p.max_pos)];
  return e;
}

}  // namespace

// Only fast columns with at least one row are scanned natively; any other column gets empty
// extremes and so numpy's min and max.
ColumnExtremes scan_extremes(py::handle x) {
  const glue::Column col = glue::column_view(x);
  if (!col.fast() || col.size == 0) return ColumnExtremes{};
  ExtremePositions p;
  {
    py::gil_scoped_release release;
    const unsigned threads = row_threads(static_cast<std::size_t>(col.size));
    p = col.visit([&](auto view) { return extreme_positions(view, threads); });
  }
  return extremes_at(x, col, p);
}

// Known extreme value, or np.min over the column when scan_extremes could not find it.
py::object min_of(py::handle x, const ColumnExtremes& e) {
  return e.min ? e.min : lib("np").attr("min")(x);
}

// Known extreme value, or np.max over the column when scan_extremes could not find it.
py::object max_of(py::handle x, const ColumnExtremes& e) {
  return e.max ? e.max : lib("np").attr("max")(x);
}

// Counts distinct values natively, with n_bins as the limit, only when the column is fast and
// n_bins is an exact non-negative int; the only caller takes min(n_bins, result).
py::object distinct_for_bins(py::handle x, py::handle n_bins) {
  const glue::Column col = glue::column_view(x);
  if (col.fast() && PyLong_CheckExact(n_bins.ptr())) {
    const long long cap = PyLong_AsLongLong(n_bins.ptr());
    // An int too large for long long clears the overflow error and falls back to np.unique, as a
    // negative n_bins does.
    if (cap == -1 && PyErr_Occurred()) {
      PyErr_Clear();
    } else if (cap >= 0) {
      const auto limit = static_cast<std::size_t>(cap);
      const std::size_t n =
          col.visit([&](auto view) { return distinct_count_capped(view, limit); });
      return py::int_(n);
    }
  }
  return py::int_(py::len(lib("np").attr("unique")(x)));
}

// Returns a unless b < a, so ties keep a: py_min(ub, mx) with equal values returns ub.
py::object py_min(py::handle a, py::handle b) {
  return py::reinterpret_borrow<py::object>(glue::truthy(glue::compare(b, a, Py_LT)) ? b : a);
}

// Returns a unless b > a, so ties keep a as well.
py::object py_max(py::handle a, py::handle b) {
  return py::reinterpret_borrow<py::object>(glue::truthy(glue::compare(b, a, Py_GT)) ? b : a);
}

// Returns numpy's bin edges for k bins, e.g. k = 10 over extremes 0 and 5 gives 0, 0.5, ..., 5,
// the same array as histogramming the full column.
py::object histogram_edges(py::handle x, py::handle k, const ColumnExtremes& e) {
  py::object np = lib("np");
  py::object data = py::reinterpret_borrow<py::object>(x);
  if (e.min_pos >= 0) {
    // The edges depend only on the extremes and the dtype: numpy takes first and last edge from
    // a.min() and a.max() and spaces the rest with linspace. Histogramming the two extreme
    // values (same dtype) gives the same edges without numpy's counting pass over every row.
    data = data[glue::index_array({static_cast<Index>(e.min_pos), static_cast<Index>(e.max_pos)})];
  }
  // Without known extremes the whole column is histogrammed, as numpy would do.
  py::tuple h = np.attr("histogram")(data, py::arg("bins") = k, py::arg("density") = false);
  return h[1];
}

// --- the per-bin search ------------------------------------------------------------------------

namespace {

// Count and numpy-exact mean of every bin, from the bin ids, or false when the scores need numpy's
// own mean (then the caller gathers rows per bin).
bool bin_means(py::handle scores, const std::vector<std::int32_t>& ids, std::size_t k,
               std::vector<std::size_t>& counts, std::vector<double>& means) {
  // Only fast score columns are averaged natively; any other score column makes the caller gather
  // rows.
  const glue::Column sc = glue::column_view(scores);
  if (!sc.fast()) return false;
  GroupMeans g;
  {
    py::gil_scoped_release release;
    // float64 scores have their own grouped mean kernel; the other kinds use the exact-mean
    // variant.
    if (sc.kind == glue::ColumnKind::Float64) {
      g = grouped_means(ids, k, StridedView<double>(sc.data, sc.size, sc.stride));
    } else {
      g = sc.visit([&](auto view) { return grouped_exact_means(ids, k, view); });
    }
  }
  // A result the kernel marks inexact is dropped, so the means stay numpy's.
  if (!g.exact) return false;
  counts = std::move(g.counts);
  means = std::move(g.means);
  return true;
}

}  // namespace

// Fills rule_list with one rule per bin of `edges` and, when weak_region is given, appends the
// bounds of each non-empty bin whose mean is weak; the bound pair of the searched feature is
// overwritten per bin, the other pair is left as passed.
void search_bins(SliceEngine& eng, py::handle edges, py::handle ubold, py::list& rule_list,
                 py::list* weak_region, py::object& lb1, py::object& ub1, py::object& lb2,
                 py::object& ub2) {
  const std::size_t n_edges = py::len(edges);
  // k bins from k + 1 edges; zero edges give zero bins.
  const std::size_t k = n_edges == 0 ? 0 : n_edges - 1;
  std::vector<py::object> edge(n_edges);
  std::vector<double> edge_d(n_edges);
  std::vector<bool> right(k);
  bool numeric = true;
  for (std::size_t i = 0; i < n_edges; ++i) {
    edge[i] = edges[py::int_(i)];
    numeric = numeric && glue::as_double(edge[i], edge_d[i]);
  }
  // A bin is closed on the right only when its upper edge equals ubold, the overall upper bound.
  for (std::size_t i = 0; i < k; ++i) right[i] = py_eq(ubold, edge[i + 1]);
  const bool two = eng.two_features();
  // With two features the bin bounds the second feature, so lb2/ub2 change and lb1/ub1 keep the
  // caller's region.
  auto set_bounds = [&](std::size_t i) {
    if (two) {
      lb2 = edge[i];
      ub2 = edge[i + 1];
    } else {
      lb1 = edge[i];
      ub1 = edge[i + 1];
    }
  };

  const glue::Column col = glue::column_view(eng.x());
  const glue::Column sc = glue::column_view(eng.scores());
  // Row bucketing needs the native engine, a fast column, numeric strictly increasing edges, and
  // scores of the same length when they are fast.
  bool bucketed = !eng.python_dispatch() && col.fast() && numeric &&
                  strictly_increasing(edge_d) &&
                  (!sc.fast() || sc.size == col.size);
  // A closed bin other than the last would share its top value with the next bin.
  for (std::size_t i = 0; bucketed && i + 1 < k; ++i) bucketed = !right[i];

  // Fallback: each bin is one engine query, with the same rules and weak test as the bucketed
  // path.
  if (!bucketed) {
    for (std::size_t i = 0; i < k; ++i) {
      set_bounds(i);
      extend(rule_list, eng.rules(lb1, ub1, lb2, ub2, right[i]));
      if (weak_region) extend(*weak_region, eng.evaluate(lb1, ub1, lb2, ub2, right[i]));
    }
    return;
  }

  // Only the last bin may include its top edge, as in numpy's histogram: edges 0, 1, 2 put a value
  // of 2 in bin 1.
  const bool last_closed = k > 0 && right[k - 1];
  std::vector<std::int32_t> ids;
  {
    py::gil_scoped_release release;
    const unsigned threads = row_threads(static_cast<std::size_t>(col.size));
    ids = col.visit(
        [&](auto view) { return histogram_bin_ids(view, edge_d, last_closed, threads); });
  }
  std::vector<std::size_t> counts;
  std::vector<double> means;
  // Native means when the scores allow them; otherwise row buckets are built and each bin is
  // averaged through numpy.
  const bool fast_means = bin_means(eng.scores(), ids, k, counts, means);
  BinBuckets buckets;
  if (!fast_means) {
    buckets = bucket_by_id(ids, k);
    counts.resize(k);
    for (std::size_t i = 0; i < k; ++i) counts[i] = buckets.count(i);
  }
  for (std::size_t i = 0; i < k; ++i) {
    set_bounds(i);
    const std::size_t n = counts[i];
    py::object value;
    double mean = 0.0;
    // An empty bin is valued at int 0 and never tested as weak, matching the empty selection in
    // evaluate.
    if (n == 0) {
      value = py::int_(0);
    } else if (fast_means) {
      mean = means[i];
      // The native mean is wrapped as a float64 scalar so the rule's value has the same type as
      // numpy's mean.
      value = glue::float64_scalar(mean);
    } else {
      const std::vector<Index> rows(buckets.begin(i), buckets.begin(i) + n);
      value = glue::mean_rows(eng.scores(), rows);
      mean = to_double(value);
    }
    rule_list.append(glue::slice_rule(lb1, ub1, lb2, ub2, two, value, n));
    if (weak_region && n > 0 && eng.weak(mean)) {
      weak_region->append(glue::region_bounds(lb1, ub1, lb2, ub2, two));
    }
  }
}

// --- consolidation -----------------------------------------------------------------------------

std::pair<py::list, py::list> consolidate(SliceEngine& eng, py::handle weak_region,
                                          py::handle rule_list, py::handle lbold,
                                          py::handle ubold, py::handle lb1, py::handle ub1,
                                          py::handle lb2, py::handle ub2) {
  // The searched feature's bounds live under lb2/ub2 with two features, under lb1/ub1 with one.
  const bool two = eng.two_features();
  const char* lo_key = two ? "lb2" : "lb1";
  const char* hi_key = two ? "ub2" : "ub1";

  std::vector<py::object> lows;
  std::vector<py::object> highs;
  std::vector<double> lows_d;
  std::vector<double> highs_d;
  for (py::handle region : weak_region) {
    lows.push_back(region[py::str(lo_key)]);
    highs.push_back(region[py::str(hi_key)]);
    lows_d.push_back(to_double(lows.back()));
    highs_d.push_back(to_double(highs.back()));
  }
  // Each merged pair spans from the low bound of one weak region (lower_from) to the high bound of
  // another (upper_from); those indices pick the original Python bounds.
  const std::vector<MergedPair> merged = consolidate_intervals(lows_d, highs_d);

  py::object min_support = eng.self().attr("min_support");
  py::list kept;
  // A non-None lb2 from the caller means the region is counted as the second feature's interval
  // inside the fixed lb1/ub1.
  const bool second_form = !lb2.is_none();
  // The merged rule of a kept region normally spans the same interval as its support count
  // (the rules inside are the bins that tile it): the rows selected for the count serve both.
  struct Counted {
    double lo;
    double hi;
    bool right;
    std::vector<Index> rows;
  };
  std::vector<Counted> counted;
  // Row sets are kept for reuse only when the native engine runs, the caller's form matches the
  // engine's feature count and the column is fast.
  const bool reuse =
      !eng.python_dispatch() && second_form == two && glue::column_view(eng.x()).fast();
  for (const MergedPair& m : merged) {
    py::object lo = lows[m.lower_from];
    py::object hi = highs[m.upper_from];
    // The merged interval is closed on the right only when it reaches ubold.
    const bool right = py_eq(ubold, hi);
    std::size_t n = 0;
    if (reuse) {
      std::vector<Index> rows = second_form ? eng.index(lb1, ub1, lo, hi, right)
                                            : eng.index(lo, hi, lb2, ub2, right);
      n = rows.size();
      counted.push_back(Counted{m.lower, m.upper, right, std::move(rows)});
    } else {
      n = second_form ? eng.count(lb1, ub1, lo, hi, right) : eng.count(lo, hi, lb2, ub2, right);
    }
    // A region is kept when min_support <= its row count; a dropped one also loses its stored
    // rows, so counted holds only kept regions.
    if (!glue::truthy(glue::compare(min_support, py::int_(n), Py_LE))) {
      if (reuse) counted.pop_back();
      continue;
    }
    py::dict region;
    if (second_form) {
      region["lb1"] = lb1;
      region["ub1"] = ub1;
      // Kept regions are clipped to [lbold, ubold]: a merged low bound of 0.8 with lbold 1.0 gives
      // 1.0.
      region["lb2"] = py_max(lo, lbold);
      region["ub2"] = py_min(hi, ubold);
    } else {
      region["lb1"] = py_max(lo, lbold);
      region["ub1"] = py_min(hi, ubold);
    }
    kept.append(region);
  }

  // Rule bounds of the searched feature, read once.
  const char* split_key = two ? "f1" : "f0";
  std::vector<py::object> rules;
  std::vector<py::object> rule_lo;
  std::vector<py::object> rule_hi;
  std::vector<double> rule_lo_d;
  std::vector<double> rule_hi_d;
  for (py::handle r : rule_list) {
    rules.push_back(py::reinterpret_borrow<py::object>(r));
    py::object split = r[py::str("splits")][py::str(split_key)];
    rule_lo.push_back(split[py::str("lb")]);
    rule_hi.push_back(split[py::str("ub")]);
    rule_lo_d.push_back(to_double(rule_lo.back()));
    rule_hi_d.push_back(to_double(rule_hi.back()));
  }

  std::vector<bool> excluded(rules.size(), false);
  py::list merged_rules;
  // Each kept region takes in the rules inside it, per intervals_inside, and becomes one rule from
  // the lowest of their lows to the highest of their highs.
  for (py::handle region : kept) {
    const double lower_d = to_double(region[py::str(lo_key)]);
    const double upper_d = to_double(region[py::str(hi_key)]);
    const std::vector<std::size_t> inside = intervals_inside(rule_lo_d, rule_hi_d, lower_d, upper_d);
    // A region with no rule inside adds no merged rule, and no rule is marked excluded for it.
    if (inside.empty()) continue;
    std::size_t lo_at = inside.front();
    std::size_t hi_at = inside.front();
    for (std::size_t p : inside) {
      excluded[p] = true;
      if (rule_lo_d[p] < rule_lo_d[lo_at]) lo_at = p;
      if (rule_hi_d[p] > rule_hi_d[hi_at]) hi_at = p;
    }
    py::object lower = rule_lo[lo_at];
    py::object upper = rule_hi[hi_at];
    const bool right = py_eq(ubold, upper);
    const std::vector<Index>* known = nullptr;
    // Rows counted for support are reused when their interval and closure match the merged rule
    // exactly; otherwise the rows are selected again.
    for (const Counted& c : counted) {
      if (c.lo == rule_lo_d[lo_at] && c.hi == rule_hi_d[hi_at] && c.right == right) known = &c.rows;
    }
    std::vector<Index> selected;
    if (!known) {
      selected = two ? eng.index(lb1, ub1, lower, upper, right)
                     : eng.index(lower, upper, lb2, ub2, right);
    }
    const std::vector<Index>& rows = known ? *known : selected;
    py::object score = glue::slice_value(eng.scores(), rows);
    merged_rules.append(two ? glue::slice_rule(lb1, ub1, lower, upper, true, score, rows.size())
                            : glue::slice_rule(lower, upper, py::none(), py::none(), false, score,
                                               rows.size()));
  }
  // Rules outside every kept region follow the merged rules, in their original order.
  for (std::size_t p = 0; p < rules.size(); ++p) {
    if (!excluded[p]) merged_rules.append(rules[p]);
  }
  return {kept, merged_rules};
}

// --- hook and two-feature search ---------------------------------------------------------------

std::vector<py::object> unpack(py::handle obj, std::size_t n) {
  // Unpacks like Python's tuple assignment and raises the same ValueError text, e.g. three items
  // for n = 2 give "too many values to unpack (expected 2)".
  std::vector<py::object> out;
  py::iterator it = py::iter(obj);
  for (; it != py::iterator::sentinel(); ++it) {
    if (out.size() == n) {
      throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
    }
    out.push_back(py::reinterpret_borrow<py::object>(*it));
  }
  if (out.size() < n) {
    throw py::value_error("not enough values to unpack (expected " + std::to_string(n) +
                          ", got " + std::to_string(out.size()) + ")");
  }
  return out;
}

// x[:, [j0, j1]]. For an ndarray with two distinct in-range columns the same values are taken as
// a strided view x[:, j0:j1 + d:d] with d = j1 - j0, which spares copying two columns of every
// row; anything else is indexed by numpy.
py::object column_pair(py::handle x, py::handle first, py::handle second) {
  // The slice has the same shape and order as fancy indexing: j0 = 1, j1 = 4 gives 1:7:3, i.e.
  // columns 1 and 4; j0 = 3, j1 = 1 gives 3::-2, i.e. columns 3 and 1.
  const py::object all = py::slice(py::none(), py::none(), py::none());
  if (py::isinstance<py::array>(x) && PyLong_CheckExact(first.ptr()) &&
      PyLong_CheckExact(second.ptr())) {
    auto a = py::reinterpret_borrow<py::array>(x);
    const long long j0 = first.cast<long long>();
    const long long j1 = second.cast<long long>();
    if (a.ndim() == 2 && j0 != j1 && j0 >= 0 && j1 >= 0 && j0 < a.shape(1) && j1 < a.shape(1)) {
      const long long step = j1 - j0;
      const long long stop = j1 + step;
      // A negative stop would count from the end, so it becomes None: for j0 = 1, j1 = 0 the slice
      // is 1::-1.
      py::object stop_obj = stop >= 0 ? py::object(py::int_(stop)) : py::object(py::none());
      py::object cols = py::reinterpret_steal<py::object>(
          PySlice_New(py::int_(j0).ptr(), stop_obj.ptr(), py::int_(step).ptr()));
      return x[py::make_tuple(all, cols)];
    }
  }
  py::list pair;
  pair.append(first);
  pair.append(second);
  return x[py::make_tuple(all, pair)];
}

py::object interval_fit(py::handle self, py::handle x, py::handle y, py::handle scores,
                        py::handle fnames, std::size_t results) {
  // Inputs are stored and both result lists reset before the threshold and the fit, so
  // _fit1d/_fit2d can read them from the slicer.
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("scores") = scores;
  self.attr("rule_list") = py::list();
  self.attr("weak_region") = py::list();
  // The threshold comes from the ratio of the mean score and is set before any weak test runs.
  glue::fill_threshold(self, scores, glue::ThresholdRule::kRatioOfMean);
  py::list names = glue::feature_name_list(x, self.attr("feature_names"));
  self.attr("feature_names") = names;
  // fidx holds the columns of the requested features in order of first mention; a single one
  // selects the one-dimensional search.
  py::list fidx = glue::first_mention_columns(names, fnames);
  self.attr("fidx") = fidx;

  py::object result;
  if (py::len(fidx) == 1) {
    py::object column = x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), fidx[0])];
    result = self.attr("_fit1d")(column, scores);
  } else {
    // Python's own list indexing, so an empty list raises its IndexError.
    py::object first = fidx.attr("__getitem__")(0);
    py::object second = fidx.attr("__getitem__")(1);
    py::object columns = column_pair(x, first, second);
    result = self.attr("_fit2d")(columns, scores);
  }
  // results is 2 or 3; a third item is stored as bins1d.
  const std::vector<py::object> parts = unpack(result, results);
  self.attr("weak_region") = parts[0];
  self.attr("rule_list") = parts[1];
  if (results == 3) self.attr("bins1d") = parts[2];
  return py::none();
}

py::object interval_fit2d(py::handle self, py::handle x, py::handle scores, bool hdr) {
  py::object np = lib("np");
  py::list weak_region;
  py::list rule_list_all;
  py::list bin_stats;
  // The list is stored before it is filled, so the slicer's bin_stats grows in place during the
  // loop.
  self.attr("bin_stats") = bin_stats;

  const py::object all = py::slice(py::none(), py::none(), py::none());
  py::object col1 = x[py::make_tuple(all, 0)];
  py::object col2 = x[py::make_tuple(all, 1)];
  py::object n_bins = self.attr("n_bins");
  // Never more bins than distinct values of the first column.
  py::object k = py_min(n_bins, distinct_for_bins(col1, n_bins));
  const ColumnExtremes e1 = scan_extremes(col1);
  py::object edges = histogram_edges(col1, k, e1);
  // Only the density search keeps the edges on the slicer.
  if (hdr) self.attr("bins") = edges;

  const std::size_t n_edges = py::len(edges);
  const std::size_t bins = n_edges == 0 ? 0 : n_edges - 1;
  std::vector<std::int32_t> ids;
  const glue::Column c1 = glue::column_view(col1);
  std::vector<double> interior;
  bool numeric = true;
  // The interior edges (all but first and last) feed digitize, so every row gets an id from 0 to
  // bins - 1.
  for (std::size_t i = 1; i + 1 < n_edges; ++i) {
    double d = 0.0;
    numeric = numeric && glue::as_double(edges[py::int_(i)], d);
    interior.push_back(d);
  }
  bool monotonic = true;
  for (std::size_t i = 1; i < interior.size(); ++i) monotonic = monotonic && interior[i - 1] <= interior[i];
  ChunkCounts chunked;
  bool counted = false;
  // Edges 0, 1, 2, 3 give interior 1, 2 and three bins: 0.5 gets 0, 1 gets 1, 3 gets 2, so the top
  // value joins the last bin as in numpy's histogram.
  if (c1.fast() && numeric && monotonic && interior.size() + 1 == bins) {
    py::gil_scoped_release release;
    const unsigned threads = row_threads(static_cast<std::size_t>(c1.size));
    ids = c1.visit([&](auto view) { return digitize_ids(view, interior, threads, &chunked); });
    counted = true;
  } else {
    // Same ids through numpy when the native conditions fail.
    py::object inner = edges[py::slice(1, -1, 1)];
    py::object d = np.attr("digitize")(col1, inner, py::arg("right") = false);
    for (Index v : as_positions(d)) ids.push_back(static_cast<std::int32_t>(v));
  }
  // The numpy path still needs per-chunk counts, which the split below uses to place each row.
  if (!counted) {
    py::gil_scoped_release release;
    chunked = count_ids_by_chunk(ids, bins, row_threads(ids.size()));
  }
  const std::vector<std::size_t> counts = chunked.totals();
  std::vector<ExtremePositions> col2_extremes;
  std::vector<std::vector<py::object>> split =
      split_by_bin({col2, scores}, ids, chunked, counts, col2_extremes);
  std::vector<py::object> col2_parts = std::move(split[0]);
  std::vector<py::object> score_parts = std::move(split[1]);
  // Any array the split could not take is indexed by numpy, bin by bin, from row buckets; the one
  // already split is kept.
  if (col2_parts.empty() || score_parts.empty()) {
    BinBuckets buckets;
    {
      py::gil_scoped_release release;
      buckets = bucket_by_id(ids, bins);
    }
    for (auto* parts : {&col2_parts, &score_parts}) {
      if (!parts->empty()) continue;
      py::handle source = parts == &col2_parts ? col2 : scores;
      for (std::size_t b = 0; b < bins; ++b) {
        parts->push_back(source[glue::index_array(
            std::vector<Index>(buckets.begin(b), buckets.begin(b) + counts[b]))]);
      }
    }
  }

  py::object mn = min_of(col1, e1);
  py::object mx = max_of(col1, e1);
  py::object percentile = lib("scipy").attr("stats").attr("percentileofscore");
  py::object fit1d = self.attr("_fit1d");
  for (std::size_t j = 0; j < bins; ++j) {
    // Bin bounds are clipped to the column's observed range, so the first bin starts at the column
    // minimum.
    py::object lb1 = py_max(edges[py::int_(j)], mn);
    py::object ub1 = py_min(edges[py::int_(j + 1)], mx);
    py::dict stats;
    stats["lb1"] = lb1;
    stats["ub1"] = ub1;
    const std::size_t n = counts[j];
    // Empty bins are recorded with NaN bounds and zero support and are not searched.
    if (n == 0) {
      stats["lb2"] = py::float_(std::nan(""));
      stats["ub2"] = py::float_(std::nan(""));
      stats["support"] = py::int_(0);
      bin_stats.append(stats);
      continue;
    }
    py::object col2_bin = col2_parts[j];
    py::object scores_bin = score_parts[j];
    // Extremes gathered during the split are used when every bin has them; otherwise each bin is
    // scanned.
    const ColumnExtremes e2 =
        col2_extremes.size() == bins
            ? extremes_at(col2_bin, glue::column_view(col2_bin), col2_extremes[j])
            : scan_extremes(col2_bin);
    py::object top = max_of(col2_bin, e2);
    stats["lb2"] = min_of(col2_bin, e2);
    stats["ub2"] = top;
    stats["support"] = py::int_(n);
    bin_stats.append(stats);

    // The second feature is searched inside this bin's first-feature interval; the density search
    // returns two items, the histogram search three.
    const std::vector<py::object> found =
        unpack(fit1d(col2_bin, scores_bin, py::arg("lb1") = lb1, py::arg("ub1") = ub1),
               hdr ? 2 : 3);
    extend(rule_list_all, found[1]);
    for (py::handle region : found[0]) {
      // Percentile ranks of each weak region within the bin; the upper one counts values equal to
      // it (weak) only when ub2 is the bin maximum, e.g. bin [1, 2, 3, 4] with ub2 = 4 gives 100,
      // not 75.
      py::object lbq = percentile(col2_bin, region[py::str("lb2")], py::arg("kind") = "strict");
      py::object ub2 = region[py::str("ub2")];
      const char* kind = py_eq(top, ub2) ? "weak" : "strict";
      py::object ubq = percentile(col2_bin, ub2, py::arg("kind") = kind);
      region[py::str("lb2q")] = lbq;
      region[py::str("ub2q")] = ubq;
      weak_region.append(region);
    }
  }
  // The histogram search also returns the first feature's edges.
  if (hdr) return py::make_tuple(weak_region, rule_list_all);
  return py::make_tuple(weak_region, rule_list_all, edges);
}

}  // namespace velto::frailscan
