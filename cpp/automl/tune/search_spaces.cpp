// The nine default search spaces. Each row below is one entry; rows of one space stand together
// and in the order of its keys, and the spaces stand in the order they are bound.
#include <string>
#include <vector>

#include "automl/tune/tune.hpp"
#include "pyglue/class_builder.hpp"

namespace velto::tune {

namespace {

enum class Kind {
  kDepths,  // "integer" over the list [1, 2]
  kGrid,    // "integer" over np.linspace(a, b, count)
  kPower,   // "continuous" over the exponents [a, b], wrapped by pow10
};

struct EntryRow {
  const char* space;
  const char* key;
  Kind kind;
  int a = 0;
  int b = 0;
  int count = 0;
};

// clang-format off: a table, aligned by column
std::vector<EntryRow> entry_rows() {
  return {
      // space                          key              kind          a    b     count
      {"XGBOOST_DEFAULT_CONFIG", "max_depth", Kind::kDepths},
      {"XGBOOST_DEFAULT_CONFIG", "n_estimators", Kind::kGrid, 100, 2000, 1901},
      {"XGBOOST_DEFAULT_CONFIG", "eta", Kind::kPower, -2, 0},
      {"CATBOOST_DEFAULT_CONFIG", "max_depth", Kind::kDepths},
      {"CATBOOST_DEFAULT_CONFIG", "iterations", Kind::kGrid, 100, 2000, 1901},
      {"CATBOOST_DEFAULT_CONFIG", "learning_rate", Kind::kPower, -2, 0},
      {"LIGHTGBM_DEFAULT_CONFIG", "max_depth", Kind::kDepths},
      {"LIGHTGBM_DEFAULT_CONFIG", "n_estimators", Kind::kGrid, 100, 2000, 1901},
      {"LIGHTGBM_DEFAULT_CONFIG", "learning_rate", Kind::kPower, -2, 0},
      // The forest space keeps the boosted trees' "eta", which forests reject: its trials fail.
      {"RANDOMFOREST_DEFAULT_CONFIG", "max_depth", Kind::kDepths},
      {"RANDOMFOREST_DEFAULT_CONFIG", "n_estimators", Kind::kGrid, 100, 2000, 1901},
      {"RANDOMFOREST_DEFAULT_CONFIG", "eta", Kind::kPower, -2, 0},
      {"LASSO_DEFAULT_CONFIG", "alpha", Kind::kPower, -5, 0},
      {"LOGISTIC_DEFAULT_CONFIG", "C", Kind::kPower, -2, 2},
      {"RELUDNN_DEFAULT_CONFIG", "l1_reg", Kind::kPower, -6, -3},
      {"EBM_DEFAULT_CONFIG", "interactions", Kind::kGrid, 1, 100, 100},
      {"GAMINET_DEFAULT_CONFIG", "interact_num", Kind::kGrid, 1, 100, 100},
  };
}
// clang-format on

// 10 ** x with the interpreter's power: an int for x >= 0 of type int, a float otherwise.
py::object pow10_body(Call& call) {
  PyObject* r = PyNumber_Power(py::int_(10).ptr(), call["x"].ptr(), Py_None);
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// Every continuous entry gets a function object of its own.
py::object make_pow10(const std::string& module_name) {
  return glue::make_method("pow10", "pow10", module_name, {arg("x")}, pow10_body);
}

py::dict make_entry(const EntryRow& row, py::handle np, const std::string& module_name) {
  py::dict entry;
  switch (row.kind) {
    case Kind::kDepths: {
      entry["Type"] = "integer";
      py::list depths;
      depths.append(1);
      depths.append(2);
      entry["Mapping"] = depths;
      break;
    }
    case Kind::kGrid:
      entry["Type"] = "integer";
      entry["Mapping"] = np.attr("linspace")(row.a, row.b, row.count);
      break;
    case Kind::kPower: {
      entry["Type"] = "continuous";
      py::list range;
      range.append(row.a);
      range.append(row.b);
      entry["Range"] = range;
      entry["Wrapper"] = make_pow10(module_name);
      break;
    }
  }
  return entry;
}

}  // namespace

void register_search_spaces(py::module_ m) {
  py::object np = glue::lib("np");
  const std::string module_name = py::str(m.attr("__name__"));
  const std::vector<EntryRow> rows = entry_rows();
  std::size_t start = 0;
  while (start < rows.size()) {
    const std::string space = rows[start].space;
    py::dict config;
    std::size_t end = start;
    for (; end < rows.size() && space == rows[end].space; ++end) {
      config[rows[end].key] = make_entry(rows[end], np, module_name);
    }
    m.attr(space.c_str()) = config;
    start = end;
  }
}

}  // namespace velto::tune
