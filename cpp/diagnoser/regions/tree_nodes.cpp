#include "diagnoser/regions/tree_nodes.hpp"

#include <pybind11/numpy.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernels/tree_walk.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

using DoubleArray = AlignedArray<double>;

DoubleArray table_column(NodeTable& table, const char* name, py::ssize_t size) {
  py::object np = lib("np");
  py::array a = np.attr("asarray")(table.column(name), py::arg("dtype") = np.attr("float64"));
  if (a.ndim() != 1) {
    throw py::value_error(std::string("node table column '") + name +
                          "' must be one-dimensional, got " + std::to_string(a.ndim()) +
                          " dimensions");
  }
  if (size >= 0 && a.shape(0) != size) {
    throw py::value_error(std::string("node table column '") + name + "' has " +
                          std::to_string(a.shape(0)) + " entries, 'feature' has " +
                          std::to_string(size));
  }
  return aligned_array<double>(a);
}

// Per-node entries of a value or count column: the first element of each entry flattened.
class EntryReader {
 public:
  EntryReader(py::object column) {
    py::object np = lib("np");
    py::array a = np.attr("asarray")(column);
    object_ = a.dtype().kind() == 'O';
    if (!object_ && a.ndim() > 1) {
      a = matrix_column_object(a.attr("reshape")(a.shape(0), -1), py::int_(0));
    }
    array_ = a;
  }

  py::object operator[](std::int64_t node) const {
    py::object entry = array_[py::int_(node)];
    if (!object_) return entry;
    return lib("np").attr("ravel")(entry)[py::int_(0)];
  }

 private:
  py::object array_;
  bool object_ = false;
};

// "f<k>" exactly as "%d" writes k, or nothing.
bool canonical_feature_key(py::handle key, std::int64_t& number) {
  if (!py::isinstance<py::str>(key)) return false;
  const std::string s = py::cast<std::string>(key);
  if (s.size() < 2 || s[0] != 'f') return false;
  try {
    std::size_t used = 0;
    const long long k = std::stoll(s.substr(1), &used);
    if (used != s.size() - 1 || "f" + std::to_string(k) != s) return false;
    number = k;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A bound of a side the walk opened: a split's threshold or an open end.
py::object bound_object(const BoxSide& side, bool upper, const double* threshold) {
  const std::int64_t source = upper ? side.ub_source : side.lb_source;
  if (source >= 0) return py::float_(threshold[source]);
  return py::float_(upper ? INFINITY : -INFINITY);
}

}  // namespace

NodeTable::NodeTable(py::handle table)
    : table_(py::reinterpret_borrow<py::object>(table)), by_key_(has_attr(table, "__getitem__")) {}

NodeTable::NodeTable(py::object feature, py::object threshold, py::object left, py::object right,
                     py::object value, py::object count) {
  columns_["feature"] = feature;
  columns_["threshold"] = threshold;
  columns_["children_left"] = left;
  columns_["children_right"] = right;
  columns_["value"] = value;
  columns_["n_node_samples"] = count;
}

py::object NodeTable::column(const char* name) {
  if (columns_.contains(name)) return columns_[name];
  py::object col = by_key_ ? py::object(table_[py::str(name)]) : py::object(table_.attr(name));
  columns_[name] = col;
  return col;
}

namespace {

// The node arrays the walk reads, kept alive while it runs.
struct WalkNodes {
  DoubleArray feature, threshold, left, right;
  NodeArrays nodes;
  std::int64_t start = 0;
  bool starts_at_leaf = false;
};

WalkNodes read_nodes(NodeTable& table, py::handle start) {
  WalkNodes w;
  w.feature = table_column(table, "feature", -1);
  const py::ssize_t size = w.feature.shape(0);
  w.threshold = table_column(table, "threshold", size);
  w.start = py::cast<std::int64_t>(py::reinterpret_steal<py::object>([&] {
    PyObject* i = PyNumber_Index(start.ptr());
    if (i == nullptr) throw py::error_already_set();
    return i;
  }()));
  if (w.start < 0 || w.start >= size) {
    throw py::index_error("node " + std::to_string(w.start) + " is not a node of a table of " +
                          std::to_string(size) + " nodes");
  }
  w.nodes.feature = w.feature.data();
  w.nodes.threshold = w.threshold.data();
  w.nodes.size = static_cast<std::size_t>(size);
  w.starts_at_leaf = w.feature.data()[w.start] == -2.0;
  if (!w.starts_at_leaf) {
    w.left = table_column(table, "children_left", size);
    w.right = table_column(table, "children_right", size);
    w.nodes.left = w.left.data();
    w.nodes.right = w.right.data();
  }
  return w;
}

// The entries of the starting rule: each a box side the walk narrows, with its key object and its
// bounds record. A key written as a split of the table would write it ("f<k>") is updated by
// splits on feature k.
struct GivenRule {
  std::vector<BoxSide> sides;
  std::vector<py::object> keys;
  std::vector<py::object> bounds;
};

GivenRule given_rule(py::handle rule) {
  GivenRule g;
  std::int64_t other_key = LLONG_MIN;
  for (auto item : py::dict(py::module_::import("builtins").attr("dict")(rule))) {
    BoxSide side;
    if (!canonical_feature_key(item.first, side.key)) side.key = other_key++;
    py::object b = py::reinterpret_borrow<py::object>(item.second);
    side.lb = float_value(b[py::str("lb")]);
    side.ub = float_value(b[py::str("ub")]);
    side.lb_source = kBoundGiven;
    side.ub_source = kBoundGiven;
    g.sides.push_back(side);
    g.keys.push_back(py::reinterpret_borrow<py::object>(item.first));
    g.bounds.push_back(b);
  }
  return g;
}

// The "splits" record of one leaf's box: the given entries first updated by the walk's splits
// (copies that keep their entry order), then the features the walk added, as "f<k>".
py::dict leaf_splits(const LeafBox& leaf, const GivenRule& given, const double* threshold) {
  py::dict d;
  for (const BoxSide& side : leaf.sides) {
    std::size_t g = 0;
    while (g < given.sides.size() && given.sides[g].key != side.key) ++g;
    if (g < given.sides.size()) {
      py::dict b = py::module_::import("builtins").attr("dict")(given.bounds[g]);
      if (side.lb_source >= 0) b["lb"] = py::float_(threshold[side.lb_source]);
      if (side.ub_source >= 0) b["ub"] = py::float_(threshold[side.ub_source]);
      d[given.keys[g]] = b;
      continue;
    }
    py::dict b;
    if (side.ub_first) {
      b["ub"] = bound_object(side, true, threshold);
      b["lb"] = bound_object(side, false, threshold);
    } else {
      b["lb"] = bound_object(side, false, threshold);
      b["ub"] = bound_object(side, true, threshold);
    }
    d[py::str("f" + std::to_string(side.key))] = b;
  }
  return d;
}

}  // namespace

py::list walk_records(NodeTable& table, py::handle start, py::handle rule, bool with_counts) {
  const WalkNodes w = read_nodes(table, start);
  const GivenRule given = w.starts_at_leaf ? GivenRule{} : given_rule(rule);

  std::vector<LeafBox> leaves;
  {
    py::gil_scoped_release release;
    leaves = walk_leaves(w.nodes, w.start, given.sides);
  }

  py::list records;
  if (leaves.empty()) return records;
  EntryReader values(table.column("value"));
  std::unique_ptr<EntryReader> counts;
  for (const LeafBox& leaf : leaves) {
    py::dict record;
    // A walk that starts at a leaf returns the starting rule itself.
    record["splits"] = w.starts_at_leaf ? py::reinterpret_borrow<py::object>(rule)
                                        : py::object(leaf_splits(leaf, given, w.threshold.data()));
    record["values"] = values[leaf.node];
    if (with_counts) {
      if (!counts) counts = std::make_unique<EntryReader>(table.column("n_node_samples"));
      py::object c = (*counts)[leaf.node];
      record["counts"] = PyIndex_Check(c.ptr()) ? py::object(py::int_(c)) : c;
    }
    records.append(record);
  }
  return records;
}

py::object walk_iterator(py::handle table, py::handle start, py::handle rule, bool with_counts) {
  // map() defers the walk to the first `next`; chain flattens the one list it produces. The
  // arguments travel through the iterables, so the garbage collector sees every reference.
  py::cpp_function walk([](py::object t, py::object s, py::object r, bool counts) {
    NodeTable nodes(t);
    return walk_records(nodes, s, r, counts);
  });
  py::module_ builtins = py::module_::import("builtins");
  py::object lazy = builtins.attr("map")(walk, py::make_tuple(table), py::make_tuple(start),
                                         py::make_tuple(rule), py::make_tuple(with_counts));
  return py::module_::import("itertools").attr("chain").attr("from_iterable")(lazy);
}

}  // namespace velto::glue
