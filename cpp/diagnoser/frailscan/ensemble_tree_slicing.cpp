// EnsembleTreeSlicing: the cells of the merged split grid of a boosted ensemble of depth-2 trees,
// fitted to the per-sample test scores, are the slices.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/frailscan/search_hook.hpp"
#include "diagnoser/regions/leaf_regions.hpp"
#include "diagnoser/regions/records.hpp"
#include "diagnoser/regions/slice_measure.hpp"
#include "diagnoser/regions/tree_nodes.hpp"
#include "kernels/column_extremes.hpp"
#include "kernels/digitize.hpp"
#include "kernels/group_means.hpp"
#include "kernels/group_rows.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/split_grid.hpp"
#include "pyglue/estimator_kinds.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::frailscan {

namespace {

using DoubleArray = glue::AlignedArray<double>;

constexpr const char* kEnsembleTreeSlicingDoc = R"(
    Ensemble tree based slicing for analyzing 1D or 2D features.

    Example
    ----------
    >>> slicer = EnsembleTreeSlicing(estimator=model)
    >>> slicer.fit(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])
    >>> slicer.global_visualize()
    >>> slicer.local_visualize(region_id=0)
    )";

DoubleArray as_doubles(py::handle obj) {
  py::object np = lib("np");
  return glue::aligned_array<double>(
      np.attr("asarray")(obj, py::arg("dtype") = np.attr("float64")));
}

// Cell of every row of `column` on the grid `grid` (digitize against its interior points).
// The cells of every row on one axis (`cells` empty) or, for the second axis, the row-major
// numbers of the pairs (`cells` holding the first axis' cells).
void grid_cells(py::handle column, const DoubleArray& grid, bool right,
                std::vector<std::int64_t>& cells) {
  const auto n_points = static_cast<std::size_t>(grid.size());
  const std::vector<double> interior =
      n_points > 2 ? std::vector<double>(grid.data() + 1, grid.data() + n_points - 1)
                   : std::vector<double>();
  // float64 and integer columns are read in place; numpy compares every other real dtype with
  // the float64 grid after converting it to float64, which is what the copy does.
  glue::Column view = glue::column_view(column);
  DoubleArray converted;
  if (!view.fast()) {
    converted = as_doubles(column);
    if (converted.ndim() != 1)
      throw py::value_error("a grid lookup needs a one-dimensional column");
    view = glue::column_view(converted);
  }
  const bool second = !cells.empty();
  const unsigned threads = row_threads(static_cast<std::size_t>(view.size));
  py::gil_scoped_release release;
  view.visit([&](auto v) {
    if (second) {
      digitize_second_axis(v, interior, right, cells, threads);
    } else {
      cells = digitize<std::int64_t>(v, interior, right, threads);
    }
  });
}

py::object ensemble_init(glue::Call& call) {
  py::object self = call.self();
  py::object estimator = call["estimator"];
  init_base_slicing(call);
  glue::store_arguments(call, {"n_estimators", "random_state"});
  // A model of neither kind only gets this far with a ScoreConfig; its scores are numbers that a
  // regression ensemble fits.
  const bool classifier = !glue::is_regressor(estimator) && glue::is_classifier(estimator);
  py::object model = lib(classifier ? "XGBClassifier" : "XGBRegressor");
  self.attr("tree_estimator") =
      model(py::arg("n_estimators") = call["n_estimators"], py::arg("max_depth") = 2,
            py::arg("random_state") = call["random_state"]);
  return py::none();
}

// xgboost reads a matrix's bytes in the machine's order: a byte-swapped matrix is handed over as
// a copy in native order, or the ensemble would learn from scrambled values.
py::object native_byte_order(py::object matrix) {
  py::object dtype = matrix.attr("dtype");
  if (glue::truthy(dtype.attr("isnative"))) return matrix;
  return matrix.attr("astype")(dtype.attr("newbyteorder")("="));
}

py::object predict_func_table(glue::Call& call) {
  py::object inputs = lib("np").attr("asarray")(call["inputs"]);
  py::object fidx = call["fidx"];
  py::object grids = call["split_unique_list"];
  py::object value_table = call["value_table"];
  const bool right = glue::truthy(call["right_inclusive"]);
  // Column positions are refused in the argument's name before any column is read.
  const py::tuple shape = inputs.attr("shape");
  if (shape.size() == 2) {
    const auto cols = shape[1].cast<py::ssize_t>();
    for (py::handle j : fidx) {
      PyObject* index = PyNumber_Index(j.ptr());
      if (index == nullptr) {
        PyErr_Clear();
        continue;  // numpy reports what it cannot use as a position
      }
      const Py_ssize_t i = PyNumber_AsSsize_t(index, nullptr);
      Py_DECREF(index);
      PyErr_Clear();
      if (i < -cols || i >= cols) {
        throw py::index_error("fidx holds " + std::to_string(i) + ", out of range for the " +
                              std::to_string(cols) + " columns of inputs");
      }
    }
  }
  py::list cells;
  py::ssize_t k = 0;
  for (py::handle grid : grids) {
    py::object column = glue::matrix_column_object(inputs, fidx[py::int_(k)]);
    std::vector<std::int64_t> c;
    grid_cells(column, as_doubles(grid), right, c);
    cells.append(glue::index_array(c));
    ++k;
  }
  py::object values = value_table[py::tuple(cells)];
  return values.attr("reshape")(-1, 1);
}

// The one stateless lookup behind every entry's `predict_func`, hung on
// `EnsembleTreeSlicing.get_predict_func` at set-up so that pickle finds it by qualified name
// (fitted slicers go through pickle and joblib). Never destroyed: it must outlive shutdown.
py::object& predict_lookup() {
  static auto* lookup = new py::object();
  return *lookup;
}

py::object predict_lookup_body(glue::Call& call) {
  return call["slicer"].attr("predict_func_table")(call["inputs"], call["fidx"],
                                                   call["split_unique_list"], call["value_table"],
                                                   call["right_inclusive"]);
}

py::object get_predict_func(glue::Call& call) {
  py::object self = call.self();
  py::object item = call["item"];
  py::object fidx = item[py::str("fidx")];
  py::object grids = item[py::str("split_unique_list")];
  py::object table = item[py::str("value_table")];
  // Stateless: everything it uses arrives through the partial's arguments, where the garbage
  // collector sees the cycle slicer -> entry -> predict_func -> slicer.
  const py::object& lookup = predict_lookup();
  py::object wrapper =
      py::module_::import("functools")
          .attr("partial")(lookup, self, fidx, grids, table, call["right_inclusive"]);
  // The bound lookup is a function of `inputs` alone; say so to introspection, which cannot read
  // the parameters of the compiled callable behind the partial.
  py::module_ inspect = py::module_::import("inspect");
  py::object parameter = inspect.attr("Parameter");
  wrapper.attr("__signature__") = inspect.attr("Signature")(
      py::make_tuple(parameter(py::str("inputs"), parameter.attr("POSITIONAL_OR_KEYWORD"))));
  return wrapper;
}

py::object ensemble_dfs(glue::Call& call) {
  return glue::walk_iterator(call["tree"], call["curr_node_idx"], call["rule"], false);
}

// The booster's tree table (one row per node), read once: numbers as arrays, texts as lists.
struct BoosterTable {
  glue::AlignedArray<std::int64_t> tree, node;
  py::list ids, features, yes, no;
  DoubleArray split, gain;
  glue::AlignedArray<bool> is_leaf;

  std::size_t size() const { return py::len(ids); }
};

// Every column holds one entry per node, as the "ID" column counts them; a shorter or longer
// column is refused before any row is read.
BoosterTable read_booster_table(py::handle df) {
  py::object np = lib("np");
  py::object object_dtype = py::module_::import("builtins").attr("object");
  auto text_column = [&](const char* name) -> py::list {
    return df[py::str(name)].attr("to_numpy")(py::arg("dtype") = object_dtype).attr("tolist")();
  };
  auto int_column = [&](const char* name) {
    return glue::aligned_array<std::int64_t>(
        df[py::str(name)].attr("to_numpy")(py::arg("dtype") = np.attr("int64")));
  };
  BoosterTable t;
  t.tree = int_column("Tree");
  t.node = int_column("Node");
  t.ids = text_column("ID");
  t.features = text_column("Feature");
  t.yes = text_column("Yes");
  t.no = text_column("No");
  t.split = as_doubles(df[py::str("Split")]);
  t.gain = as_doubles(df[py::str("Gain")]);
  t.is_leaf = glue::aligned_array<bool>(df[py::str("Yes")].attr("isna")().attr("to_numpy")());
  const std::size_t n = t.size();
  const std::pair<const char*, std::size_t> lengths[] = {
      {"Tree", static_cast<std::size_t>(t.tree.size())},
      {"Node", static_cast<std::size_t>(t.node.size())},
      {"Feature", py::len(t.features)},
      {"Yes", py::len(t.yes)},
      {"No", py::len(t.no)},
      {"Split", static_cast<std::size_t>(t.split.size())},
      {"Gain", static_cast<std::size_t>(t.gain.size())},
  };
  for (const auto& [name, length] : lengths) {
    if (length != n) {
      throw py::value_error(std::string("the booster's tree table column '") + name + "' has " +
                            std::to_string(length) + " entries, 'ID' has " + std::to_string(n));
    }
  }
  return t;
}

// The node columns the leaf walk reads, per table row: split feature, threshold and the two
// children as positions within their tree (-2 for a leaf, as in a scikit-learn tree).
struct NodeColumns {
  std::vector<double> feature, threshold, left, right;
};

NodeColumns node_columns(const BoosterTable& t) {
  const std::size_t n = t.size();
  std::unordered_map<std::string, std::int64_t> position;
  position.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    position.emplace(py::cast<std::string>(py::str(t.ids[i])), static_cast<std::int64_t>(i));
  }
  auto lookup = [&](py::handle id) {
    auto it = position.find(py::cast<std::string>(py::str(id)));
    if (it == position.end()) throw py::key_error(py::cast<std::string>(py::repr(id)));
    return it->second;
  };
  const bool* leaf = t.is_leaf.data();
  NodeColumns c;
  c.feature.resize(n);
  c.threshold.resize(n);
  c.left.resize(n);
  c.right.resize(n);
  // int() of the text after "f": a booster fitted on named features fails with its ValueError.
  py::object to_int = py::module_::import("builtins").attr("int");
  const py::slice after_first(py::int_(1), py::none(), py::none());
  for (std::size_t i = 0; i < n; ++i) {
    c.feature[i] = leaf[i] ? -2.0 : glue::to_double(to_int(t.features[i][after_first]));
  }
  for (std::size_t i = 0; i < n; ++i) c.threshold[i] = leaf[i] ? -2.0 : t.split.data()[i];
  std::vector<std::int64_t> root(n);
  for (std::size_t i = 0; i < n; ++i) {
    root[i] = lookup(py::str(std::to_string(t.tree.data()[i]) + "-0"));
  }
  for (std::size_t i = 0; i < n; ++i) {
    c.left[i] = leaf[i] ? -2.0 : static_cast<double>(lookup(t.yes[i]) - root[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    c.right[i] = leaf[i] ? -2.0 : static_cast<double>(lookup(t.no[i]) - root[i]);
  }
  return c;
}

// Trees with a split, in order of first appearance, each with its table rows in table order.
std::vector<std::vector<std::size_t>> split_trees(const BoosterTable& t) {
  std::vector<std::int64_t> walked;
  std::unordered_set<std::int64_t> seen;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> rows_of;
  const py::str leaf_text("Leaf");
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::int64_t tree = t.tree.data()[i];
    rows_of[tree].push_back(i);
    if (t.node.data()[i] != 0 && glue::equal(py::str(t.features[i]), leaf_text) &&
        seen.insert(tree).second) {
      walked.push_back(tree);
    }
  }
  std::vector<std::vector<std::size_t>> out;
  for (std::int64_t tree : walked) out.push_back(std::move(rows_of[tree]));
  return out;
}

// The leaf records of one tree (its table rows `rows`), its gains as the leaf values.
py::list tree_records(const BoosterTable& t, const NodeColumns& c,
                      const std::vector<std::size_t>& rows) {
  auto pick = [&](const double* col) {
    py::array_t<double> out(static_cast<py::ssize_t>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) out.mutable_data()[r] = col[rows[r]];
    return out;
  };
  glue::NodeTable table(pick(c.feature.data()), pick(c.threshold.data()), pick(c.left.data()),
                        pick(c.right.data()), pick(t.gain.data()), py::none());
  return glue::walk_records(table, py::int_(0), py::dict(), false);
}

py::object extract_rules(glue::Call& call) {
  py::object self = call.self();
  self.attr("right_inclusive") = false;
  self.attr("split_calibration") = true;
  py::object df = self.attr("tree_estimator").attr("get_booster")().attr("trees_to_dataframe")();
  const BoosterTable table = read_booster_table(df);
  const NodeColumns nodes = node_columns(table);
  py::list all_rules;
  for (const std::vector<std::size_t>& rows : split_trees(table)) {
    for (py::handle r : tree_records(table, nodes, rows)) all_rules.append(r);
  }
  self.attr("all_rules") = all_rules;
  return py::none();
}

// The effects of the extracted rules: every rule belongs to the effect named by its split
// features, and effects come in ascending order of their sorted, "none"-padded key rows (numpy's
// unique rows), each with its rules in table order.
struct Effects {
  std::size_t order = 0;  // the most features one rule splits
  std::map<std::vector<std::string>, std::vector<std::size_t>> members;
};

Effects effects_of(const py::list& all_rules) {
  const std::size_t n_rules = py::len(all_rules);
  std::vector<std::vector<std::string>> keys(n_rules);
  Effects out;
  for (std::size_t i = 0; i < n_rules; ++i) {
    for (py::handle k : all_rules[i][py::str("splits")]) {
      keys[i].push_back(py::cast<std::string>(py::str(k)));
    }
    out.order = std::max(out.order, keys[i].size());
  }
  for (std::size_t i = 0; i < n_rules; ++i) {
    std::vector<std::string> row = keys[i];
    row.resize(out.order, "none");
    std::sort(row.begin(), row.end());
    out.members[row].push_back(i);
  }
  return out;
}

// One effect's entry: the analysed column of each split feature ("fidx"), the grid points of each
// ("split_unique_list"), the value table over their cells and the lookup that reads it.
py::dict effect_entry(py::handle self, const py::list& all_rules,
                      const std::vector<std::string>& features,
                      const std::vector<std::size_t>& members, bool calibrate,
                      py::handle right_inclusive) {
  std::vector<double> values;
  for (std::size_t i : members) {
    values.push_back(glue::float_value(all_rules[i][py::str("values")]));
  }
  py::object to_int = py::module_::import("builtins").attr("int");
  const py::slice after_first(py::int_(1), py::none(), py::none());
  py::list effect_fidx;
  py::list grids;
  std::vector<SplitAxis> axes;
  std::vector<py::ssize_t> shape;
  for (const std::string& feature : features) {
    const py::str key(feature);
    std::vector<double> bounds;
    for (std::size_t i : members) {
      py::object b = all_rules[i][py::str("splits")][key];
      for (const char* side : {"lb", "ub"}) bounds.push_back(glue::float_value(b[py::str(side)]));
    }
    axes.push_back(split_axis(bounds, calibrate));
    const std::vector<double>& points = axes.back().points;
    effect_fidx.append(to_int(key[after_first]));
    grids.append(py::array_t<double>(static_cast<py::ssize_t>(points.size()), points.data()));
    shape.push_back(static_cast<py::ssize_t>(axes.back().cells()));
  }
  std::vector<double> table;
  {
    py::gil_scoped_release release;
    table = effect_table(axes, values);
  }
  py::array_t<double> value_table(shape);
  std::copy(table.begin(), table.end(), value_table.mutable_data());

  py::dict entry;
  entry["fidx"] = effect_fidx;
  entry["value_table"] = value_table;
  entry["split_unique_list"] = grids;
  entry["predict_func"] = self.attr("get_predict_func")(entry, right_inclusive);
  return entry;
}

py::object transform_rules_to_effects(glue::Call& call) {
  py::object self = call.self();
  py::dict main_effect;
  py::dict interaction;
  self.attr("main_effect") = main_effect;
  self.attr("interaction") = interaction;
  py::list all_rules = self.attr("all_rules");
  if (py::len(all_rules) == 0) {
    // numpy's own error for the largest size of no rules.
    lib("np").attr("max")(py::list());
  }
  const Effects effects = effects_of(all_rules);
  self.attr("max_effect_order") = py::int_(effects.order);

  const bool calibrate = glue::truthy(self.attr("split_calibration"));
  py::object right_inclusive = self.attr("right_inclusive");
  for (const auto& [row, members] : effects.members) {
    // The split features are the keys that are not padding; padding sorts after "f<k>" keys.
    const auto dim = static_cast<std::size_t>(
        std::count_if(row.begin(), row.end(), [](const std::string& s) { return s != "none"; }));
    const std::vector<std::string> features(row.begin(), row.begin() + static_cast<long>(dim));
    std::string name;
    for (std::size_t k = 0; k < features.size(); ++k) name += (k ? " x " : "") + features[k];
    py::dict entry = effect_entry(self, all_rules, features, members, calibrate, right_inclusive);
    (features.size() == 1 ? main_effect : interaction)[py::str(name)] = entry;
  }
  return py::none();
}

DoubleArray axis_grid(py::handle main_effect, py::handle interaction, const char* key,
                      py::ssize_t axis) {
  py::object np = lib("np");
  if (!glue::contains(main_effect, py::str(key))) {
    return as_doubles(py::make_tuple(-INFINITY, INFINITY));
  }
  py::list parts;
  parts.append(main_effect[key][py::str("split_unique_list")][py::int_(0)]);
  // Without a leaf that bounds both features there is no pairwise grid to merge.
  if (glue::contains(interaction, py::str("f0 x f1"))) {
    parts.append(interaction["f0 x f1"][py::str("split_unique_list")][py::int_(axis)]);
  }
  return as_doubles(np.attr("unique")(np.attr("hstack")(parts)));
}

// The merged split grid of the analysed features: the grid points along each axis and the number
// of cells between them (one cell along the second axis with one feature).
struct RuleGrid {
  DoubleArray bins1;
  DoubleArray bins2;
  bool two = false;
  std::size_t m1 = 0;
  std::size_t m2 = 1;

  std::size_t cells() const { return m1 * m2; }
};

std::size_t cells_between(const DoubleArray& bins) {
  return bins.size() > 0 ? static_cast<std::size_t>(bins.size() - 1) : 0;
}

RuleGrid rule_grid(py::handle self, py::handle main_effect, bool two) {
  RuleGrid g;
  g.two = two;
  if (!two) {
    g.bins1 = as_doubles(main_effect[py::str("f0")][py::str("split_unique_list")][py::int_(0)]);
  } else {
    py::object interaction = self.attr("interaction");
    g.bins1 = axis_grid(main_effect, interaction, "f0", 0);
    g.bins2 = axis_grid(main_effect, interaction, "f1", 1);
  }
  g.m1 = cells_between(g.bins1);
  if (two) g.m2 = cells_between(g.bins2);
  return g;
}

// The grid cell of every row of `x` (row-major over the two axes); `scores` must hold one entry
// per row.
std::vector<std::int64_t> row_cells(py::handle x, const py::list& fidx, const RuleGrid& g,
                                    bool right, py::handle scores) {
  std::vector<std::int64_t> cells;
  grid_cells(analysed_matrix(x, fidx[py::int_(0)]), g.bins1, right, cells);
  if (g.two && !cells.empty()) {
    grid_cells(analysed_matrix(x, fidx[py::int_(1)]), g.bins2, right, cells);
  }
  if (py::len(scores) != cells.size()) {
    throw py::value_error("scores has " + std::to_string(py::len(scores)) + " entries, x has " +
                          std::to_string(cells.size()) + " rows");
  }
  return cells;
}

// The row count and mean score of every cell: the means in C++ when the scores are read in place
// and their sums stay exact, else by numpy over each cell's rows.
struct CellScores {
  GroupMeans stats;
  RowGroups groups;  // rows per cell, only for scores that numpy must average
  bool in_place = false;
};

CellScores cell_scores(py::handle scores, const std::vector<std::int64_t>& cells,
                       std::size_t n_cells) {
  CellScores s;
  const glue::Column view = glue::column_view(scores);
  {
    py::gil_scoped_release release;
    if (view.fast()) {
      s.stats = view.visit(
          [&](auto v) { return group_means(cells, n_cells, v, row_threads(cells.size())); });
    }
    s.in_place = view.fast() && s.stats.exact;
    if (!s.in_place) {
      s.groups = group_rows(cells, n_cells);
      s.stats.counts.resize(n_cells);
      for (std::size_t c = 0; c < n_cells; ++c) s.stats.counts[c] = s.groups.count(c);
    }
  }
  return s;
}

// The value of cell c: 0 for an empty cell, else the mean of its scores as a numpy float64.
py::object cell_value(const CellScores& s, py::handle scores, std::size_t c,
                      py::handle np_float64) {
  if (s.stats.counts[c] == 0) return py::int_(0);
  if (s.in_place) return np_float64(s.stats.means[c]);
  return glue::mean_rows(scores, s.groups.rows_of(c));
}

// The rule of cell (i, j): its interval on each axis, its value and its row count.
py::dict cell_rule(const RuleGrid& g, std::size_t i, std::size_t j, py::object value,
                   std::size_t count) {
  py::dict splits;
  splits["f0"] = glue::bounds(py::float_(g.bins1.data()[i]), py::float_(g.bins1.data()[i + 1]));
  if (g.two) {
    splits["f1"] = glue::bounds(py::float_(g.bins2.data()[j]), py::float_(g.bins2.data()[j + 1]));
  }
  py::dict rule;
  rule["splits"] = splits;
  rule["values"] = value;
  rule["counts"] = py::int_(count);
  return rule;
}

py::object combine_rules(glue::Call& call) {
  py::object self = call.self();
  py::list fidx = self.attr("fidx");
  py::object x = self.attr("x");
  py::object scores = lib("np").attr("asarray")(self.attr("scores"));
  py::object main_effect = self.attr("main_effect");
  const bool right = glue::truthy(self.attr("right_inclusive"));
  const RuleGrid grid = rule_grid(self, main_effect, py::len(fidx) != 1);
  const CellScores s = cell_scores(scores, row_cells(x, fidx, grid, right, scores), grid.cells());
  py::list rules;
  py::object np_float64 = lib("np").attr("float64");
  for (std::size_t i = 0; i < grid.m1; ++i) {
    for (std::size_t j = 0; j < grid.m2; ++j) {
      const std::size_t c = i * grid.m2 + j;
      rules.append(cell_rule(grid, i, j, cell_value(s, scores, c, np_float64), s.stats.counts[c]));
    }
  }
  return rules;
}

// A cell [s, t) on the second axis holds no row at t, yet the measurement closes the second
// interval at the largest second-feature value among the rows of the first interval. When t is
// that value (grid points are data values), the region would take every row at t, so its upper
// bound is stored one float lower, as for a grid point at the column maximum.
template <typename L>
bool closes_at_local_top(double t, const Top<L>& local, double column_top) {
  return second_upper_closed(UpperBound{t}, local, Top<double>{true, column_top},
                             LocalClosure::local_else_column);
}

void store_below(py::handle region, double t) {
  region[py::str("ub2")] = glue::float64_scalar(std::nextafter(t, -INFINITY));
}

// `t` is the weak cell's second upper grid point, below the column maximum. This is the
// region-by-region form, for columns the one-pass form below does not read.
void exclude_local_top(py::dict region, double t, py::handle x, py::handle columns,
                       const std::vector<glue::ColumnRange>& ranges) {
  py::object first = analysed_matrix(x, columns[py::int_(0)]);
  py::object lb1 = region[py::str("lb1")];
  py::object ub1 = region[py::str("ub1")];
  const bool closed1 = glue::float_value(ub1) == ranges[0].hi;
  const std::vector<Index> rows = glue::select_rows(first, lb1, ub1, closed1);
  if (rows.empty()) return;
  py::object second = analysed_matrix(x, columns[py::int_(1)]);
  const Top<double> top{true,
                        glue::float_value(lib("np").attr("max")(second[glue::index_array(rows)]))};
  if (closes_at_local_top(t, top, ranges[1].hi)) store_below(region, t);
}

// Intervals ordered by their bounds, then their closure.
bool interval_before(const Interval& a, const Interval& b) {
  if (a.lb != b.lb) return a.lb < b.lb;
  if (a.ub != b.ub) return a.ub < b.ub;
  return a.closed < b.closed;
}

bool same_interval(const Interval& a, const Interval& b) {
  return a.lb == b.lb && a.ub == b.ub && a.closed == b.closed;
}

// The distinct first intervals of the regions, sorted, when they are disjoint (grid cells); none
// when a bound is NaN or two overlap.
std::optional<std::vector<Interval>> disjoint_cells(const std::vector<Interval>& firsts) {
  for (const Interval& iv : firsts) {
    if (std::isnan(iv.lb) || std::isnan(iv.ub)) return std::nullopt;
  }
  std::vector<Interval> cells = firsts;
  std::sort(cells.begin(), cells.end(), interval_before);
  cells.erase(std::unique(cells.begin(), cells.end(), same_interval), cells.end());
  for (std::size_t k = 0; k + 1 < cells.size(); ++k) {
    const Interval& a = cells[k];
    const Interval& b = cells[k + 1];
    if (!(a.closed ? a.ub < b.lb : a.ub <= b.lb)) return std::nullopt;
  }
  return cells;
}

// The regions whose second upper grid point lies below the column maximum: a point at or beyond
// it was handled (or clamped) with the column.
std::vector<std::size_t> below_column_top(const std::vector<double>& upper2, double top) {
  std::vector<std::size_t> out;
  for (std::size_t r = 0; r < upper2.size(); ++r) {
    if (std::isfinite(upper2[r]) && upper2[r] < top) out.push_back(r);
  }
  return out;
}

// exclude_local_top for every weak region of a two-feature fit at once. The regions' first
// intervals are grid cells, disjoint and shared by the cells of one grid column, so one threaded
// pass over the test rows finds the top second-feature value of each (np.max semantics: NaN
// propagates).
void exclude_local_tops(const py::list& weak_region, const std::vector<double>& upper2,
                        py::handle x, py::handle columns,
                        const std::vector<glue::ColumnRange>& ranges) {
  const std::vector<std::size_t> candidates = below_column_top(upper2, ranges[1].hi);
  if (candidates.empty()) return;
  std::vector<Interval> firsts;
  for (std::size_t r : candidates) {
    py::dict region = weak_region[r];
    const double lo = glue::float_value(region[py::str("lb1")]);
    const double hi = glue::float_value(region[py::str("ub1")]);
    firsts.emplace_back(lo, hi, hi == ranges[0].hi);
  }
  const std::optional<std::vector<Interval>> cells = disjoint_cells(firsts);
  // float64, integer and boolean columns in place, narrower float ones as exact float64 copies;
  // other dtypes get no view and are measured region by region.
  const glue::Column first =
      glue::column_view(glue::exact_column(analysed_matrix(x, columns[py::int_(0)])));
  const glue::Column second =
      glue::column_view(glue::exact_column(analysed_matrix(x, columns[py::int_(1)])));
  if (!cells || !first.fast() || !second.fast() || first.size != second.size) {
    for (std::size_t r : candidates) {
      exclude_local_top(weak_region[r], upper2[r], x, columns, ranges);
    }
    return;
  }
  IntervalTops tops;
  {
    const unsigned threads = row_threads(static_cast<std::size_t>(first.size));
    py::gil_scoped_release release;
    first.visit([&](auto v1) {
      second.visit([&](auto v2) { tops = interval_tops(v1, v2, *cells, threads); });
    });
  }
  second.visit([&](auto v2) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::size_t r = candidates[i];
      const auto k = static_cast<std::size_t>(
          std::lower_bound(cells->begin(), cells->end(), firsts[i], interval_before) -
          cells->begin());
      if (closes_at_local_top(upper2[r], local_top(v2, tops, k), ranges[1].hi)) {
        store_below(weak_region[r], upper2[r]);
      }
    }
  });
}

void reset_effects(py::handle self) {
  self.attr("main_effect") = py::dict();
  self.attr("interaction") = py::dict();
  self.attr("max_effect_order") = py::int_(0);
}

py::object ensemble_fit_hook(glue::Call& call) {
  py::object self = call.self();
  py::object x = call["x"];
  py::object scores = call["scores"];
  py::list fidx = prepare_search(self, x, call["y"], scores, call["fnames"]);
  self.attr("weak_region") = py::list();
  self.attr("rule_list") = py::list();

  py::list columns;
  columns.append(fidx.attr("__getitem__")(0));
  if (py::len(fidx) > 1) columns.append(fidx[1]);
  py::object tree_estimator = self.attr("tree_estimator");
  const bool classifier = glue::is_classifier(tree_estimator);
  py::object target = scores;
  bool constant = false;
  if (classifier) {
    auto coded = score_codes(scores);
    constant = coded.first <= 1;
    target = coded.second;
  } else {
    constant = constant_scores(scores);
  }
  if (constant) {
    // Constant scores leave nothing to split (and a classifier ensemble rejects one class).
    self.attr("right_inclusive") = false;
    self.attr("split_calibration") = true;
    self.attr("all_rules") = py::list();
    reset_effects(self);
    return py::none();
  }
  tree_estimator.attr("fit")(native_byte_order(analysed_matrix(x, columns)), target);
  self.attr("extract_rules")();
  if (py::len(self.attr("all_rules")) == 0) {
    reset_effects(self);
    return py::none();
  }
  self.attr("transform_rules_to_effects")();
  py::object rules = self.attr("combine_rules")();
  self.attr("rule_list") = rules;

  const glue::WeakTest weak(self);
  // An empty cell's value 0 is a placeholder, never a measured weakness.
  const double min_support = std::max(glue::float_value(self.attr("min_support")), 1.0);
  std::vector<glue::ColumnRange> ranges;
  for (py::handle c : columns) ranges.push_back(glue::column_range(x, c));
  py::list weak_region;
  std::vector<double> upper2;  // second upper grid point of each weak cell (two features)
  for (py::handle rule : rules) {
    if (!weak(glue::float_value(rule[py::str("values")]))) continue;
    if (!(glue::float_value(rule[py::str("counts")]) >= min_support)) continue;
    // Cells name every analysed feature; only the first two are searched.
    py::object splits = rule[py::str("splits")];
    weak_region.append(glue::clamped_region(splits, ranges, true));
    if (ranges.size() == 2) {
      upper2.push_back(glue::float_value(splits[py::str("f1")][py::str("ub")]));
    }
  }
  if (ranges.size() == 2) exclude_local_tops(weak_region, upper2, x, columns, ranges);
  self.attr("weak_region") = weak_region;
  return py::none();
}

}  // namespace

void register_ensemble_tree_slicing(py::module_ m) {
  glue::ClassBuilder ens(m, "EnsembleTreeSlicing", py::make_tuple(m.attr("BaseSlicing")),
                         py::str(kEnsembleTreeSlicingDoc));
  ens.method("__init__",
             {arg("estimator"), glue::arg_none("feature_names"),
              arg("threshold_ratio", kThresholdRatio), glue::arg_none("threshold"),
              arg("n_estimators", kEstimators), arg("min_support", kMinSupport),
              arg("n_bins", kBins), glue::arg_none("score_config"), arg("random_state", 0)},
             ensemble_init);
  ens.method("predict_func_table",
             {arg("inputs"), arg("fidx"), arg("split_unique_list"), arg("value_table"),
              arg("right_inclusive", false)},
             predict_func_table);
  ens.method("get_predict_func", {arg("item"), arg("right_inclusive", false)}, get_predict_func);
  ens.method("dfs", {arg("tree"), arg("curr_node_idx"), arg("rule")}, ensemble_dfs);
  ens.method("extract_rules", {}, extract_rules);
  ens.method("transform_rules_to_effects", {}, transform_rules_to_effects);
  ens.method("combine_rules", {}, combine_rules);
  ens.method("_fit", {arg("x"), arg("y"), arg("scores"), arg("fnames")}, ensemble_fit_hook);
  ens.refits({"tree_estimator"});
  py::object cls = ens.build();
  predict_lookup() = glue::make_method("wrapper", "EnsembleTreeSlicing.get_predict_func.wrapper",
                                       py::str(m.attr("__name__")),
                                       {arg("slicer"), arg("fidx"), arg("split_unique_list"),
                                        arg("value_table"), arg("right_inclusive"), arg("inputs")},
                                       predict_lookup_body);
  cls.attr("get_predict_func").attr("wrapper") = predict_lookup();
}

}  // namespace velto::frailscan
