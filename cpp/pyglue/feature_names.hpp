// Feature names against the data they name. Every module reads a matrix's columns by position, a
// DataFrame's too: a feature name is the display name of the column at its position. That is
// sound as long as a frame's own column labels do not say otherwise, so a name that is the label
// of another column of the frame is refused, as is a frame whose labels come in another order
// than those of the other frames of the same call. A name that is no label of the frame stays a
// display name. Only labels are read, never values: each check costs one pass over the columns.
//
// Names asked for by a query (`fnames`, `feature_name0`, `change_col`, ...) are found through one
// lookup, which says which argument held the name, the name, and the names there are.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace velto::glue {

namespace py = pybind11;

// Where the feature names in force come from: the caller (given, or fixed by an earlier fit), or
// the defaults ("X0", "X1", ... or "x0", "x1", ...) filled because no feature_names were given.
enum class Names { kGiven, kDefaults };

// The DataFrames among the data arguments of one call (name, value), checked in this order:
// - each against `names`, the feature names in force (None: not checked): a name at position i
//   that is not the label of column i but is the label of another column, or a label at position
//   j that is not the name of column j but is the name of another column (a repeated label at any
//   of its positions), is a ValueError naming the argument and showing the frame's columns and
//   `names` in their orders; with `given` kDefaults the message says that no feature_names were
//   given, which names are used instead, and to pass feature_names;
// - each against the first frame among them, both ways alike: a label of that frame at position i
//   that labels another column of this one, or the reverse, is a ValueError naming both arguments
//   and their orders.
// Arguments that are not DataFrames, and names that cannot be listed, pass (other checks
// report them). Frames with other labels (integer positions, names of their own) pass too.
void check_frame_names(std::initializer_list<std::pair<std::string, py::handle>> data,
                       py::handle names, Names given = Names::kGiven);

// A DataFrame that a call takes after a fit (named `data_name`) against `fitted`, the column labels
// of the frame the fit took (None when it took none): a label of the fitted frame at position i
// that labels another column of `data` is a ValueError, worded as check_frame_names words it, that
// names `data_name` and shows both orders. Arrays, and frames with labels of their own, pass.
void check_fitted_frame(py::handle data, const std::string& data_name, py::handle fitted);

// A list with each item's first position, for lookups in O(1): `positions` maps an item to its
// first position; `linear` is set when some item is not hashable, and lookups then walk the list.
struct IndexedList {
  IndexedList() = default;
  explicit IndexedList(py::list list);
  // The first position of an item equal to `value` (identity first, then ==), or -1.
  py::ssize_t find(py::handle value) const;

  py::list items;
  py::dict positions;
  bool linear = false;
};

// What an unknown name raises, the type its callers catch: ValueError for the searches' and the
// slices' names, IndexError for the noisy columns and the band width along one feature.
enum class UnknownName { kValueError, kIndexError };

// Finds the columns that names stand for: a name's position is its first entry in `names` (equal
// as `list.index` compares, identity first). Built once per call, O(len(names)); each lookup is
// then O(1).
class FeatureLookup {
 public:
  // `argument`: the caller's argument that holds the names looked up. `data` (named `data_name`),
  // when a DataFrame, is the frame whose columns are read: a name found at position i that labels
  // another column of it is refused as check_frame_names refuses it, and an unknown name that is
  // one of its labels gets a hint when `names` are the default names ("X0", "X1", ... or "x0",
  // "x1", ...).
  FeatureLookup(py::handle names, std::string argument, py::handle data = py::none(),
                std::string data_name = std::string(),
                UnknownName unknown = UnknownName::kValueError);

  // The column of `name`. An unknown name raises (`unknown`) "<argument>: 'name' is not in
  // feature_names ['X0', 'X1']", with the hint where it applies.
  py::ssize_t operator()(py::handle name) const;

 private:
  IndexedList names_;
  std::string argument_;
  bool frame_ = false;  // `data` is a DataFrame, whose labels are these:
  IndexedList labels_;
  std::string data_name_;
  UnknownName unknown_;
};

}  // namespace velto::glue
