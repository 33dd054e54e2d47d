#include "diagnoser/regions/facade.hpp"

#include "diagnoser/regions/slicer_setup.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/feature_names.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

std::string accepted_methods(const FrontEndTable& table) {
  std::string out;
  for (std::size_t i = 0; i < table.workers.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + table.workers[i].method + "'";
  }
  return out;
}

// Checked before anything is stored; the failed call leaves the front end as it was.
const WorkerEntry& worker_for(py::handle self, const FrontEndTable& table) {
  py::object method = self.attr("method");
  for (const WorkerEntry& w : table.workers) {
    if (equal(method, py::str(w.method))) return w;
  }
  const std::string got = py::repr(method);
  throw py::value_error("Unknown method " + got + "; expected one of " + accepted_methods(table) +
                        ".");
}

// The two steps every query starts with: resolve the features through the object's own
// `parse_params`, then refit the worker on all stored data. `output` is stored only on success.
struct Fitted {
  py::object diag;
  py::object output;
};

Fitted refit(Call& call, const char* query) {
  py::object self = call.self();
  py::object fnames = self.attr("parse_params")(call["feature_name0"], call["feature_name1"],
                                                call["feature_id0"], call["feature_id1"]);
  py::object diag = fitted_attr(self, "diag", query);
  // The features resolved are refused before the refit when they are not feature names (or label
  // other columns of the frame the searches read), in the name of the argument the first and the
  // second came from; a position always points at a feature name.
  py::object names = self.attr("feature_names");
  if (!names.is_none() && PyList_Check(fnames.ptr())) {
    const FeatureLookup first(names, "feature_name0", self.attr("test_x"), "test_x");
    const FeatureLookup second(names, "feature_name1", self.attr("test_x"), "test_x");
    const std::size_t n = py::len(fnames);
    if (n > 0) first(fnames[py::int_(0)]);
    if (n > 1) second(fnames[py::int_(1)]);
  }
  py::object output =
      diag.attr("fit")(self.attr("train_x"), self.attr("train_y"), self.attr("test_x"),
                       self.attr("test_y"), py::arg("fnames") = fnames);
  self.attr("output") = output;
  return {diag, output};
}

// `names[position]` for the argument `argument`: a position is an integer from -n to n - 1, as
// for a list, and anything else is refused in the argument's own name.
py::object feature_at(py::handle names, py::handle position, const char* argument) {
  PyObject* index = PyNumber_Index(position.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(argument) + " must be an integer position of a feature; got " +
                         type_name(position));
  }
  // Names are filled at the first fit; a position before it has nothing to point at.
  if (names.is_none()) {
    Py_DECREF(index);
    raise_not_fitted(std::string(argument) +
                     " is a position in feature_names, which is None until the first call "
                     "to 'fit' (or give the names to the constructor).");
  }
  const Py_ssize_t i = PyNumber_AsSsize_t(index, nullptr);
  Py_DECREF(index);
  if (PyErr_Occurred()) throw py::error_already_set();
  const auto n = static_cast<Py_ssize_t>(py::len(names));
  if (i < -n || i >= n) {
    throw py::index_error(std::string(argument) + "=" + std::to_string(i) +
                          " is out of range for " + std::to_string(n) +
                          (n == 1 ? " feature" : " features") + " (positions " +
                          std::to_string(-n) + " to " + std::to_string(n - 1) + ")");
  }
  return py::reinterpret_borrow<py::object>(names)[position];
}

std::vector<Param> query_params() {
  return {arg_none("feature_name0"), arg_none("feature_name1"), arg_none("feature_id0"),
          arg_none("feature_id1")};
}

}  // namespace

std::vector<WorkerKeyword> attribute_keywords(std::vector<std::string> names) {
  std::vector<WorkerKeyword> out;
  for (std::string& name : names) out.emplace_back(std::move(name), py::object());
  return out;
}

void add_facade_methods(ClassBuilder& cls, FrontEndTable table) {
  cls.method("fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y")},
             [table](Call& call) -> py::object {
               py::object self = call.self();
               const WorkerEntry& w = worker_for(self, table);
               // The data is checked before anything is stored: rows agree in number, and the
               // matrices are two-dimensional and numeric (kept as given). The default names
               // follow the checked matrix's width: a nested list has no shape of its own.
               // Labels, the shared width and names fixed by an earlier fit are checked too.
               const FitInputs in = checked_fit_inputs(self, call["train_x"], call["train_y"],
                                                       call["test_x"], call["test_y"]);
               const py::array& width_source = in.train;
               // The worker is built, and its settings refused in their own names, before
               // anything is stored: a bad setting fails here, not at the first query.
               finite_setting(self.attr("threshold_ratio"), "threshold_ratio");
               py::list names = feature_name_list(width_source, self.attr("feature_names"));
               py::dict kwargs;
               for (const auto& [name, fixed] : w.keywords) {
                 py::object value = fixed;
                 if (!value && name == "feature_names") value = names;
                 if (!value) value = self.attr(name.c_str());
                 kwargs[name.c_str()] = value;
               }
               py::object diag = lib(w.class_name.c_str())(**kwargs);
               check_search_settings(diag);
               store_arguments(call, {"train_x", "train_y", "test_x", "test_y"});
               self.attr("feature_names") = names;
               self.attr("diag") = diag;
               return py::none();
             });

  cls.method("parse_params",
             {arg("feature_name0"), arg("feature_name1"), arg("feature_id0"), arg("feature_id1")},
             [](Call& call) -> py::object {
               py::object self = call.self();
               py::object name0 = call["feature_name0"], name1 = call["feature_name1"];
               py::object id0 = call["feature_id0"], id1 = call["feature_id1"];
               py::list fnames;
               if (!name0.is_none()) {
                 fnames.append(name0);
               } else if (!id0.is_none()) {
                 fnames.append(feature_at(self.attr("feature_names"), id0, "feature_id0"));
               } else {
                 throw py::value_error("Please specify feature_name0 or feature_id0.");
               }
               if (!name1.is_none()) {
                 fnames.append(name1);
               } else if (!id1.is_none()) {
                 fnames.append(feature_at(self.attr("feature_names"), id1, "feature_id1"));
               }
               return std::move(fnames);
             });

  cls.method("diagnose", query_params(),
             [](Call& call) -> py::object { return refit(call, "diagnose").diag; });

  auto show = query_params();
  show.push_back(arg("figsize", py::make_tuple(6, 5)));
  show.push_back(arg("plot_response", false));
  cls.method("show", show, [](Call& call) -> py::object {
    Fitted f = refit(call, "show");
    f.diag.attr("global_visualize")(py::arg("figsize") = call["figsize"],
                                    py::arg("plot_response") = call["plot_response"]);
    if (is_exact_text(f.output)) {
      py::object notice = lib("widgets").attr("HTML")(
          py::arg("value") = py::str("<p class='notification info'>") + f.output + py::str("</p>"));
      lib("display")(notice);
    }
    return py::none();
  });

  const std::string record_method = table.record_method;
  cls.method("diagnose_plot", query_params(), [record_method](Call& call) -> py::object {
    return refit(call, "diagnose_plot").diag.attr(record_method.c_str())();
  });

  py::object type = table.type;
  cls.method("diagnose_result", query_params(), [type](Call& call) -> py::object {
    Fitted f = refit(call, "diagnose_result");
    py::dict params;
    params["feature0"] = call["feature_name0"];
    params["feature1"] = call["feature_name1"];
    py::dict record;
    record["key"] = "weakspot_result";
    record["params"] = params;
    if (type) record["type"] = type;
    record["score_name"] = f.diag.attr("score_name");
    record["threshold"] = f.diag.attr("threshold");
    record["data"] = f.output;
    return std::move(record);
  });
}

void check_record(py::handle record, const char* from_method) {
  if (!PyDict_Check(record.ptr())) {
    throw py::type_error(std::string("diagnose_result must be the dict that ") + from_method +
                         " returns; got " + std::string(py::repr(record)) + " (" +
                         type_name(record) + ")");
  }
}

void print_result(py::handle record, py::object head) {
  print_result(record, std::move(head), record["threshold"]);
}

void print_result(py::handle record, py::object head, py::handle threshold) {
  py::object builtins = py::module_::import("builtins");
  py::object line = head + builtins.attr("format")(threshold, "0.5f");
  builtins.attr("print")(line);
  py::object data = record["data"];
  if (is_exact_text(data)) {
    lib("display")(lib("widgets").attr("HTML")(py::arg("value") = ""));
  } else {
    lib("display")(data);
  }
}

}  // namespace velto::glue
