#include "pyglue/state_guard.hpp"

#include <cstring>
#include <stdexcept>

namespace velto::glue {

namespace {

// Deep enough for a comparison's dictionary of workers, a worker's result dictionaries and the
// records inside them; a cycle ends at the first object seen twice.
constexpr int kMaxDepth = 6;

// The thread's set of objects recorded by running calls, shared by every velto module (each
// links its own copy of this layer): a per-thread dictionary entry, not a C++ static.
constexpr const char* kMarksKey = "velto.recorded_objects";

py::object thread_marks() {
  PyObject* state = PyThreadState_GetDict();
  if (state == nullptr) throw std::runtime_error("no thread state to record a call in");
  PyObject* marks = PyDict_GetItemString(state, kMarksKey);  // borrowed
  if (marks == nullptr) {
    py::set fresh;
    if (PyDict_SetItemString(state, kMarksKey, fresh.ptr()) != 0) throw py::error_already_set();
    return std::move(fresh);
  }
  return py::reinterpret_borrow<py::object>(marks);
}

bool has_instance_dict(py::handle obj) { return Py_TYPE(obj.ptr())->tp_dictoffset != 0; }

// An estimator: an object with a `__dict__` whose class has `fit` and `get_params`. A body may
// refit one that the object holds (a tree estimator handed to the constructor).
bool is_estimator(py::handle obj) {
  if (!has_instance_dict(obj)) return false;
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()));
  return PyObject_HasAttrString(type, "fit") == 1 &&
         PyObject_HasAttrString(type, "get_params") == 1;
}

py::object instance_dict(py::handle obj) {
  PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
  if (dict == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(dict);
}

bool dict_unchanged(PyObject* now, PyObject* then) {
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

bool list_unchanged(PyObject* now, PyObject* then) {
  const Py_ssize_t n = PyList_GET_SIZE(now);
  if (n != PyList_GET_SIZE(then)) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyList_GET_ITEM(now, i) != PyList_GET_ITEM(then, i)) return false;
  }
  return true;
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

StateGuard::StateGuard(py::handle self) : marks_(thread_marks()) {
  try {
    record(self, 0);
  } catch (...) {
    unmark();
    throw;
  }
}

StateGuard::~StateGuard() { unmark(); }

void StateGuard::unmark() noexcept {
  if (ids_.empty()) return;
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  for (const py::object& id : ids_) {
    if (PySet_Discard(marks_.ptr(), id.ptr()) < 0) PyErr_Clear();
  }
  ids_.clear();
  PyErr_Restore(type, value, trace);
}

void StateGuard::record_container(py::handle container) {
  PyObject* copy = PyDict_Check(container.ptr())
                       ? PyDict_Copy(container.ptr())
                       : PyList_GetSlice(container.ptr(), 0, PY_SSIZE_T_MAX);
  if (copy == nullptr) throw py::error_already_set();
  saved_.push_back(
      {py::reinterpret_borrow<py::object>(container), py::reinterpret_steal<py::object>(copy)});
}

void StateGuard::record(py::handle obj, int depth) {
  if (depth > kMaxDepth) return;
  PyObject* p = obj.ptr();
  const bool is_dict = PyDict_Check(p);
  const bool is_list = PyList_Check(p);
  const bool ours = !is_dict && !is_list && is_velto_object(obj);
  if (!is_dict && !is_list && !ours) return;
  if (!seen_.insert(p).second) return;

  if (ours) {
    py::object id = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(p));
    if (!id) throw py::error_already_set();
    const int marked = PySet_Contains(marks_.ptr(), id.ptr());
    if (marked < 0) throw py::error_already_set();
    if (marked == 1) return;  // an outer call on this thread recorded it
    if (PySet_Add(marks_.ptr(), id.ptr()) < 0) throw py::error_already_set();
    ids_.push_back(id);
    py::object dict = instance_dict(obj);
    record_container(dict);
    // The values as they are now (the copy just taken): estimators are recorded one level deep,
    // containers and velto objects all the way down.
    for (auto item : py::reinterpret_borrow<py::dict>(saved_.back().content)) {
      if (is_estimator(item.second) && !is_velto_object(item.second)) {
        if (!seen_.insert(item.second.ptr()).second) continue;
        record_container(instance_dict(item.second));
      } else {
        record(item.second, depth + 1);
      }
    }
    return;
  }
  record_container(obj);
  py::handle content = saved_.back().content;
  if (is_dict) {
    for (auto item : py::reinterpret_borrow<py::dict>(content)) record(item.second, depth + 1);
    return;
  }
  // A list of numbers or rows (data handed in as lists) is recorded as a list; only the
  // dictionaries and velto objects in it are looked into.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(content.ptr()); ++i) {
    py::handle element = PyList_GET_ITEM(content.ptr(), i);
    if (PyDict_Check(element.ptr()) || is_velto_object(element)) record(element, depth + 1);
  }
}

void StateGuard::restore() noexcept {
  if (saved_.empty()) return;
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    PyObject* now = it->container.ptr();
    PyObject* then = it->content.ptr();
    if (PyDict_Check(now)) {
      if (dict_unchanged(now, then)) continue;
      PyDict_Clear(now);
      if (PyDict_Update(now, then) != 0) PyErr_Clear();
    } else {
      if (list_unchanged(now, then)) continue;
      if (PyList_SetSlice(now, 0, PY_SSIZE_T_MAX, then) != 0) PyErr_Clear();
    }
  }
  PyErr_Restore(type, value, trace);
}

}  // namespace velto::glue
