// Builds ordinary Python classes whose method bodies are C++.
//
// A class is declared as a table (name, bases, docstring, methods with their parameter names and
// defaults) and created with `type(name, bases, namespace)`, so it is a plain Python class:
// metaclass `type`, instances with a `__dict__`, subclassable from Python. Each method is a
// `Method` object: a descriptor that binds `self` like a Python function, binds positional and
// keyword arguments against its parameter list (raising TypeError as Python does), and exposes
// `__name__`, `__qualname__`,
// `__module__`, `__doc__`, `__defaults__` and `__signature__`. Defaults are created once, here, and
// shared by every call. An instance method is all-or-nothing (`state_guard.hpp`): when its body
// raises, the attribute bindings of the object and of what velto's code reaches through it are
// put back as they were before that call.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velto::glue {

namespace py = pybind11;

// One parameter: its name and, when it has one, its default value.
struct Param {
  std::string name;
  py::object default_value;  // null handle: required parameter

  bool has_default() const { return static_cast<bool>(default_value); }
};

inline Param arg(std::string name) { return Param{std::move(name), py::object()}; }
template <typename T>
Param arg(std::string name, T&& default_value) {
  if constexpr (std::is_base_of_v<py::handle, std::decay_t<T>>) {
    return Param{std::move(name), py::reinterpret_borrow<py::object>(default_value)};
  } else {
    return Param{std::move(name), py::cast(std::forward<T>(default_value))};
  }
}
// `None` as a default.
inline Param arg_none(std::string name) { return Param{std::move(name), py::none()}; }

// One bound call: the arguments read by parameter name (`call["n_bins"]`), so that inserting a
// parameter never shifts what a body reads. There is no positional access: the values are kept
// in parameter order only for the binder. A name that is not a parameter of the method is a
// programming error and raises at the first call that reads it.
class Call {
 public:
  // `values` holds one bound value per parameter, in parameter order.
  Call(const std::vector<Param>& params, std::vector<py::object> values);

  py::object& operator[](std::string_view name);
  // Reading by position does not compile (a literal 0 would otherwise pass as a null text).
  py::object& operator[](int) = delete;
  py::object& operator[](std::size_t) = delete;
  // The instance an instance method was called on.
  py::object& self();
  // Whether the method has a parameter of that name (bodies shared by two signatures).
  bool has(std::string_view name) const;

 private:
  const std::vector<Param>* params_;
  std::vector<py::object> values_;
};

using Body = std::function<py::object(Call&)>;

// Stores the arguments `names` of an instance method's call on its `self`, each under its
// parameter name, in the order given (which is the order of the instance's `__dict__`). A body
// that converts an argument first assigns the converted value to `call[name]`.
void store_arguments(Call& call, const std::vector<std::string>& names);
// An `__init__` body that does only that.
Body store_arguments(std::vector<std::string> names);

// Creates a method object. `qualname` is "Class.method" (or the bare name for a free function).
// pickle stores it as a reference to `qualname` in its module, unless `reduce_value` is given: then
// `__reduce__` returns that value (for objects that are not themselves reachable by name).
py::object make_method(const std::string& name, const std::string& qualname,
                       const std::string& module_name, std::vector<Param> params, Body body,
                       py::object doc = py::none(), py::object reduce_value = py::object());

// One class declared as a table: methods and static methods, each with its parameter list and C++
// body, added in order; `build()` creates the class and binds it in the module.
class ClassBuilder {
 public:
  // `bases` is a tuple of classes (empty for `object`); `doc` None or a text.
  ClassBuilder(py::module_ module, std::string name, py::tuple bases, py::object doc);

  // An instance method: the first parameter is `self`, added here.
  ClassBuilder& method(const std::string& name, std::vector<Param> params, Body body);
  // A static method: no `self`.
  ClassBuilder& static_method(const std::string& name, std::vector<Param> params, Body body);
  // The attributes whose objects the class's bodies change in place (a tree that every fit
  // refits): a call that raises puts their attribute bindings back too (`state_guard.hpp`).
  ClassBuilder& refits(const std::vector<std::string>& names);

  const std::string& name() const { return name_; }

  // Creates the class with `type(name, bases, ns)` and binds it in the module under its name.
  py::object build();

 private:
  py::module_ module_;
  std::string name_;
  std::string module_name_;
  py::tuple bases_;
  py::dict ns_;
};

// The module whose set-up is running or whose method is running; each extension module sets it
// once at import. Library names are looked up through it at call time (`lib("np")`), so that a
// caller who replaces `module.np` is honoured.
void set_current_module(py::module_ module);
py::module_ current_module();
inline py::object lib(const char* name) { return current_module().attr(name); }

// `a <op> b` with Python semantics, returning the result object (numpy arrays stay arrays).
inline py::object compare(py::handle a, py::handle b, int op) {
  PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace velto::glue
