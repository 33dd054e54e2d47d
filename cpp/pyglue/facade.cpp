/*
 * Adds the Python-facing methods of a front-end class, each a lambda over `Args` whose first item
 * is the instance. `fit` picks a worker from the table by the instance's `method`, stores the four
 * data sets and feature names, and builds the worker from attributes of the instance. Every query
 * resolves its features with `parse_params`, then refits the stored worker on all stored data
 * through `refit`, so `fit` must run before any query.
 */
#include "facade.hpp"

#include "slicer_setup.hpp"

namespace velto::glue {

namespace {

// Only an exact `str` counts as text; an instance of a subclass of `str` does not.
bool is_exact_text(py::handle obj) { return Py_IS_TYPE(obj.ptr(), &PyUnicode_Type); }

// Gives the text `'a', 'b'` for a table whose workers' methods are `a` and `b`, as the error
// message lists them.
std::string accepted_methods(const FrontEndTable& table) {
  std::string out;
  for (std::size_t i = 0; i < table.workers.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + table.workers[i].method + "'";
  }
  return out;
}

// Checked before anything is stored: a front end never keeps data, names or a worker of an
// earlier `fit` next to a method it cannot run.
const WorkerEntry& worker_for(py::handle self, const FrontEndTable& table) {
  py::object method = self.attr("method");
  for (const WorkerEntry& w : table.workers) {
    // A negative result means the comparison itself raised, and that Python error is passed on.
    const int eq = PyObject_RichCompareBool(method.ptr(), py::str(w.method).ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq == 1) return w;
  }
  // Removing `diag` before raising leaves no earlier worker that a later query could refit.
  if (py::hasattr(self, "diag")) py::delattr(self, "diag");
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

// `a[1]` to `a[4]` are the four query arguments. `diag` is the worker stored by `fit`.
Fitted refit(Args& a) {
  py::object self = a[0];
  py::object fnames = self.attr("parse_params")(a[1], a[2], a[3], a[4]);
  py::object diag = self.attr("diag");
  py::object output = diag.attr("fit")(self.attr("train_x"), self.attr("train_y"),
                                       self.attr("test_x"), self.attr("test_y"),
                                       py::arg("fnames") = fnames);
  // Assigned only after the worker's `fit` returns, so an exception leaves the earlier `output` in
  // place.
  self.attr("output") = output;
  return {diag, output};
}

std::vector<Param> query_params() {
  return {arg_none("feature_name0"), arg_none("feature_name1"), arg_none("feature_id0"),
          arg_none("feature_id1")};
}

}  // namespace

// Stores the i-th argument after the instance under `names[i]`.
Body store_arguments(std::vector<std::string> names) {
  return [names](Args& a) -> py::object {
    for (std::size_t i = 0; i < names.size(); ++i) a[0].attr(names[i].c_str()) = a[i + 1];
    return py::none();
  };
}

void add_facade_methods(ClassBuilder& cls, FrontEndTable table) {
  cls.method("fit", {arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y")},
             [table](Args& a) -> py::object {
               py::object self = a[0];
               // Resolved before any assignment, so an unknown method leaves the stored data
               // untouched.
               const WorkerEntry& w = worker_for(self, table);
               self.attr("train_x") = a[1];
               self.attr("train_y") = a[2];
               self.attr("test_x") = a[3];
               self.attr("test_y") = a[4];
               self.attr("feature_names") = feature_name_list(a[1], self.attr("feature_names"));
               py::dict kwargs;
               // Each keyword is read from the instance after the assignments above, so it sees
               // the newly stored values.
               for (const std::string& k : w.keywords) kwargs[k.c_str()] = self.attr(k.c_str());
               self.attr("diag") = lib(w.class_name.c_str())(**kwargs);
               return py::none();
             });

  cls.method("parse_params",
             {arg("feature_name0"), arg("feature_name1"), arg("feature_id0"), arg("feature_id1")},
             [](Args& a) -> py::object {
               py::list fnames;
               if (!a[1].is_none()) {
                 fnames.append(a[1]);
               } else if (!a[3].is_none()) {
                 fnames.append(a[0].attr("feature_names")[a[3]]);
               } else {
                 throw py::value_error("Please specify feature_name0 or feature_id0.");
               }
               if (!a[2].is_none()) {
                 fnames.append(a[2]);
               } else if (!a[4].is_none()) {
                 fnames.append(a[0].attr("feature_names")[a[4]]);
               }
               return std::move(fnames);
             });

  cls.method("diagnose", query_params(), [](Args& a) -> py::object { return refit(a).diag; });

  auto show = query_params();
  // These become `a[5]` and `a[6]` of the `show` lambda.
  show.push_back(arg("figsize", py::make_tuple(6, 5)));
  show.push_back(arg("plot_response", false));
  cls.method("show", show, [](Args& a) -> py::object {
    Fitted f = refit(a);
    f.diag.attr("global_visualize")(py::arg("figsize") = a[5], py::arg("plot_response") = a[6]);
    // A text output is a message rather than a table, shown as an HTML info notice.
    if (is_exact_text(f.output)) {
      py::object notice = lib("widgets").attr("HTML")(
          py::arg("value") = py::str("<p class='notification info'>") + f.output + py::str("</p>"));
      lib("display")(notice);
    }
    return py::none();
  });

  const std::string record_method = table.record_method;
  cls.method("diagnose_plot", query_params(), [record_method](Args& a) -> py::object {
    return refit(a).diag.attr(record_method.c_str())();
  });

  py::object type = table.type;
  cls.method("diagnose_result", query_params(), [type](Args& a) -> py::object {
    Fitted f = refit(a);
    py::dict params;
    params["feature0"] = a[1];
    params["feature1"] = a[2];
    py::dict record;
    record["key"] = "weakspot_result";
    record["params"] = params;
    // Tests only that the pointer is set, so a `type` of None is still written.
    if (type) record["type"] = type;
    record["score_name"] = f.diag.attr("score_name");
    record["threshold"] = f.diag.attr("threshold");
    record["data"] = f.output;
    return std::move(record);
  });
}

void print_result(py::handle record, py::object head) {
  py::object builtins = py::module_::import("builtins");
  py::object threshold = record["threshold"];
  // Five decimals are printed after `head`: a threshold of 0.25 prints `0.25000`.
  py::object line = head + builtins.attr("format")(threshold, "0.5f");
  builtins.attr("print")(line);
  py::object data = record["data"];
  if (is_exact_text(data)) {
    // A text result is shown as an empty HTML widget, not as its text.
    lib("display")(lib("widgets").attr("HTML")(py::arg("value") = ""));
  } else {
    lib("display")(data);
  }
}

}  // namespace velto::glue
