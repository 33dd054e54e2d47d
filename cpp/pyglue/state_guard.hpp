// All-or-nothing method calls: a call that raises leaves its object as it was.
//
// Before an instance method's body runs, `StateGuard` records the object's state: the instance
// `__dict__`, and what a body may change in place through it: the `__dict__` of the velto objects
// reachable from it (a front end's worker, the workers of a comparison's dictionaries), the
// content of the dictionaries and lists they hold, and the `__dict__` of the estimators they hold
// (a tree that a body refits in place). When the body raises, whatever the exception (Ctrl-C
// included), every recorded dictionary and list that changed gets its recorded content back: the
// same names bound to the same objects, in the same order. A successful call keeps what it did.
//
// Objects already recorded by an outer call on the same thread are not recorded again: the outer
// call's record covers a nested call (a method calling another method of its own object or of
// its worker), and the outer call's failure undoes both.
#pragma once

#include <pybind11/pybind11.h>

#include <unordered_set>
#include <vector>

namespace velto::glue {

namespace py = pybind11;

class StateGuard {
 public:
  // Records `self` unless an outer call on this thread already did.
  explicit StateGuard(py::handle self);
  ~StateGuard();
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;

  // Puts every recorded dictionary and list that changed back to its recorded content. Keeps
  // the Python error indicator as it found it; never throws.
  void restore() noexcept;

 private:
  struct Saved {
    py::object container;  // a dict or a list
    py::object content;    // its shallow copy at the start of the call
  };
  void record(py::handle obj, int depth);
  void record_container(py::handle container);
  void unmark() noexcept;

  std::vector<Saved> saved_;
  py::object marks_;                    // the thread's set of recorded objects (ids)
  std::vector<py::object> ids_;         // what this guard added to it
  std::unordered_set<PyObject*> seen_;  // containers and objects visited by this guard
};

// Whether `obj` is an instance of a class made by velto (or a Python subclass of one).
bool is_velto_object(py::handle obj);

}  // namespace velto::glue
