// velto.workflow.knobset: the table of hyper-parameter widget descriptions.
//
// The host's workflow front end builds one input widget per hyper-parameter from
// `model_param_items[model][param] == [widget kind, widget arguments, label, default]`. The table
// is pure data, so it is written below as data, one line per parameter, and turned into Python
// objects by one converter. The literal types matter to the host (an integer bound stays an int, a
// float default stays a float, "False" the text is not False the boolean), so every literal keeps
// the C++ type it is written with.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// One value of the table as written: int, float, bool, text, None or a list of values.
class Literal {
 public:
  using List = std::vector<Literal>;

  Literal(int value) : kind_(Kind::kInt), int_(value) {}
  Literal(double value) : kind_(Kind::kFloat), float_(value) {}
  Literal(bool value) : kind_(Kind::kBool), bool_(value) {}
  Literal(const char* value) : kind_(Kind::kText), text_(value) {}
  Literal(std::nullptr_t) : kind_(Kind::kNone) {}
  Literal(List items) : kind_(Kind::kList), items_(std::move(items)) {}

  // Builds a new Python object on every call, so that no two entries share a list.
  py::object to_python() const {
    switch (kind_) {
      case Kind::kInt: return py::int_(int_);
      case Kind::kFloat: return py::float_(float_);
      case Kind::kBool: return py::bool_(bool_);
      case Kind::kText: return py::str(text_);
      case Kind::kNone: return py::none();
      case Kind::kList: break;
    }
    py::list out;
    for (const Literal& item : items_) out.append(item.to_python());
    return std::move(out);
  }

 private:
  enum class Kind { kInt, kFloat, kBool, kText, kNone, kList };
  Kind kind_;
  int int_ = 0;
  double float_ = 0.0;
  bool bool_ = false;
  std::string text_;
  List items_;
};

using List = Literal::List;

struct ParamRow {
  const char* model;
  const char* param;
  const char* widget;  // "" = no widget: the host only uses the default
  List widget_args;
  const char* label;
  Literal fallback;  // the parameter's default value
};

// Placeholder of the monotonicity fields: feature positions or quoted feature names.
constexpr const char* kFeatureHint = R"(1,2... or "f1","f2"...)";

// Rows of one model stand together and in the order the front end lays out its widgets.
// clang-format off: a table, aligned by column
std::vector<ParamRow> param_rows() {
  return {
      // model    parameter                   widget kind          widget arguments label default
      {"ebm", "interactions", "BoundedIntText", {10, 0, 100}, "n_interactions", 10},
      {"ebm", "outer_bags", "BoundedIntText", {8, 0, 100}, "Outer_bags", 8},
      {"ebm", "inner_bags", "BoundedIntText", {0, 0, 100}, "Inner_bags", 0},
      {"ebm", "max_bins", "BoundedIntText", {256, 0, 10000}, "Max_bins", 256},
      {"ebm", "feature_names", "", {}, "", nullptr},
      {"ebm", "max_interaction_bins", "BoundedIntText", {32, 0, 1000}, "Max_interaction_bins", 32},
      {"ebm", "random_state", "BoundedIntText", {0, 0, 10000}, "Random_state", 0},

      {"gaminet", "interact_num", "BoundedIntText", {10, 0, 100}, "n_interactions", 10},
      {"gaminet", "batch_size", "BoundedIntText", {1000, 1, 10000}, "Batch_size", 1000},
      {"gaminet", "mono_increasing_list", "Text", {"", kFeatureHint}, "Feature_increasing", List{}},
      {"gaminet", "mono_decreasing_list", "Text", {"", kFeatureHint}, "Feature_decreasing", List{}},
      {"gaminet",
       "subnet_size_main_effect",
       "Text",
       {"[20,]", "[40,40]..."},
       "Subnet1_size",
       List{20}},
      {"gaminet",
       "subnet_size_interaction",
       "Text",
       {"[20,20]", "[40,40]..."},
       "Subnet2_size",
       List{20, 20}},
      {"gaminet",
       "max_epochs",
       "Text",
       {"1000, 1000, 1000", "1000, 1000, 1000"},
       "Max_epochs",
       List{1000, 1000, 1000}},
      {"gaminet",
       "learning_rates",
       "Text",
       {"1e-3, 1e-3, 1e-4", "1e-3, 1e-3, 1e-4"},
       "Learning_rates",
       List{0.001, 0.001, 0.0001}},
      {"gaminet", "n_jobs", "", {}, "", 8},
      {"gaminet", "early_stop_thres", "", {}, "", List{"auto", "auto", "auto"}},
      {"gaminet", "random_state", "BoundedIntText", {0, 0, 10000}, "Random_state", 0},

      {"reludnn", "hidden_layer_sizes", "Text", {"[40,40]", ""}, "Layer_sizes", List{40, 40}},
      {"reludnn", "max_epochs", "BoundedIntText", {1000, 1, 100000}, "Max_epochs", 1000},
      {"reludnn", "learning_rate", "BoundedFloatText", {0.001, 0, 1}, "Learning_rate", 0.001},
      {"reludnn", "batch_size", "BoundedIntText", {500, 1, 100000}, "Batch_size", 500},
      {"reludnn", "l1_reg", "BoundedFloatText", {1e-05, 0, 1}, "L1_regularization", 1e-05},
      {"reludnn", "dropout_prob", "BoundedFloatText", {0, 0, 1}, "Dropout_rate", 0},
      {"reludnn", "val_ratio", "", {}, "", 0.2},
      {"reludnn", "iht", "", {}, "", false},
      {"reludnn", "phase_epochs", "", {}, "", 1},
      {"reludnn", "threshold", "", {}, "", 0.1},
      {"reludnn", "device", "", {}, "", "cpu"},
      {"reludnn", "verbose", "", {}, "", "False"},  // a text, unlike the boolean of "iht"
      {"reludnn", "n_epoch_no_change", "BoundedIntText", {20, 1, 10000}, "Early_stop_epochs", 20},
      {"reludnn", "random_state", "BoundedIntText", {0, 0, 10000}, "Random_state", 0},
  };
}
// clang-format on

py::dict build_model_param_items() {
  py::dict table;
  const std::vector<ParamRow> rows = param_rows();
  std::size_t start = 0;
  while (start < rows.size()) {
    // One run of rows with the same model key becomes that model's dictionary.
    const std::string model = rows[start].model;
    py::dict params;
    std::size_t end = start;
    for (; end < rows.size() && model == rows[end].model; ++end) {
      const ParamRow& row = rows[end];
      py::list entry;
      entry.append(py::str(row.widget));
      entry.append(Literal(row.widget_args).to_python());
      entry.append(py::str(row.label));
      entry.append(row.fallback.to_python());
      params[py::str(row.param)] = std::move(entry);
    }
    table[py::str(model)] = std::move(params);
    start = end;
  }
  return table;
}

}  // namespace

PYBIND11_MODULE(knobset, m) {
  m.doc() = py::none();
  m.attr("model_param_items") = build_model_param_items();
}
