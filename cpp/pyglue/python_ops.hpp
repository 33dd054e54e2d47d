// Python's own semantics for the small operations the module layer performs on Python objects, so
// that the results (and the errors) are those a Python implementation would give. Every module
// takes these from here: a number read from an object, a truth value, equality, min / max, `+`,
// unpacking, a column of a matrix, a `with` statement.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velto::glue {

namespace py = pybind11;

// The value of a real number as C code reads it (PyFloat_AsDouble: Python and numpy numbers,
// objects with __float__ or __index__). Anything else raises Python's own TypeError (numpy >= 2.4
// also for arrays with ndim > 0), never a C++ cast error.
double to_double(py::handle obj);

// float(obj), as Python computes it: also numeric text ("1.5"). Python's own error for anything
// float() refuses; with `name`, a TypeError "<name> must be a number; got <repr>" instead.
double float_value(py::handle obj, const char* name = nullptr);

// bool(obj) (PyObject_IsTrue) with the Python error propagated.
bool truthy(py::handle obj);

// Python's hasattr(obj, name) and getattr(obj, name, fallback): only an AttributeError of the
// lookup means "no such attribute"; any other error (a property that raises) propagates, as in
// Python. pybind11's hasattr and three-argument getattr swallow every error instead.
bool has_attr(py::handle obj, const char* name);
py::object attr_or(py::handle obj, const char* name, py::handle fallback);

// Python's `item in container`: the container's __contains__, or a scan comparing as
// same_entry does; the error of either propagates.
bool contains(py::handle container, py::handle item);

// len(obj), or -1 for an object that has no length: len() raises TypeError (no __len__, a
// zero-dimensional array). Any other error of its __len__ propagates.
py::ssize_t length_if_sized(py::handle obj);

// Python's `==`, the one way the module layer tests equality of Python objects. `equal` reads
// `a == b` as `if a == b:` does (the comparison, then its truth value; an array's ambiguity raises
// numpy's ValueError). `same_entry` compares as `in` and `list.index` do: identity first, then
// `==` (a NaN object matches itself). `holds` reads any comparison (`Py_LT`, `Py_GE`, ...) as a
// truth value.
bool equal(py::handle a, py::handle b);
bool same_entry(py::handle a, py::handle b);
// `setting == text` for a setting compared with one of its documented texts: Python's `==`, except
// that a value compared element by element (an array, a Series) and pandas' NA (whose `==` gives
// NA) equal no text, so that the setting's own refusal names it rather than numpy's "truth value
// is ambiguous" or pandas' "boolean value of NA is ambiguous".
bool equals_text(py::handle setting, const char* text);
bool holds(py::handle a, int op, py::handle b);

// `with context:` around `body`, with the statement's exit semantics: `__exit__` sees the error
// `body` raises and may suppress it.
template <typename Body>
void with_context(py::object context, Body&& body) {
  py::object exit = context.attr("__exit__");
  context.attr("__enter__")();
  try {
    body();
  } catch (py::error_already_set& e) {
    py::object suppress = exit(e.type(), e.value(), e.trace());
    if (!truthy(suppress)) throw;
    return;
  }
  exit(py::none(), py::none(), py::none());
}

// Python's min(a, b) and max(a, b): the first argument unless the second is strictly better.
py::object py_min(py::handle a, py::handle b);
py::object py_max(py::handle a, py::handle b);

// `a + b` with the full operator protocol (text concatenation, numpy broadcasting, ...).
py::object concat(py::handle a, py::handle b);

// `a, b[, c] = obj` with Python's unpacking errors.
std::vector<py::object> unpack(py::handle obj, std::size_t n);

// True for an object whose type is exactly `str` (not a subclass, not numpy's str_).
bool is_exact_text(py::handle obj);

// The name of `obj`'s type, for messages.
std::string type_name(py::handle obj);

// `slice(None)`: every row.
py::object all_rows();

// `x[:, j]`: column `j` of a matrix, as its own indexing gives it.
py::object matrix_column_object(py::handle x, py::handle j);

// `x[:, [j]]`: column `j` kept as a one-column matrix.
py::object column_block(py::handle x, py::handle j);

}  // namespace velto::glue
