/*
 * Resolves `from .<sibling> import <name>` at run time: the package is everything before the last
 * dot of the module's __name__, importlib.import_module resolves ".<sibling>" against it, and the
 * attribute is then read from the loaded module. For a module named "velto.a" and sibling "b", the
 * import is "velto.b".
 */
#include "pyglue/sibling_import.hpp"

#include <string>

#include "pyglue/python_ops.hpp"

namespace velto::glue {

py::object import_sibling(py::module_ m, const char* sibling, const char* name) {
  const std::string module_name = py::str(m.attr("__name__"));
  const auto dot = module_name.rfind('.');
  // A name with no dot gives no package to resolve against.
  if (dot == std::string::npos) {
    throw py::import_error(module_name + " must be imported from its package to find " + sibling +
                           "; it was loaded as a top-level module");
  }
  const std::string package = module_name.substr(0, dot);
  py::object module;
  try {
    module =
        py::module_::import("importlib").attr("import_module")(std::string(".") + sibling, package);
  } catch (py::error_already_set& e) {
    // Only ImportError is rewritten; any other error propagates unchanged.
    if (!e.matches(PyExc_ImportError)) throw;
    // Name the failing import in the message the interpreter shows for this module.
    throw py::import_error(module_name + " needs " + package + "." + sibling + ": " +
                           std::string(py::str(e.value())));
  }
  // has_attr propagates any lookup error other than AttributeError.
  if (!has_attr(module, name)) {
    throw py::import_error("cannot import name '" + std::string(name) + "' from '" +
                           std::string(py::str(module.attr("__name__"))) + "'");
  }
  return module.attr(name);
}

}  // namespace velto::glue
