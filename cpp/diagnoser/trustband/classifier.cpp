// AdaptiveConformalClassifier: a prediction set per test row (the shortest run of the model's
// top-ranked classes whose probabilities add up to a threshold learned on calibration rows), and
// the statistics of those sets.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "diagnoser/trustband/trustband.hpp"
#include "kernels/prediction_sets.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/feature_names.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::trustband {

namespace {

// The model names its classes: positions are found through classes_ (None counts as absent).
bool has_classes(py::handle model) {
  return !glue::attr_or(model, "classes_", py::none()).is_none();
}

// np.asarray(model.predict_proba(x)), checked to be rows x K probabilities (K the number of the
// model's classes_ when it has them): float64 or float32 in native order and aligned (other types
// are read as float64).
py::array probability_table(py::handle model, py::handle x, py::ssize_t rows) {
  py::object np = lib("np");
  auto a = py::reinterpret_borrow<py::array>(np.attr("asarray")(model.attr("predict_proba")(x)));
  glue::checked_probabilities(a, rows, model, has_classes(model));
  if (a.shape(1) < 1) {
    throw py::value_error(type_name(model) + ".predict_proba returned no columns for " +
                          std::to_string(rows) + " rows; expected one per class");
  }
  // float32 tables stay float32 (their running sums are float32, as np.cumsum's); every other
  // type is read as float64.
  if (a.dtype().kind() == 'f' && a.dtype().itemsize() == 4) return aligned_array<float>(a);
  return aligned_array<double>(a);
}

template <typename T>
TableView<T> table_view(const py::array& a) {
  return TableView<T>{static_cast<const char*>(a.data()), a.shape(0), a.shape(1), a.strides(0),
                      a.strides(1)};
}

// Calls f(T{}) with T the table's element type.
template <typename F>
decltype(auto) visit_table(const py::array& a, F&& f) {
  if (a.dtype().itemsize() == 4) return f(float{});
  return f(double{});
}

// The distinct values, a few of them, for a message: ascending, or in order of first appearance
// when they do not order (texts beside numbers, None).
std::string preview(py::handle values) {
  py::object distinct;
  try {
    distinct = lib("np").attr("unique")(values).attr("tolist")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    py::object dict = py::module_::import("builtins").attr("dict");
    distinct = py::list(dict.attr("fromkeys")(values.attr("tolist")()));
  }
  py::list items = py::reinterpret_borrow<py::list>(distinct);
  std::string out = "[";
  const auto shown = std::min<std::size_t>(5, py::len(items));
  for (std::size_t i = 0; i < shown; ++i) {
    out += (i ? ", " : "") + std::string(py::repr(items[i]));
  }
  if (py::len(items) > shown) out += ", ...";
  return out + "]";
}

bool numeric_kind(char kind) { return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f'; }

// Whether numpy orders labels of one dtype among classes of the other: numbers with numbers, texts
// with texts of one kind. Objects compare one pair at a time, and a text beside a number, None or
// NaN does not order (numpy's TypeError from deep inside a sort).
bool ordered_together(const py::dtype& classes, const py::dtype& labels) {
  if (numeric_kind(classes.kind()) && numeric_kind(labels.kind())) return true;
  return classes.kind() == labels.kind() && (classes.kind() == 'U' || classes.kind() == 'S');
}

[[noreturn]] void refuse_unknown(const py::array& classes, py::handle unknown, const char* name) {
  throw py::value_error(std::string(name) +
                        " holds labels that are not among the model's "
                        "classes_ " +
                        std::string(py::str(classes.attr("tolist")())) + ": " + preview(unknown));
}

// A label that stands for no class (None, NaN, pandas' NA, NaT) names no class whatever the model's
// classes are: a row without one is neither inside nor outside its prediction set. `classes`, the
// model's classes_ (None without them), is named in the message.
void refuse_missing(py::handle classes, const py::array& labels, const char* name) {
  const char kind = labels.dtype().kind();
  if (kind != 'O' && kind != 'f' && kind != 'M' && kind != 'm') return;
  glue::refuse_missing_labels(labels, name, classes);
}

// Class positions of labels through the model's classes_, every label found: by np.searchsorted
// when numpy orders the two dtypes together, else by equality, one label at a time (1 finds the
// class 1.0 either way, a text never finds a number).
py::array positions_by_classes(py::array classes, py::array labels, const char* name) {
  py::object np = lib("np");
  refuse_missing(classes, labels, name);
  if (!ordered_together(classes.dtype(), labels.dtype())) {
    const glue::IndexedList known(classes.attr("tolist")());
    py::list items = labels.attr("tolist")();
    const auto n = static_cast<py::ssize_t>(py::len(items));
    py::array_t<std::int64_t> pos(n);
    std::int64_t* out = pos.mutable_data();
    py::array_t<bool> unknown(n);
    bool* bad = unknown.mutable_data();
    bool any = false;
    for (py::ssize_t i = 0; i < n; ++i) {
      const py::ssize_t at = known.find(items[static_cast<std::size_t>(i)]);
      bad[i] = at < 0;
      any = any || bad[i];
      out[i] = at < 0 ? 0 : static_cast<std::int64_t>(at);
    }
    if (any) refuse_unknown(classes, labels[unknown], name);
    return std::move(pos);
  }
  const auto k = static_cast<py::ssize_t>(classes.size());
  py::object pos = np.attr("searchsorted")(classes, labels);
  py::object clipped = np.attr("minimum")(pos, k - 1);
  py::object found =
      np.attr("logical_and")(glue::compare(pos, py::int_(k), Py_LT),
                             glue::compare(np.attr("take")(classes, clipped), labels, Py_EQ));
  py::object missing = np.attr("logical_not")(found);
  if (truthy(np.attr("any")(missing))) refuse_unknown(classes, labels[missing], name);
  return py::reinterpret_borrow<py::array>(
      np.attr("asarray")(pos, py::arg("dtype") = np.attr("int64")));
}

// A scikit-learn estimator that was never fitted has no classes_ for that reason alone: its labels
// are not at fault, and scikit-learn's NotFittedError says what is, as the model's first call would
// say it for numeric labels. check_is_fitted is asked only about what it can judge (an estimator
// with a fit method); everything else keeps the refusal of its labels. Both names are imported
// here rather than bound at set-up: the module publishes its documented names only.
void refuse_unfitted_estimator(py::handle model) {
  py::object base_estimator = py::module_::import("sklearn.base").attr("BaseEstimator");
  if (!py::isinstance(model, base_estimator) || !glue::has_attr(model, "fit")) return;
  py::module_::import("sklearn.utils.validation").attr("check_is_fitted")(model);
}

// Labels of a model without classes_ are read as numbers: each a class position once shifted.
void require_numeric_labels(py::handle model, const py::array& labels, const char* name) {
  if (numeric_kind(labels.dtype().kind())) return;
  refuse_unfitted_estimator(model);
  throw py::type_error(std::string(name) +
                       " must hold numeric class labels when the model has no classes_; "
                       "got dtype " +
                       std::string(py::str(labels.dtype())));
}

// Class positions of labels without classes_ (numbers, none missing): label - `shift`, truncated
// toward zero, each within 0 .. k - 1.
py::array positions_by_shift(py::array labels, py::handle shift, py::ssize_t k, const char* name) {
  py::object np = lib("np");
  py::object offset = labels - shift;
  // -1 < v < k is exactly the range whose truncation is a position.
  py::object ok = labels.dtype().kind() == 'f'
                      ? np.attr("logical_and")(glue::compare(offset, py::int_(-1), Py_GT),
                                               glue::compare(offset, py::int_(k), Py_LT))
                      : np.attr("logical_and")(glue::compare(offset, py::int_(0), Py_GE),
                                               glue::compare(offset, py::int_(k), Py_LT));
  py::object bad = np.attr("logical_not")(ok);
  if (truthy(np.attr("any")(bad))) {
    throw py::value_error(std::string(name) +
                          " holds labels whose class position (label minus "
                          "the smallest calibration label) is not a column of the " +
                          std::to_string(k) + " probability columns: " + preview(labels[bad]));
  }
  return py::reinterpret_borrow<py::array>(offset.attr("astype")(np.attr("int64")));
}

// The class positions of the calibration labels and of the test labels.
using Positions = std::pair<py::array, py::array>;

// The model's classes_ as a one-dimensional array; None without classes_ (positions then come from
// the calibration labels) or when they are not one list (refused against the table by fit).
py::object class_array(py::handle model) {
  if (!has_classes(model)) return py::none();
  py::object cls = lib("np").attr("asarray")(model.attr("classes_"));
  return py::reinterpret_borrow<py::array>(cls).ndim() == 1 ? cls : py::none();
}

// Positions through classes_ need no probability table: labels that are missing or name no class
// are refused before the model is called.
Positions positions_through(py::array classes, py::array calib_y, py::array test_y) {
  // A braced list evaluates in order: the calibration labels are placed first.
  return {positions_by_classes(classes, calib_y, "calib_y"),
          positions_by_classes(classes, test_y, "test_y")};
}

// The labels, before the model is called: through classes_, their positions; without classes_,
// numbers with none missing (their positions need the width of the probability table). A model
// whose classes_ is not one list places nothing here: the table refuses it.
Positions labels_before_the_model(py::handle model, py::array calib_y, py::array test_y) {
  const py::object classes = class_array(model);
  if (!classes.is_none()) return positions_through(classes, calib_y, test_y);
  if (!has_classes(model)) {
    for (const auto& [labels, name] :
         {std::pair{calib_y, "calib_y"}, std::pair{test_y, "test_y"}}) {
      require_numeric_labels(model, labels, name);
      refuse_missing(py::none(), labels, name);
    }
  }
  return {};
}

// A model with classes_ has one probability column per class.
void check_class_count(py::handle model, py::ssize_t k) {
  auto cls = py::reinterpret_borrow<py::array>(lib("np").attr("asarray")(model.attr("classes_")));
  if (cls.ndim() != 1 || cls.size() != k) {
    throw py::value_error("the model's classes_ holds " + std::to_string(cls.size()) +
                          " classes but predict_proba returned " + std::to_string(k) + " columns");
  }
}

// Positions without classes_: the labels shifted by the smallest calibration label, each a column
// of the k probability columns.
Positions positions_by_calibration(py::array calib_y, py::array test_y, py::ssize_t k) {
  // Bool labels are the numbers 0 and 1 (numpy cannot subtract one bool from another).
  auto as_number = [](py::array labels) {
    if (labels.dtype().kind() != 'b') return labels;
    return py::reinterpret_borrow<py::array>(labels.attr("astype")(lib("np").attr("int64")));
  };
  calib_y = as_number(calib_y);
  test_y = as_number(test_y);
  // Calibration labels shifted by their smallest value are the class positions.
  py::object shift = lib("np").attr("min")(calib_y);
  return {positions_by_shift(calib_y, shift, k, "calib_y"),
          positions_by_shift(test_y, shift, k, "test_y")};
}

std::string key_text(const std::int64_t* items, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += std::to_string(items[i]);
  }
  return out + "]";
}

// "{" + key text without its brackets + "}".
std::string display_text(const std::string& key) {
  return "{" + key.substr(1, key.size() - 2) + "}";
}

// Pauses the cyclic garbage collector while a loop makes a million small lists: each list
// counts as a new container, and the collections they trigger would cost more than the lists.
// Lists of integers form no cycles, and the loop runs no Python code, so nothing can notice.
class PauseCollector {
 public:
  PauseCollector() : gc_(py::module_::import("gc")), was_enabled_(truthy(gc_.attr("isenabled")())) {
    if (was_enabled_) gc_.attr("disable")();
  }
  ~PauseCollector() {
    if (!was_enabled_) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);  // keep an exception in flight
    PyObject* r = PyObject_CallMethod(gc_.ptr(), "enable", nullptr);
    Py_XDECREF(r);
    if (r == nullptr) PyErr_Clear();
    PyErr_Restore(type, value, trace);
  }
  PauseCollector(const PauseCollector&) = delete;
  PauseCollector& operator=(const PauseCollector&) = delete;

 private:
  py::object gc_;
  bool was_enabled_;
};

py::list int_list(const std::int64_t* items, std::size_t n) {
  py::list out(n);
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* v = PyLong_FromLongLong(items[i]);
    if (v == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<py::ssize_t>(i), v);
  }
  return out;
}

// ---- methods --------------------------------------------------------------------------------

py::object init(Call& call) {
  glue::store_arguments(call, {"alpha"});
  call.self().attr("diagnosed") = py::int_(0);
  return py::none();
}

template <typename T>
py::object fit_typed(py::object self, py::array calib_table, py::array test_table,
                     py::array calib_pos, py::handle test_labels) {
  py::object np = lib("np");
  const auto n = static_cast<std::size_t>(calib_table.shape(0));
  const auto n_test = static_cast<std::size_t>(test_table.shape(0));
  const auto k = static_cast<std::size_t>(test_table.shape(1));
  auto cpos = aligned_array<Index>(calib_pos);

  py::array_t<T> scores(static_cast<py::ssize_t>(n));
  {
    const TableView<T> view = table_view<T>(calib_table);
    const StridedView<Index> positions(cpos.data(), cpos.size());
    T* out = scores.mutable_data();
    py::gil_scoped_release release;
    calibration_scores(view, positions, out);
  }
  // Each score is a running sum of at most K probabilities that the entry check found in [0, 1]:
  // finite, with nothing left to scan.
  // The conformal level (1 - alpha)(n + 1)/n, capped at 1: few calibration rows then give the
  // largest score instead of a level numpy refuses.
  const double a = checked_alpha(self.attr("alpha"));
  const double nd = static_cast<double>(n);
  double level = ((1.0 - a) * (nd + 1.0)) / nd;
  if (level > 1.0) level = 1.0;
  py::object q = np.attr("quantile")(scores, py::float_(level));
  const double qv = glue::float_value(q);

  py::array_t<Index> sorted_index({static_cast<py::ssize_t>(n_test), static_cast<py::ssize_t>(k)});
  py::array_t<T> sorted_value({static_cast<py::ssize_t>(n_test), static_cast<py::ssize_t>(k)});
  std::vector<Index> ends(n_test);
  T top{};
  {
    const TableView<T> view = table_view<T>(test_table);
    Index* idx = sorted_index.mutable_data();
    T* val = sorted_value.mutable_data();
    py::gil_scoped_release release;
    top = order_test_rows(view, qv, idx, val, ends.data());
  }
  py::object max_test = test_table.dtype().attr("type")(top);
  // A threshold no probability reaches: every row gets every class.
  const bool full = qv >= static_cast<double>(top);

  py::list sets(static_cast<py::ssize_t>(n_test));
  const Index* idx = sorted_index.data();
  const PauseCollector pause;
  std::vector<std::int64_t> everything(k);
  for (std::size_t j = 0; j < k; ++j) everything[j] = static_cast<std::int64_t>(j);
  for (std::size_t i = 0; i < n_test; ++i) {
    py::list set;
    if (full) {
      set = int_list(everything.data(), k);
    } else {
      const Index* row = idx + i * k;
      const auto size = static_cast<std::size_t>(ends[i]) + 1;
      // The pair of classes 1 and 0 is always written [0, 1].
      const std::int64_t swapped[2] = {0, 1};
      set = size == 2 && row[0] == 1 && row[1] == 0 ? int_list(swapped, 2) : int_list(row, size);
    }
    PyList_SET_ITEM(sets.ptr(), static_cast<py::ssize_t>(i), set.release().ptr());
  }

  self.attr("max_test") = max_test;
  self.attr("test_class") = sets;
  self.attr("test_y") = test_labels;
  self.attr("test_sorted_index") = sorted_index;
  self.attr("test_sorted_value") = sorted_value;
  self.attr("q") = q;
  // New sets: statistics of earlier ones must not be reported for them.
  self.attr("diagnosed") = py::int_(0);
  return py::none();
}

py::object fit(Call& call) {
  py::object self = call.self();
  py::object model = call["model"];
  py::object test_x = call["test_x"];
  py::object calib_x = call["calib_x"];
  const CheckedLabels labels = check_classifier_fit("AdaptiveConformalClassifier.fit", test_x,
                                                    call["test_y"], calib_x, call["calib_y"]);
  checked_alpha(self.attr("alpha"));
  py::array test_y = labels.first;
  py::array calib_y = labels.second;
  Positions positions = labels_before_the_model(model, calib_y, test_y);

  py::array calib_table = probability_table(model, calib_x, calib_y.size());
  py::array test_table = probability_table(model, test_x, test_y.size());
  const py::ssize_t k = test_table.shape(1);
  if (calib_table.shape(1) != k) {
    throw py::value_error("predict_proba returned " + std::to_string(calib_table.shape(1)) +
                          " columns for calib_x but " + std::to_string(k) + " for test_x");
  }
  if (calib_table.dtype().itemsize() != test_table.dtype().itemsize()) {
    calib_table = py::reinterpret_borrow<py::array>(calib_table.attr("astype")(test_table.dtype()));
  }
  if (has_classes(model)) {
    check_class_count(model, k);
  } else {
    positions = positions_by_calibration(calib_y, test_y, k);
  }
  return visit_table(test_table, [&](auto tag) {
    using T = decltype(tag);
    return fit_typed<T>(self, calib_table, test_table, positions.first, positions.second);
  });
}

// Reads the prediction sets (lists of class positions) one after another. `rows_list` receives a
// new list of the set objects (whatever sequence `test_class` is), which the caller keeps.
//
// A member's __index__ or a set's own iteration is Python code that may change the caller's
// sequences: the sets are read from a list of our own, each set's items are read by position while
// it still has them, and each item is held while it converts.
SetRows read_sets(py::handle test_class, py::object& rows_list) {
  PyObject* seq = PySequence_Fast(test_class.ptr(), "test_class must be a sequence of sets");
  if (seq == nullptr) throw py::error_already_set();
  rows_list = py::reinterpret_steal<py::object>(seq);
  // A list or tuple comes back as itself: the sets are read from a copy.
  if (seq == test_class.ptr()) {
    PyObject* own = PySequence_List(seq);
    if (own == nullptr) throw py::error_already_set();
    rows_list = py::reinterpret_steal<py::object>(own);
  }
  PyObject* copy = rows_list.ptr();
  const py::ssize_t n = PyList_GET_SIZE(copy);
  SetRows sets;
  sets.offsets.reserve(static_cast<std::size_t>(n) + 1);
  std::size_t total = 0;
  for (py::ssize_t t = 0; t < n; ++t) {
    PyObject* row = PyList_GET_ITEM(copy, t);
    if (PyList_CheckExact(row)) total += static_cast<std::size_t>(PyList_GET_SIZE(row));
  }
  sets.items.reserve(total);
  for (py::ssize_t t = 0; t < n; ++t) {
    // `copy` is ours alone: its items stay while it lives.
    PyObject* set =
        PySequence_Fast(PyList_GET_ITEM(copy, t), "each prediction set must be a list of classes");
    if (set == nullptr) throw py::error_already_set();
    py::object hold = py::reinterpret_steal<py::object>(set);
    for (py::ssize_t i = 0; i < PySequence_Fast_GET_SIZE(set); ++i) {
      auto item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(set, i));
      const long long v = PyLong_AsLongLong(item.ptr());
      if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
      sets.items.push_back(v);
    }
    sets.offsets.push_back(sets.items.size());
  }
  return sets;
}

struct Labels {
  py::array values;                    // distinct labels, ascending, in the labels' dtype
  std::vector<std::int64_t> codes;     // each row's label code
  std::vector<std::int64_t> position;  // the class position each label stands for
  std::vector<std::uint8_t> has_position;
};

Labels read_labels(py::array labels) {
  py::object np = lib("np");
  Labels out;
  const char kind = labels.dtype().kind();
  if (kind == 'i' || kind == 'b' || (kind == 'u' && labels.dtype().itemsize() < 8)) {
    auto ints = aligned_array<std::int64_t>(labels);
    LabelCodes lc;
    {
      const std::int64_t* data = ints.data();
      const auto n = ints.size();
      py::gil_scoped_release release;
      lc = label_codes(StridedView<std::int64_t>(data, n));
    }
    out.codes = std::move(lc.codes);
    py::array_t<std::int64_t> distinct(static_cast<py::ssize_t>(lc.values.size()));
    std::copy(lc.values.begin(), lc.values.end(), distinct.mutable_data());
    out.values = py::reinterpret_borrow<py::array>(distinct.attr("astype")(labels.dtype()));
    out.position = lc.values;
    out.has_position.assign(lc.values.size(), 1);
    return out;
  }
  py::tuple unique = np.attr("unique")(labels, py::arg("return_inverse") = true);
  out.values = py::reinterpret_borrow<py::array>(unique[0]);
  auto inverse = aligned_array<std::int64_t>(np.attr("ravel")(unique[1]));
  out.codes.assign(inverse.data(), inverse.data() + inverse.size());
  const auto m = static_cast<std::size_t>(out.values.size());
  out.position.assign(m, 0);
  out.has_position.assign(m, 0);
  if (kind == 'f' || kind == 'u') {
    // A float label stands for a class position when it is a whole number (1.0 is position 1).
    auto as_double = aligned_array<double>(out.values);
    for (std::size_t c = 0; c < m; ++c) {
      const double v = as_double.data()[c];
      if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18) {
        out.position[c] = static_cast<std::int64_t>(v);
        out.has_position[c] = 1;
      }
    }
  }
  return out;
}

struct Text {
  std::string text;
  std::size_t set_size;
};

// The figure's order of the set texts: one text as it is; two in order of first appearance,
// "{0, 1}" last; more by set size, then text.
py::list hue_order(std::vector<Text> texts) {
  std::vector<Text> order;
  std::unordered_set<std::string> seen;
  for (const Text& t : texts) {
    if (seen.insert(t.text).second) order.push_back(t);
  }
  if (order.size() == 2 && order[0].text == "{0, 1}") std::swap(order[0], order[1]);
  if (order.size() >= 3) {
    std::stable_sort(order.begin(), order.end(), [](const Text& a, const Text& b) {
      return a.set_size != b.set_size ? a.set_size < b.set_size : a.text < b.text;
    });
  }
  py::list out;
  for (const Text& t : order) out.append(py::str(t.text));
  return out;
}

// What diagnose_perf reads: the test labels, the stored prediction sets (one per label) and the
// statistics of the sets against the labels.
struct PerfInputs {
  py::array labels;
  py::object set_objects;  // the stored sets, as a list of the same set objects
  bool full = false;       // with a threshold no probability reaches, every set is the full set
  Labels lab;
  SetStatistics stats;
};

PerfInputs perf_inputs(py::handle self, py::handle q) {
  py::object np = lib("np");
  py::object max_test = self.attr("max_test");
  py::object test_class = self.attr("test_class");
  PerfInputs in;
  in.labels =
      py::reinterpret_borrow<py::array>(np.attr("ravel")(np.attr("asarray")(self.attr("test_y"))));
  const SetRows sets = read_sets(test_class, in.set_objects);
  if (static_cast<py::ssize_t>(sets.size()) != in.labels.size()) {
    throw py::value_error("test_class holds " + std::to_string(sets.size()) +
                          " prediction sets for " + std::to_string(in.labels.size()) +
                          " labels in test_y");
  }
  in.full = glue::holds(q, Py_GE, max_test);
  in.lab = read_labels(in.labels);
  const Labels& lab = in.lab;
  {
    py::gil_scoped_release release;
    in.stats = set_statistics(sets, lab.codes, static_cast<std::size_t>(lab.values.size()),
                              lab.position, lab.has_position);
  }
  return in;
}

// Each distinct set's key text and size, and the stored label_list: the sets as lists of
// positions, or as their texts when every set is the full set.
struct SetKeys {
  std::vector<std::string> keys;
  std::vector<std::size_t> sizes;
  py::list label_list;
};

SetKeys set_keys(const SetRows& distinct, bool full) {
  const std::size_t n_sets = distinct.size();
  SetKeys out;
  out.keys.resize(n_sets);
  out.sizes.resize(n_sets);
  for (std::size_t s = 0; s < n_sets; ++s) {
    const std::int64_t* items = distinct.items.data() + distinct.offsets[s];
    out.sizes[s] = distinct.offsets[s + 1] - distinct.offsets[s];
    out.keys[s] = key_text(items, out.sizes[s]);
    if (full) {
      out.label_list.append(py::str(out.keys[s]));
    } else {
      out.label_list.append(int_list(items, out.sizes[s]));
    }
  }
  return out;
}

// One row per (label, set) pair that occurs, with class_conf[label][set key] = its count.
struct PairRows {
  py::dict class_conf;
  std::vector<std::int64_t> codes;
  std::vector<py::object> texts;
  std::vector<Text> hue_texts;
  py::array_t<std::int64_t> counts;
};

PairRows pair_rows(const SetStatistics& stats, const Labels& lab, const SetKeys& sets) {
  PairRows out;
  std::vector<py::object> label_objects;
  for (py::ssize_t c = 0; c < lab.values.size(); ++c) {
    label_objects.push_back(lab.values[py::int_(c)]);
    out.class_conf[label_objects.back()] = py::dict();
  }
  out.counts = py::array_t<std::int64_t>(static_cast<py::ssize_t>(stats.pairs.size()));
  for (std::size_t r = 0; r < stats.pairs.size(); ++r) {
    const PairCount& p = stats.pairs[r];
    out.class_conf[label_objects[p.label]][py::str(sets.keys[p.set])] = py::int_(p.count);
    out.codes.push_back(static_cast<std::int64_t>(p.label));
    out.hue_texts.push_back({display_text(sets.keys[p.set]), sets.sizes[p.set]});
    out.texts.push_back(py::str(out.hue_texts.back().text));
    out.counts.mutable_data()[r] = static_cast<std::int64_t>(p.count);
  }
  return out;
}

py::array_t<std::int64_t> int64_array(const std::vector<std::size_t>& values) {
  py::array_t<std::int64_t> out(static_cast<py::ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    out.mutable_data()[i] = static_cast<std::int64_t>(values[i]);
  }
  return out;
}

// The record: the (label, set, count) table, the order of the set texts and the set sizes.
py::dict perf_record(const PerfInputs& in, const PairRows& rows) {
  py::array_t<std::int64_t> code_array(static_cast<py::ssize_t>(rows.codes.size()));
  std::copy(rows.codes.begin(), rows.codes.end(), code_array.mutable_data());
  py::object pd = lib("pd");
  py::dict columns;
  columns["True"] = lib("np").attr("take")(in.lab.values, code_array);
  columns["Pred"] = pd.attr("Series")(object_array(rows.texts), py::arg("dtype") = py::str("O"));
  columns["Count"] = rows.counts;
  py::dict record;
  record["key"] = "reliability_perf";
  record["data"] = pd.attr("DataFrame")(columns);
  record["hue_order"] = hue_order(rows.hue_texts);
  record["number of class"] = int64_array(in.stats.sizes);
  record["sample count"] = int64_array(in.stats.size_counts);
  return record;
}

py::object diagnose_perf(Call& call) {
  py::object self = call.self();
  py::object q = glue::fitted_attr(self, "q", "diagnose_perf");
  self.attr("diagnosed") = py::int_(1);
  const PerfInputs in = perf_inputs(self, q);
  const SetKeys sets = set_keys(in.stats.distinct, in.full);
  self.attr("label_list") = sets.label_list;
  // The same set objects, now held by a one-dimensional object array.
  self.attr("test_class") = object_array(py::reinterpret_borrow<py::list>(in.set_objects));
  const PairRows rows = pair_rows(in.stats, in.lab, sets);
  self.attr("coverage") = glue::float64_scalar(static_cast<double>(in.stats.covered) /
                                               static_cast<double>(in.labels.size()));
  self.attr("width") = glue::float64_scalar(1.0 - in.stats.mean_reciprocal);
  self.attr("class_conf") = rows.class_conf;
  return perf_record(in, rows);
}

py::object diagnose_result(Call& call) {
  py::object self = call.self();
  glue::fitted_attr(self, "q", "diagnose_result");
  if (glue::equal(self.attr("diagnosed"), py::int_(0))) self.attr("diagnose_perf")();
  py::dict record;
  record["key"] = "reliability_result";
  record["title"] = "Results:";
  record["coverage"] = py::str("Empirical Coverage: ") + number_text(self.attr("coverage"));
  record["bandwidth"] = py::str("Average Bandwidth: ") + number_text(self.attr("width"));
  return std::move(record);
}

}  // namespace

void check_class_labels(py::handle model, py::handle test_y, py::handle calib_y) {
  py::array calib = any_labels(calib_y, "calib_y");
  labels_before_the_model(model, calib, any_labels(test_y, "test_y"));
}

void register_classifier(py::module_ m) {
  glue::ClassBuilder cls(m, "AdaptiveConformalClassifier", py::tuple(), py::none());
  cls.method("__init__", {arg("alpha", 0.1)}, init);
  cls.method("fit",
             {arg("model"), arg("train_x"), arg("train_y"), arg("test_x"), arg("test_y"),
              glue::arg_none("calib_x"), glue::arg_none("calib_y")},
             fit);
  cls.method("diagnose_perf", {}, diagnose_perf);
  cls.method("diagnose_result", {}, diagnose_result);
  cls.build();
}

}  // namespace velto::trustband
