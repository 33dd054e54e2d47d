// All-or-nothing method calls: a call that raises leaves its object as it was.
//
// Bodies compute into locals and bind their results at the end, and replace a stored container
// by a new one rather than change it in place (save `RobustnessComp.diagnose_perf`, which swaps
// the per-model tables of `res_dict` as its last step). `StateGuard` is the second line of
// defence behind that rule. Before an instance method's body runs, it records the attribute
// bindings (the `__dict__` entries: names, the objects bound to them, their order) of what
// velto's own code may change through the call: the object, the velto objects bound in its
// attributes (a front end's worker) and theirs in turn, and the objects that their classes'
// bodies change in place, named by `ClassBuilder::refits` (the tree estimator each fit refits,
// the estimator copy each trial sets its parameters on). When the body raises, whatever the
// exception (Ctrl-C included), every recorded `__dict__` that changed gets its recorded bindings
// back. A successful call keeps what it did.
//
// Only bindings are recorded. The bound values are neither copied nor looked into, so the cost
// of a call does not depend on the data the object holds (rows held as lists are bound, not
// scanned), and nothing that the caller handed in or the user's code owns is rewritten: a model,
// a dictionary of models, a list of column names keep what their own code did to them during a
// failed call. Dicts are put back through their own methods when they are subclasses.
//
// Each call level records and restores on its own: a nested call (a model's `predict` calling
// back into the object) that fails and is caught leaves the object as it was before that nested
// call, and the outer call goes on from there. The guard belongs to one call, it is not a lock:
// one object used from two threads at once is not supported.
#pragma once

#include <pybind11/pybind11.h>

#include <unordered_set>
#include <vector>

namespace velto::glue {

namespace py = pybind11;

class StateGuard {
 public:
  // Records the bindings of `self` and of what velto's code reaches through it.
  explicit StateGuard(py::handle self);
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;

  // Puts every recorded `__dict__` that changed back to its recorded bindings. Keeps the Python
  // error indicator as it found it; never throws.
  void restore() noexcept;

 private:
  struct Saved {
    py::object owner;     // the object whose bindings these are
    py::object dict;      // its `__dict__` at the start of the call
    py::object bindings;  // a plain dict: that `__dict__`'s entries at the start of the call
  };
  void record(py::handle obj, int depth);
  bool record_bindings(py::handle obj);

  std::vector<Saved> saved_;
  std::unordered_set<PyObject*> seen_;  // objects recorded by this guard
};

// The class attribute holding the names that `ClassBuilder::refits` declares: a tuple of texts,
// inherited by subclasses.
inline constexpr const char* kRefitsAttribute = "__velto_refits__";

// Whether `obj` is an instance of a class made by velto (or a Python subclass of one).
bool is_velto_object(py::handle obj);

}  // namespace velto::glue
