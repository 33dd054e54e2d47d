#include "pyglue/state_guard.hpp"

#include <cstring>

namespace velto::glue {

namespace {

// Deep enough for a front end, its worker and the worker's own velto objects; a cycle ends at the
// first object seen twice.
constexpr int kMaxGuardDepth = 6;

bool has_instance_dict(py::handle obj) { return Py_TYPE(obj.ptr())->tp_dictoffset != 0; }

py::object instance_dict(py::handle obj) {
  PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
  if (dict == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(dict);
}

// A plain dict with the entries of `dict`, read through the mapping's own methods when it is a
// subclass (an `OrderedDict` keeps its order in its own list).
py::object bindings_of(py::handle dict) {
  if (PyDict_CheckExact(dict.ptr())) {
    PyObject* copy = PyDict_Copy(dict.ptr());
    if (copy == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(copy);
  }
  py::object items = py::reinterpret_borrow<py::object>(dict).attr("items")();
  return py::dict(py::list(items));
}

bool bindings_unchanged(PyObject* now, PyObject* then) {
  if (PyDict_Size(now) != PyDict_Size(then)) return false;
  Py_ssize_t i = 0;
  Py_ssize_t j = 0;
  PyObject *k1 = nullptr, *v1 = nullptr, *k2 = nullptr, *v2 = nullptr;
  while (PyDict_Next(now, &i, &k1, &v1)) {
    if (!PyDict_Next(then, &j, &k2, &v2)) return false;
    if (k1 != k2 || v1 != v2) return false;
  }
  return true;
}

// Puts `bindings` back into `dict`: through the C API for a plain dict, through the mapping's own
// `clear` and `update` for a subclass.
void rebind(PyObject* dict, PyObject* bindings) {
  if (PyDict_CheckExact(dict)) {
    if (bindings_unchanged(dict, bindings)) return;
    PyDict_Clear(dict);
    if (PyDict_Update(dict, bindings) != 0) PyErr_Clear();
    return;
  }
  PyObject* cleared = PyObject_CallMethod(dict, "clear", nullptr);
  if (cleared == nullptr) {
    PyErr_Clear();
    return;
  }
  Py_DECREF(cleared);
  PyObject* updated = PyObject_CallMethod(dict, "update", "O", bindings);
  if (updated == nullptr) {
    PyErr_Clear();
    return;
  }
  Py_DECREF(updated);
}

// The names a class of `obj`'s declares with `ClassBuilder::refits` (borrowed; null: none).
PyObject* refitted_names(py::handle obj) {
  PyObject* mro = Py_TYPE(obj.ptr())->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto* type = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    PyObject* names = PyDict_GetItemString(type->tp_dict, kRefitsAttribute);  // borrowed
    if (names != nullptr) return PyTuple_Check(names) ? names : nullptr;
  }
  return nullptr;
}

}  // namespace

bool is_velto_object(py::handle obj) {
  if (!has_instance_dict(obj)) return false;
  PyObject* mro = Py_TYPE(obj.ptr())->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto* type = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    PyObject* module = PyDict_GetItemString(type->tp_dict, "__module__");  // borrowed
    if (module == nullptr || !PyUnicode_Check(module)) continue;
    const char* name = PyUnicode_AsUTF8(module);
    if (name == nullptr) {
      PyErr_Clear();
      continue;
    }
    if (std::strncmp(name, "velto.", 6) == 0) return true;
  }
  return false;
}

StateGuard::StateGuard(py::handle self) { record(self, 0); }

bool StateGuard::record_bindings(py::handle obj) {
  if (!has_instance_dict(obj)) return false;
  if (!seen_.insert(obj.ptr()).second) return false;
  py::object dict = instance_dict(obj);
  py::object bindings = bindings_of(dict);
  saved_.push_back({py::reinterpret_borrow<py::object>(obj), std::move(dict), std::move(bindings)});
  return true;
}

void StateGuard::record(py::handle obj, int depth) {
  if (depth > kMaxGuardDepth || !record_bindings(obj)) return;
  // Look through the bindings as recorded: the values are not read, only told apart.
  py::object bindings = saved_.back().bindings;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(bindings.ptr(), &pos, &key, &value)) {
    if (is_velto_object(value)) record(value, depth + 1);
  }
  // What the class's bodies change in place, whoever built it: the bindings of its `__dict__`.
  PyObject* names = refitted_names(obj);
  if (names == nullptr) return;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) {
    PyObject* name = PyTuple_GET_ITEM(names, i);
    PyObject* held = PyDict_GetItemWithError(bindings.ptr(), name);  // borrowed
    if (held == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      continue;
    }
    if (!is_velto_object(held)) record_bindings(held);
  }
}

void StateGuard::restore() noexcept {
  if (saved_.empty()) return;
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    PyObject* owner = it->owner.ptr();
    PyObject* now = PyObject_GenericGetDict(owner, nullptr);
    if (now == nullptr) {
      PyErr_Clear();
      continue;
    }
    // A body that replaced the whole `__dict__` gets the recorded one back first.
    if (now != it->dict.ptr()) {
      Py_DECREF(now);
      if (PyObject_GenericSetDict(owner, it->dict.ptr(), nullptr) != 0) {
        PyErr_Clear();
        continue;
      }
      now = it->dict.inc_ref().ptr();
    }
    rebind(now, it->bindings.ptr());
    Py_DECREF(now);
  }
  PyErr_Restore(type, value, trace);
}

}  // namespace velto::glue
