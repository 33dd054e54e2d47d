// The node-table adapter of the tree leaf walk: reads a fitted tree's node arrays (a scikit-learn
// `Tree`, whose columns are attributes, or a DataFrame / mapping of columns whose labels are the
// node positions) and turns the kernel's leaf boxes into `SliceRule` / `LeafRule` records.
#pragma once

#include <pybind11/pybind11.h>

namespace velto::glue {

namespace py = pybind11;

// The columns the walk reads, by name: "feature", "threshold", "children_left", "children_right",
// "value", "n_node_samples". Each is read once, when the walk first needs it, so a missing column
// fails with the table's own lookup error at the first node that needs it.
class NodeTable {
 public:
  explicit NodeTable(py::handle table);
  // A table whose columns are given directly (arrays indexable by node position).
  NodeTable(py::object feature, py::object threshold, py::object left, py::object right,
            py::object value, py::object count);

  py::object column(const char* name);

 private:
  py::object table_;
  bool by_key_ = false;
  py::dict columns_;
};

// Every leaf record of the walk from `start` with the starting rule `rule`, in walk order:
// {"splits", "values"[, "counts"]}. A start at a leaf gives one record holding `rule` itself; every
// other record has its own two-level copy.
py::list walk_records(NodeTable& table, py::handle start, py::handle rule, bool with_counts);

// The same records as a lazy Python iterator: nothing is read until the first `next`.
py::object walk_iterator(py::handle table, py::handle start, py::handle rule, bool with_counts);

}  // namespace velto::glue
