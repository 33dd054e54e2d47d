#include "pyglue/feature_names.hpp"

#include <pybind11/numpy.h>

#include <string>
#include <utility>

#include "pyglue/entry_checks.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

// Items shown in a message; a longer list ends with "..." and its length.
constexpr py::ssize_t kShown = 20;

// list(obj), a numpy array's items as Python objects (as messages show them); an empty handle
// when obj cannot be listed (not iterable), which other checks report.
py::object listed(py::handle obj) {
  if (obj.is_none()) return py::object();
  if (py::isinstance<py::array>(obj)) {
    if (py::reinterpret_borrow<py::array>(obj).ndim() != 1) return py::object();
    return obj.attr("tolist")();
  }
  PyObject* items = PySequence_List(obj.ptr());
  if (items == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(items);
}

// Raises `type` with `message` as a Python error, which callers catch as any error of Python
// code (py::error_already_set).
[[noreturn]] void raise_error(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// repr(value), a numpy scalar's as that of its Python value ('a' for numpy's str_('a')).
std::string text_of(py::handle value) {
  const py::object generic = py::module_::import("numpy").attr("generic");
  if (py::isinstance(value, generic)) return py::repr(value.attr("item")());
  return py::repr(value);
}

// "['a', 'b']", the first kShown items of a longer list followed by "...] (N in all)".
std::string listing(const py::list& items) {
  const auto n = static_cast<py::ssize_t>(py::len(items));
  std::string out = "[";
  for (py::ssize_t i = 0; i < n && i < kShown; ++i) {
    out += (i ? ", " : "") + text_of(items[static_cast<std::size_t>(i)]);
  }
  if (n > kShown) return out + ", ...] (" + std::to_string(n) + " in all)";
  return out + "]";
}

// The column labels of a DataFrame.
IndexedList frame_labels(py::handle frame) {
  return IndexedList(frame.attr("columns").attr("tolist")());
}

// The first column other than `at` labelled `name`, or -1: column `at` is labelled `name` itself
// (repeated labels included), or no column is.
py::ssize_t other_column(const IndexedList& labels, py::handle name, py::ssize_t at) {
  if (at < static_cast<py::ssize_t>(py::len(labels.items)) &&
      same_entry(labels.items[static_cast<std::size_t>(at)], name)) {
    return -1;
  }
  return labels.find(name);
}

// The prefix of default names ('X' for "X0", "X1", ..., 'x' for "x0", ...), or 0 when `names`
// are not the default names of their count.
char default_prefix(const py::list& names) {
  for (const char prefix : {'X', 'x'}) {
    bool all = py::len(names) > 0;
    for (std::size_t i = 0; all && i < py::len(names); ++i) {
      py::handle name = names[i];
      all = PyUnicode_Check(name.ptr()) &&
            py::str(name).cast<std::string>() == prefix + std::to_string(i);
    }
    if (all) return prefix;
  }
  return 0;
}

// A name (or a label of `source`, a frame when `source_is_frame`) at position `at` that labels
// column `column` of `data_name`.
[[noreturn]] void refuse_order(const std::string& data_name, const py::list& labels,
                               const std::string& source, bool source_is_frame,
                               const py::list& names, py::handle name, py::ssize_t at,
                               py::ssize_t column) {
  const std::string listed_source = source_is_frame ? "columns of " + source : source;
  raise_error(PyExc_ValueError,
              "the columns of " + data_name + " come in another order than " +
                  (source_is_frame ? "those of " + source : source) + ": " + text_of(name) +
                  " is " + (source_is_frame ? "column " : "name ") + std::to_string(at) + " of " +
                  source + " but column " + std::to_string(column) + " of " + data_name + " (" +
                  listed_source + ": " + listing(names) + "; columns of " + data_name + ": " +
                  listing(labels) +
                  "); columns are read by position, so the two orders must agree");
}

// The same refusal when no feature_names were given and `names` are the defaults filled in
// their place: the caller never named anything, so the message says where the names came from
// and how to name the columns by their labels.
[[noreturn]] void refuse_default_order(const std::string& data_name, const py::list& labels,
                                       const py::list& names, py::handle name, py::ssize_t at,
                                       py::ssize_t column) {
  const char prefix = default_prefix(names);
  const std::string p(1, prefix != 0 ? prefix : 'X');
  std::string message = "feature_names were not given, so the names are " + p + "0, " + p +
                        "1, ..., and the columns of " + data_name + " are labelled otherwise: ";
  message += text_of(name) + " is name " + std::to_string(at) + " but labels column " +
             std::to_string(column) + " of " + data_name;
  message += " (names: " + listing(names) + "; columns of " + data_name + ": " + listing(labels) +
             "); columns are read by position: pass feature_names to use the column labels of " +
             data_name;
  raise_error(PyExc_ValueError, message);
}

// Each of `names` against the labels of the frame `data_name`, both ways: a name that labels
// another column, and a label that is the name of another column (a repeated label among them:
// each position of it counts). `defaults`: names filled in place of feature_names not given.
void check_order(const IndexedList& labels, const std::string& data_name, const IndexedList& names,
                 const std::string& source, bool source_is_frame, bool defaults) {
  const auto refuse = [&](py::handle name, py::ssize_t at, py::ssize_t column) {
    if (defaults) refuse_default_order(data_name, labels.items, names.items, name, at, column);
    refuse_order(data_name, labels.items, source, source_is_frame, names.items, name, at, column);
  };
  const auto n = static_cast<py::ssize_t>(py::len(names.items));
  for (py::ssize_t i = 0; i < n; ++i) {
    py::handle name = names.items[static_cast<std::size_t>(i)];
    const py::ssize_t column = other_column(labels, name, i);
    if (column >= 0) refuse(name, i, column);
  }
  const auto columns = static_cast<py::ssize_t>(py::len(labels.items));
  for (py::ssize_t j = 0; j < columns; ++j) {
    py::handle label = labels.items[static_cast<std::size_t>(j)];
    const py::ssize_t at = other_column(names, label, j);
    if (at >= 0) refuse(label, at, j);
  }
}

}  // namespace

IndexedList::IndexedList(py::list list) : items(std::move(list)) {
  const auto n = static_cast<py::ssize_t>(py::len(items));
  for (py::ssize_t i = 0; i < n && !linear; ++i) {
    py::int_ position(i);
    PyObject* kept = PyDict_SetDefault(positions.ptr(), items[static_cast<std::size_t>(i)].ptr(),
                                       position.ptr());
    if (kept != nullptr) continue;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();  // an unhashable item
    linear = true;
  }
}

py::ssize_t IndexedList::find(py::handle value) const {
  if (!linear) {
    PyObject* position = PyDict_GetItemWithError(positions.ptr(), value.ptr());
    if (position != nullptr) return PyLong_AsSsize_t(position);
    if (!PyErr_Occurred()) return -1;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();  // an unhashable value may still equal an item
  }
  const auto n = static_cast<py::ssize_t>(py::len(items));
  for (py::ssize_t i = 0; i < n; ++i) {
    if (same_entry(items[static_cast<std::size_t>(i)], value)) return i;
  }
  return -1;
}

void check_frame_names(std::initializer_list<std::pair<std::string, py::handle>> data,
                       py::handle names, Names given) {
  const py::object name_list = listed(names);
  IndexedList indexed_names;
  if (name_list) indexed_names = IndexedList(py::reinterpret_borrow<py::list>(name_list));
  const std::pair<std::string, py::handle>* first = nullptr;
  IndexedList first_labels;
  for (const auto& entry : data) {
    if (!is_data_frame(entry.second)) continue;
    IndexedList labels = frame_labels(entry.second);
    if (name_list) {
      check_order(labels, entry.first, indexed_names, "feature_names", false,
                  given == Names::kDefaults);
    }
    if (first == nullptr) {
      first = &entry;
      first_labels = std::move(labels);
    } else {
      check_order(labels, entry.first, first_labels, first->first, true, false);
    }
  }
}

void check_fitted_frame(py::handle data, const std::string& data_name, py::handle fitted) {
  if (!is_data_frame(data)) return;
  const py::object labels = listed(fitted);
  if (!labels) return;
  check_order(frame_labels(data), data_name, IndexedList(py::reinterpret_borrow<py::list>(labels)),
              "the frame given to fit", true, false);
}

FeatureLookup::FeatureLookup(py::handle names, std::string argument, py::handle data,
                             std::string data_name, UnknownName unknown)
    : argument_(std::move(argument)), data_name_(std::move(data_name)), unknown_(unknown) {
  const py::object name_list = listed(names);
  names_ = IndexedList(name_list ? py::reinterpret_borrow<py::list>(name_list) : py::list());
  frame_ = is_data_frame(data);
  if (frame_) labels_ = frame_labels(data);
}

py::ssize_t FeatureLookup::operator()(py::handle name) const {
  const py::ssize_t position = names_.find(name);
  if (position >= 0) {
    const py::ssize_t column = frame_ ? other_column(labels_, name, position) : -1;
    if (column >= 0) {
      refuse_order(data_name_, labels_.items, "feature_names", false, names_.items, name, position,
                   column);
    }
    return position;
  }
  std::string message =
      argument_ + ": " + text_of(name) + " is not in feature_names " + listing(names_.items);
  // A label of the frame asked for by name while the names are the defaults: the user most
  // likely meant the frame's own labels.
  const char prefix = frame_ && labels_.find(name) >= 0 ? default_prefix(names_.items) : 0;
  if (prefix != 0) {
    const std::string p(1, prefix);
    message += "; feature_names were not given, so the names are " + p + "0, " + p +
               "1, ...: pass feature_names to use the column labels of " + data_name_;
  }
  raise_error(unknown_ == UnknownName::kIndexError ? PyExc_IndexError : PyExc_ValueError, message);
}

}  // namespace velto::glue
