// HistogramSlicing and HDRSlicing: constructors, the search hook, the one-feature searches, the
// density levels and the class registration. The bin search itself (slice engines, per-bin rules,
// consolidation, the two-feature search) is shared, in regions/interval_search.cpp; the two
// histogram figures are in interval_figures.cpp.
#include <pybind11/numpy.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/regions/interval_search.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "diagnoser/regions/slicer_setup.hpp"
#include "kernels/density_levels.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::frailscan {

namespace {

using glue::ColumnExtremes;
using glue::consolidate;
using glue::distinct_for_bins;
using glue::histogram_edges;
using glue::max_of;
using glue::min_of;
using glue::py_min;
using glue::scan_extremes;
using glue::search_bins;

// The slices of the weak-region search: mean scores, BaseSlicing's slice methods.
glue::ScoreSliceEngine weak_slices(py::handle self, py::handle x, py::handle scores) {
  return glue::ScoreSliceEngine(self, lib("BaseSlicing"), x, scores);
}

constexpr const char* kHistogramDoc = R"(
    Histogram based slicing for analyzing 1D or 2D numerical features.

    Example
    ----------
    >>> slicer = HistogramSlicing(estimator=model, threshold_ratio=1.3, n_bins=20)
    >>> slicer.fit(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])
    )";

constexpr const char* kHdrDoc = R"(
    High Density Regions based slicing for analyzing 1D or 2D numerical features.

    Example
    ----------
    >>> slicer = HDRSlicing(estimator=model, threshold_ratio=1.3)
    >>> slicer.fit(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])
    )";

// HistogramSlicing._fit1d(x, scores, lb1=None, ub1=None, lb2=None, ub2=None)
py::object histogram_fit1d(glue::Call& call) {
  glue::ScoreSliceEngine eng = weak_slices(call.self(), call["x"], call["scores"]);
  return glue::histogram_search(eng, call["lb1"], call["ub1"], call["lb2"], call["ub2"]);
}

// The density estimate of the density search on its evaluation grid: the estimator (fitted on
// the column, stored as `kde`), the grid as a column vector and as numbers, its densities, and the
// densities of a random subsample, whose quantiles are the levels.
struct DensityGrid {
  py::object kde;
  py::object grid;  // (m, 1)
  std::vector<double> points;
  std::vector<double> density;
  py::object sample_density;
  py::object xmin, xmax;
};

// Side effect kept on purpose: every call reseeds numpy's process-wide generator with
// `random_state`, so unseeded `np.random` draws made by the caller afterwards restart from it.
DensityGrid density_grid(py::handle self, py::handle x, py::handle bandwidth) {
  py::object np = lib("np");
  np.attr("random").attr("seed")(self.attr("random_state"));
  DensityGrid d;
  d.kde = lib("KernelDensity")(py::arg("kernel") = "gaussian", py::arg("bandwidth") = bandwidth);
  self.attr("kde") = d.kde;
  d.kde.attr("fit")(np.attr("reshape")(x, py::make_tuple(-1, 1)));
  py::object size = self.attr("kde_subsample_size");
  py::object subx =
      np.attr("random").attr("choice")(np.attr("ravel")(x), size).attr("reshape")(-1, 1);
  d.sample_density = np.attr("exp")(d.kde.attr("score_samples")(subx));
  d.xmin = np.attr("min")(x);
  d.xmax = np.attr("max")(x);
  py::object five = py::int_(5);
  py::object bw = py::reinterpret_borrow<py::object>(bandwidth);
  py::object grid_line = np.attr("linspace")(d.xmin - five * bw, d.xmax + five * bw, size);
  d.grid = grid_line[py::make_tuple(glue::all_rows(), np.attr("newaxis"))];
  // Every grid point is scored independently, so scoring the grid once serves every level with
  // the same values the per-level evaluation would give.
  auto dens =
      glue::aligned_array<double>(np.attr("exp")(self.attr("kde").attr("score_samples")(d.grid)));
  auto points = glue::aligned_array<double>(grid_line);
  if (dens.size() != points.size()) {
    throw py::value_error("hdr: the grid and its densities differ in length");
  }
  d.density.assign(dens.data(), dens.data() + dens.size());
  d.points.assign(points.data(), points.data() + points.size());
  return d;
}

// The interval ends of one density level: the grid points on the level and a root of the density
// minus the level inside every bracket where it crosses; for a level above every grid point, an
// interval of probability mass p / 100 centred on the highest point. Clipped to the column range.
py::object level_ends(const DensityGrid& d, const LevelCrossings& c, py::handle p,
                      py::handle falpha, py::handle level_gap) {
  py::list roots;
  py::object pp = py::reinterpret_borrow<py::object>(p);
  if (c.all_below) {
    py::object centre = d.grid[py::make_tuple(c.top, 0)];
    py::object half = pp / py::reinterpret_borrow<py::object>(falpha) / py::int_(200);
    roots.append(centre - half);
    roots.append(centre + half);
  } else {
    for (std::size_t i : c.on_level) roots.append(d.grid[py::make_tuple(i, 0)]);
    py::object brentq = lib("scipy").attr("optimize").attr("brentq");
    for (std::size_t i : c.brackets) {
      roots.append(brentq(level_gap, py::float_(d.points[i]), py::float_(d.points[i + 1]),
                          py::arg("args") = py::make_tuple(falpha)));
    }
  }
  return lib("np").attr("clip")(roots, d.xmin, d.xmax);
}

// HDRSlicing.hdr(x, prob, bandwidth=0.1): the interval ends of each probability's density level,
// levels that round (to 5 decimals, absolutely) to an earlier one skipped. For a feature in large
// units every level falls below 5e-6, rounds to 0, and only the first level is kept.
// The arguments of `hdr`, refused in their own names before the density is estimated: `x` real
// finite numbers (at least one), `bandwidth` a positive finite number, `prob` percentages from 0
// to 100.
void check_hdr_arguments(py::handle x, py::handle prob, py::handle bandwidth) {
  py::object flat = lib("np").attr("ravel")(x);
  glue::check_one_column(flat, "x");
  if (py::len(flat) == 0)
    throw py::value_error("x holds no values; the density needs at least one");
  glue::check_no_infinity(flat, "x", false, "the density estimate");
  if (!(glue::finite_setting(bandwidth, "bandwidth") > 0)) {
    throw py::value_error("bandwidth must be positive; got " + std::string(py::repr(bandwidth)));
  }
  if (PyUnicode_Check(prob.ptr()) || !glue::has_attr(prob, "__iter__")) {
    throw py::type_error("prob must be a list of percentages (0 to 100); got " +
                         std::string(py::repr(prob)) + " (" + glue::type_name(prob) + ")");
  }
  for (py::handle p : prob) {
    const double v = glue::finite_setting(p, "prob");
    if (v < 0 || v > 100) {
      throw py::value_error("prob must hold percentages from 0 to 100; got " +
                            std::string(py::repr(p)));
    }
  }
}

py::object hdr_levels(glue::Call& call) {
  py::object self = call.self();
  check_hdr_arguments(call["x"], call["prob"], call["bandwidth"]);
  const DensityGrid d = density_grid(self, call["x"], call["bandwidth"]);

  // The root finder's callback: the density at one position minus the level, as a float.
  py::object level_gap = py::cpp_function(
      [self](py::object v, py::object falpha) -> py::object {
        py::object npm = lib("np");
        py::object pos =
            npm.attr("asarray")(v, py::arg("dtype") = py::module_::import("builtins").attr("float"))
                .attr("reshape")(-1, 1);
        py::object dens = npm.attr("exp")(self.attr("kde").attr("score_samples")(pos))[py::int_(0)];
        return py::float_(glue::to_double(dens) - glue::to_double(falpha));
      },
      py::arg("v"), py::arg("falpha"));

  py::object np = lib("np");
  py::dict results;
  std::vector<double> levels;
  for (py::handle p : call["prob"]) {
    if (glue::equal(p, py::int_(0))) continue;
    py::object alpha = py::int_(1) - py::reinterpret_borrow<py::object>(p) / py::int_(100);
    py::object falpha = np.attr("quantile")(d.sample_density, alpha);
    const double f = glue::to_double(falpha);
    const double rounded = round5(f);
    if (std::find(levels.begin(), levels.end(), rounded) != levels.end()) continue;
    levels.push_back(rounded);
    LevelCrossings crossings;
    {
      py::gil_scoped_release release;
      crossings = level_crossings(d.density.data(), d.density.size(), f);
    }
    results[p] = level_ends(d, crossings, p, falpha, level_gap);
  }
  return std::move(results);
}

// HDRSlicing._fit1d(x, scores, lb1=None, ub1=None, lb2=None, ub2=None)
py::object hdr_fit1d(glue::Call& call) {
  py::object self = call.self();
  py::object x = call["x"];
  py::object lb1 = call["lb1"], ub1 = call["ub1"], lb2 = call["lb2"], ub2 = call["ub2"];
  py::object np = lib("np");
  glue::ScoreSliceEngine eng = weak_slices(self, x, call["scores"]);
  const bool two = eng.two_features();
  py::list rule_list;
  py::list weak_region;
  py::object n_bins = self.attr("n_bins");
  py::object distinct = distinct_for_bins(x, n_bins);
  const ColumnExtremes ext = scan_extremes(x);
  py::object lbold = min_of(x, ext);
  py::object ubold = max_of(x, ext);

  if (glue::holds(distinct, Py_LE, n_bins)) {
    py::object edges = histogram_edges(x, py_min(n_bins, distinct), ext);
    search_bins(eng, edges, ubold, rule_list, &weak_region, lb1, ub1, lb2, ub2);
  } else {
    py::object prob =
        np.attr("linspace")(5, 100, 10)[py::slice(py::none(), py::none(), py::int_(-1))];
    py::object bandwidth = py::float_(0.1) * (ubold - lbold);
    py::dict levels = self.attr("hdr")(x, py::arg("prob") = prob, py::arg("bandwidth") = bandwidth);
    py::list parts;
    parts.append(lbold);
    parts.append(ubold);
    for (auto item : levels) parts.append(item.second);
    py::object edges = np.attr("unique")(np.attr("hstack")(parts));
    search_bins(eng, edges, ubold, rule_list, nullptr, lb1, ub1, lb2, ub2);

    // Nested single-interval levels, widest first: each level's core and the two strips
    // between it and the previous such level (at first, the ends of the range).
    py::object lower = lbold;
    py::object upper_prev = ubold;
    auto test = [&](py::object lo, py::object hi) {
      const bool right = glue::equal(upper_prev, hi);
      if (two) {
        lb2 = lo;
        ub2 = hi;
      } else {
        lb1 = lo;
        ub1 = hi;
      }
      weak_region.attr("extend")(eng.evaluate(lb1, ub1, lb2, ub2, right));
    };
    for (auto level : levels) {
      py::object item = py::reinterpret_borrow<py::object>(level.second);
      if (py::len(item) != 2) continue;
      py::object b0 = item[py::int_(0)];
      py::object b1 = item[py::int_(1)];
      test(b0, b1);
      test(lower, b0);
      test(b1, upper_prev);
      lower = b0;
      upper_prev = b1;
    }
  }
  if (py::len(weak_region) == 0) return py::make_tuple(weak_region, rule_list);
  auto [regions, rules] =
      consolidate(eng, weak_region, rule_list, lbold, ubold, lb1, ub1, lb2, ub2);
  return py::make_tuple(regions, rules);
}

// The search hook of both classes: the attributes in their order, then the one- or two-feature
// search, whose result (3 items for HistogramSlicing, 2 for HDRSlicing) is stored.
py::object interval_fit(py::handle self, py::handle x, py::handle y, py::handle scores,
                        py::handle fnames, std::size_t results) {
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("scores") = scores;
  self.attr("rule_list") = py::list();
  self.attr("weak_region") = py::list();
  glue::fill_threshold(self, scores, glue::ThresholdRule::kRatioOfMean);
  py::list names = glue::feature_name_list(x, self.attr("feature_names"));
  self.attr("feature_names") = names;
  py::list fidx = glue::first_mention_columns(names, fnames, x, "x");
  self.attr("fidx") = fidx;

  // Columns by position, whatever the matrix (a DataFrame's own indexing would read labels).
  py::object matrix = glue::matrix_values(x);
  py::object result;
  if (py::len(fidx) == 1) {
    py::object column = glue::matrix_column_object(matrix, fidx[0]);
    result = self.attr("_fit1d")(column, scores);
  } else {
    // Python's own list indexing, so an empty list raises its IndexError.
    py::object first = fidx.attr("__getitem__")(0);
    py::object second = fidx.attr("__getitem__")(1);
    py::object columns = glue::column_pair(matrix, first, second);
    result = self.attr("_fit2d")(columns, scores);
  }
  const std::vector<py::object> parts = glue::unpack(result, results);
  self.attr("weak_region") = parts[0];
  self.attr("rule_list") = parts[1];
  if (results == 3) self.attr("bins1d") = parts[2];
  return py::none();
}

// The two-feature search of both classes on the two analysed columns of `x`; HDRSlicing also keeps
// the first-feature edges as `bins` and its one-feature pass returns two items.
py::object interval_fit2d(py::handle self, py::handle x, py::handle scores, bool hdr) {
  glue::TwoFeatureSearch search;
  search.sides.push_back({glue::matrix_column_object(x, py::int_(0)),
                          glue::matrix_column_object(x, py::int_(1)),
                          py::reinterpret_borrow<py::object>(scores)});
  search.results = hdr ? 2 : 3;
  search.edges_attribute = hdr ? "bins" : nullptr;
  return glue::two_feature_search(self, search);
}

}  // namespace

void add_interval_figures(glue::ClassBuilder& hist, glue::ClassBuilder& hdr);

void register_interval_slicers(py::module_ m) {
  py::tuple bases = py::make_tuple(m.attr("BaseSlicing"));
  glue::ClassBuilder hist(m, "HistogramSlicing", bases, py::str(kHistogramDoc));
  hist.method(
      "__init__",
      {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", kThresholdRatio),
       glue::arg_none("threshold"), arg("min_support", kMinSupport), arg("n_bins", kBins),
       glue::arg_none("score_config")},
      [](glue::Call& call) -> py::object {
        init_base_slicing(call);
        return py::none();
      });
  hist.method("_fit1d",
              {arg("x"), arg("scores"), glue::arg_none("lb1"), glue::arg_none("ub1"),
               glue::arg_none("lb2"), glue::arg_none("ub2")},
              histogram_fit1d);
  hist.method("_fit2d", {arg("x"), arg("scores")}, [](glue::Call& call) -> py::object {
    return interval_fit2d(call.self(), call["x"], call["scores"], false);
  });
  hist.method("_fit", {arg("x"), arg("y"), arg("scores"), arg("fnames")},
              [](glue::Call& call) -> py::object {
                return interval_fit(call.self(), call["x"], call["y"], call["scores"],
                                    call["fnames"], 3);
              });

  glue::ClassBuilder hdr(m, "HDRSlicing", bases, py::str(kHdrDoc));
  hdr.method(
      "__init__",
      {arg("estimator"), glue::arg_none("feature_names"), arg("threshold_ratio", kThresholdRatio),
       glue::arg_none("threshold"), arg("min_support", kMinSupport), arg("kde_subsample_size", 500),
       arg("n_bins", kBins), glue::arg_none("score_config"), arg("random_state", 0)},
      [](glue::Call& call) -> py::object {
        init_base_slicing(call);
        glue::store_arguments(call, {"random_state", "kde_subsample_size"});
        return py::none();
      });
  hdr.method("hdr", {arg("x"), arg("prob"), arg("bandwidth", 0.1)}, hdr_levels);
  hdr.method("_fit1d",
             {arg("x"), arg("scores"), glue::arg_none("lb1"), glue::arg_none("ub1"),
              glue::arg_none("lb2"), glue::arg_none("ub2")},
             hdr_fit1d);
  hdr.method("_fit2d", {arg("x"), arg("scores")}, [](glue::Call& call) -> py::object {
    return interval_fit2d(call.self(), call["x"], call["scores"], true);
  });
  hdr.method("_fit", {arg("x"), arg("y"), arg("scores"), arg("fnames")},
             [](glue::Call& call) -> py::object {
               return interval_fit(call.self(), call["x"], call["y"], call["scores"],
                                   call["fnames"], 2);
             });

  add_interval_figures(hist, hdr);
  hist.build();
  hdr.build();
}

}  // namespace velto::frailscan
