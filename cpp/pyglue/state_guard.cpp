#include "pyglue/state_guard.hpp"

#include <cstring>

namespace velto::glue {

namespace {

// Deep enough for a front end, its worker and the worker's own velto objects; a cycle ends at the
// first object seen twice.
constexpr int kMaxGuardDepth = 6;

// The table of objects velto's code owns, shared by every velto module (each links its own copy
// of this layer): an entry of the interpreter's dictionary, not a C++ static. It maps an object's
// id to a weak reference to it; the reference's callback removes the entry when the object goes.
constexpr const char* kOwnedKey = "velto.owned_objects";

PyObject* interpreter_dict() { return PyInterpreterState_GetDict(PyInterpreterState_Get()); }

// Borrowed; null when no object was marked yet (or the interpreter is going away).
PyObject* owned_table() {
  PyObject* state = interpreter_dict();
  if (state == nullptr) return nullptr;
  return PyDict_GetItemString(state, kOwnedKey);
}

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

// Whether `obj` is in the table of owned objects (`table` may be null).
bool is_owned(PyObject* table, py::handle obj) {
  if (table == nullptr || !has_instance_dict(obj)) return false;
  py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(obj.ptr()));
  if (!key) throw py::error_already_set();
  PyObject* ref = PyDict_GetItemWithError(table, key.ptr());  // borrowed
  if (ref == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return false;
  }
  // The id of an object that has gone may belong to a new one: the reference says.
  if (!PyWeakref_Check(ref)) return false;
  PyObject* referent = PyObject_CallNoArgs(ref);
  if (referent == nullptr) throw py::error_already_set();
  const bool same = referent == obj.ptr();
  Py_DECREF(referent);
  return same;
}

// The weak reference's callback: the object has gone, its entry goes too.
void forget_owned(py::handle key, py::handle ref) noexcept {
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyObject* table = owned_table();
  if (table != nullptr) {
    PyObject* entry = PyDict_GetItemWithError(table, key.ptr());
    if (entry == ref.ptr() && PyDict_DelItem(table, key.ptr()) != 0) PyErr_Clear();
    PyErr_Clear();
  }
  PyErr_Restore(type, value, trace);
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

void mark_owned(py::handle obj) {
  PyObject* state = interpreter_dict();
  if (state == nullptr) throw py::error_already_set();
  PyObject* table = PyDict_GetItemString(state, kOwnedKey);  // borrowed
  if (table == nullptr) {
    py::dict fresh;
    if (PyDict_SetItemString(state, kOwnedKey, fresh.ptr()) != 0) throw py::error_already_set();
    table = fresh.ptr();
  }
  py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(obj.ptr()));
  if (!key) throw py::error_already_set();
  py::cpp_function callback([key](py::handle ref) { forget_owned(key, ref); });
  PyObject* ref = PyWeakref_NewRef(obj.ptr(), callback.ptr());
  if (ref == nullptr) {
    // Not weakly referenceable: left unmarked, as the header says.
    PyErr_Clear();
    return;
  }
  py::object held = py::reinterpret_steal<py::object>(ref);
  if (PyDict_SetItem(table, key.ptr(), held.ptr()) != 0) throw py::error_already_set();
}

StateGuard::StateGuard(py::handle self) {
  PyObject* table = owned_table();
  if (table != nullptr) owned_ = py::reinterpret_borrow<py::object>(table);
  record(self, 0);
}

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
    py::handle v(value);
    if (is_velto_object(v)) {
      record(v, depth + 1);
    } else if (is_owned(owned_.ptr(), v)) {
      record_bindings(v);
    }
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
