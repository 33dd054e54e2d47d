#include "pyglue/class_builder.hpp"

#include "pyglue/state_guard.hpp"

#include <pybind11/detail/exception_translation.h>

#include <structmember.h>

#include <memory>
#include <sstream>
#include <stdexcept>

namespace velto::glue {

namespace {

struct MethodImpl {
  std::string name;
  std::string qualname;
  std::vector<Param> params;
  Body body;
  py::object reduce_value;      // null: pickled as a reference to `qualname`
  bool all_or_nothing = false;  // an instance method: a call that raises leaves `self` as it was
};

// The Python-visible method object. Its instance dict carries the introspection attributes; the
// weak-reference list lets `weakref.ref` and `weakref.WeakMethod` hold it, as they hold functions.
struct MethodObject {
  PyObject_HEAD
  PyObject* dict;
  PyObject* weakrefs;
  MethodImpl* impl;
};

// Method objects are made only by `make_method`. Should an empty one still be reached (through
// `object.__new__` tricks), every slot that needs a body says so instead of dereferencing null.
MethodImpl* impl_or_raise(PyObject* self) {
  auto* impl = reinterpret_cast<MethodObject*>(self)->impl;
  if (impl == nullptr) {
    PyErr_Format(PyExc_TypeError, "'%s' object has no body: methods are made by the module set-up",
                 Py_TYPE(self)->tp_name);
  }
  return impl;
}

std::string plural(std::size_t n, const char* word) {
  std::ostringstream out;
  out << n << ' ' << word << (n == 1 ? "" : "s");
  return out.str();
}

// Binds a call's arguments against the parameter list the way CPython binds a plain function
// with positional-or-keyword parameters, and with the same TypeError texts.
bool bind_arguments(const MethodImpl& impl, PyObject* args, PyObject* kwargs,
                    std::vector<py::object>& bound) {
  const std::size_t n_params = impl.params.size();
  const auto n_pos = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  bound.assign(n_params, py::object());
  const std::string fname = impl.qualname + "()";

  if (n_pos > n_params) {
    std::size_t n_required = 0;
    for (const auto& p : impl.params) n_required += p.has_default() ? 0 : 1;
    std::ostringstream msg;
    msg << fname << " takes ";
    if (n_required != n_params) msg << "from " << n_required << " to ";
    msg << plural(n_params, "positional argument") << " but " << n_pos
        << (n_pos == 1 ? " was" : " were") << " given";
    PyErr_SetString(PyExc_TypeError, msg.str().c_str());
    return false;
  }
  for (std::size_t i = 0; i < n_pos; ++i) {
    bound[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, i));
  }
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%s keywords must be strings", fname.c_str());
        return false;
      }
      const char* kname = PyUnicode_AsUTF8(key);
      if (kname == nullptr) return false;
      std::size_t i = 0;
      while (i < n_params && impl.params[i].name != kname) ++i;
      if (i == n_params) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%s'", fname.c_str(),
                     kname);
        return false;
      }
      if (bound[i]) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", fname.c_str(),
                     kname);
        return false;
      }
      bound[i] = py::reinterpret_borrow<py::object>(value);
    }
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < n_params; ++i) {
    if (bound[i]) continue;
    if (impl.params[i].has_default()) {
      bound[i] = impl.params[i].default_value;
    } else {
      missing.push_back(impl.params[i].name);
    }
  }
  if (!missing.empty()) {
    std::ostringstream msg;
    msg << fname << " missing " << plural(missing.size(), "required positional argument") << ": ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0)
        msg << (i + 1 == missing.size() ? (missing.size() > 2 ? ", and " : " and ") : ", ");
      msg << '\'' << missing[i] << '\'';
    }
    PyErr_SetString(PyExc_TypeError, msg.str().c_str());
    return false;
  }
  return true;
}

PyObject* method_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto* impl = impl_or_raise(self);
  if (impl == nullptr) return nullptr;
  try {
    std::vector<py::object> bound;
    if (!bind_arguments(*impl, args, kwargs, bound)) return nullptr;
    Call call(impl->params, std::move(bound));
    py::object result;
    if (impl->all_or_nothing) {
      StateGuard guard(call.self());
      try {
        result = impl->body(call);
      } catch (...) {
        guard.restore();
        throw;
      }
    } else {
      result = impl->body(call);
    }
    if (!result) return py::none().release().ptr();
    return result.release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (const py::cast_error& e) {
    // A Python value that has no C++ reading (an array where a number belongs) is a wrong type
    // from the caller's side, as float() reports it; pybind11 would call it a RuntimeError.
    PyErr_SetString(PyExc_TypeError, e.what());
    return nullptr;
  } catch (...) {
    // One place maps C++ exceptions to Python's own types (invalid_argument -> ValueError,
    // out_of_range -> IndexError, pybind11's builtin exceptions to theirs).
    py::detail::try_translate_exceptions();
    return nullptr;
  }
}

PyObject* method_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
  if (obj == nullptr || obj == Py_None) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, obj);
}

PyObject* method_repr(PyObject* self) {
  auto* impl = impl_or_raise(self);
  if (impl == nullptr) return nullptr;
  return PyUnicode_FromFormat("<function %s>", impl->qualname.c_str());
}

// Like a Python function, a method is copied and pickled as a reference to its qualified name in
// its module: copy and deepcopy give the object itself, pickle stores where to find it. A method
// made with a `reduce_value` (one of several equal objects, only one of them reachable by name)
// hands pickle that value instead.
PyObject* method_reduce(PyObject* self, PyObject* /*unused*/) {
  auto* impl = impl_or_raise(self);
  if (impl == nullptr) return nullptr;
  if (impl->reduce_value) return impl->reduce_value.inc_ref().ptr();
  return PyUnicode_FromString(impl->qualname.c_str());
}

#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
// Python 3.9 has no flag for it: a `__new__` that refuses does the same.
PyObject* method_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
  return nullptr;
}
#endif

void method_dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<MethodObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  if (obj->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  Py_CLEAR(obj->dict);
  if (obj->impl != nullptr) {
    py::gil_scoped_acquire gil;
    delete obj->impl;
    obj->impl = nullptr;
  }
  type->tp_free(self);
  Py_DECREF(type);
}

PyMemberDef method_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(MethodObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(MethodObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef method_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef method_methods[] = {
    {"__reduce__", method_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot method_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(method_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
    {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
    {Py_tp_members, method_members},
    {Py_tp_getset, method_getset},
    {Py_tp_methods, method_methods},
#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
    {Py_tp_new, reinterpret_cast<void*>(method_new)},
#endif
    {0, nullptr},
};

#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
constexpr unsigned long kMethodFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
#else
constexpr unsigned long kMethodFlags = Py_TPFLAGS_DEFAULT;
#endif

PyType_Spec method_spec = {
    "velto.method", sizeof(MethodObject), 0, kMethodFlags, method_slots,
};

PyTypeObject* method_type() {
  // Created once per extension module (each module links its own copy of this layer).
  static PyTypeObject* type = [] {
    PyObject* t = PyType_FromSpec(&method_spec);
    if (t == nullptr) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject*>(t);
  }();
  return type;
}

py::object make_signature(const std::vector<Param>& params) {
  py::module_ inspect = py::module_::import("inspect");
  py::object parameter = inspect.attr("Parameter");
  py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
  py::list items;
  for (const auto& p : params) {
    if (p.has_default()) {
      items.append(parameter(p.name, kind, py::arg("default") = p.default_value));
    } else {
      items.append(parameter(p.name, kind));
    }
  }
  return inspect.attr("Signature")(items);
}

py::module_& module_slot() {
  // Never destroyed: it must outlive interpreter shutdown.
  static auto* module = new py::module_();
  return *module;
}

}  // namespace

Call::Call(const std::vector<Param>& params, std::vector<py::object> values)
    : params_(&params), values_(std::move(values)) {
  if (values_.size() != params.size()) {
    throw std::logic_error("a call needs one value per parameter");
  }
}

py::object& Call::operator[](std::string_view name) {
  const auto& params = *params_;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].name == name) return values_[i];
  }
  throw std::logic_error("no parameter named '" + std::string(name) + "'");
}

py::object& Call::self() {
  if (values_.empty()) throw std::logic_error("self() in a method without parameters");
  return values_.front();
}

bool Call::has(std::string_view name) const {
  for (const auto& p : *params_) {
    if (p.name == name) return true;
  }
  return false;
}

void store_arguments(Call& call, const std::vector<std::string>& names) {
  py::object self = call.self();
  for (const std::string& name : names) self.attr(name.c_str()) = call[name];
}

Body store_arguments(std::vector<std::string> names) {
  return [names = std::move(names)](Call& call) -> py::object {
    store_arguments(call, names);
    return py::none();
  };
}

py::object make_method(const std::string& name, const std::string& qualname,
                       const std::string& module_name, std::vector<Param> params, Body body,
                       py::object doc, py::object reduce_value) {
  PyTypeObject* type = method_type();
  PyObject* raw = type->tp_alloc(type, 0);
  if (raw == nullptr) throw py::error_already_set();
  auto method = py::reinterpret_steal<py::object>(raw);
  auto* obj = reinterpret_cast<MethodObject*>(raw);
  obj->dict = nullptr;
  obj->weakrefs = nullptr;
  obj->impl = new MethodImpl{name, qualname, params, std::move(body), std::move(reduce_value)};

  py::list defaults;
  for (const auto& p : params) {
    if (p.has_default()) defaults.append(p.default_value);
  }
  method.attr("__name__") = name;
  method.attr("__qualname__") = qualname;
  method.attr("__module__") = module_name;
  method.attr("__doc__") = doc;
  method.attr("__defaults__") = defaults.empty() ? py::object(py::none()) : py::tuple(defaults);
  method.attr("__kwdefaults__") = py::none();
  method.attr("__signature__") = make_signature(params);
  return method;
}

ClassBuilder::ClassBuilder(py::module_ module, std::string name, py::tuple bases, py::object doc)
    : module_(std::move(module)),
      name_(std::move(name)),
      module_name_(py::str(module_.attr("__name__"))),
      bases_(std::move(bases)) {
  ns_["__module__"] = module_name_;
  ns_["__qualname__"] = name_;
  ns_["__doc__"] = doc;
}

ClassBuilder& ClassBuilder::method(const std::string& name, std::vector<Param> params, Body body) {
  params.insert(params.begin(), arg("self"));
  py::object method =
      make_method(name, name_ + "." + name, module_name_, std::move(params), std::move(body));
  reinterpret_cast<MethodObject*>(method.ptr())->impl->all_or_nothing = true;
  ns_[name.c_str()] = method;
  return *this;
}

ClassBuilder& ClassBuilder::static_method(const std::string& name, std::vector<Param> params,
                                          Body body) {
  py::object fn =
      make_method(name, name_ + "." + name, module_name_, std::move(params), std::move(body));
  ns_[name.c_str()] =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(fn);
  return *this;
}

ClassBuilder& ClassBuilder::refits(const std::vector<std::string>& names) {
  py::tuple held(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) held[i] = py::str(names[i]);
  ns_[kRefitsAttribute] = held;
  return *this;
}

py::object ClassBuilder::build() {
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(name_, bases_, ns_);
  module_.attr(name_.c_str()) = cls;
  return cls;
}

void set_current_module(py::module_ module) { module_slot() = std::move(module); }

py::module_ current_module() { return module_slot(); }

}  // namespace velto::glue
