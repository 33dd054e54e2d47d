// Entry checks and small conversions shared by the classes of the conformal module.
#include <cmath>
#include <sstream>

#include "diagnoser/trustband/trustband.hpp"
#include "kernels/finite_scan.hpp"
#include "kernels/pairwise_mean.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/feature_names.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::trustband {

namespace {

// Formats a shape the way Python prints a tuple, so error messages show the shape numpy users see:
// (5,) for one dimension, (3, 2) for two.
std::string shape_text(const py::array& a) {
  std::ostringstream out;
  out << "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) out << (i ? ", " : "") << a.shape(i);
  // The trailing comma marks a one-element tuple; without it a shape of 5 rows would print as (5).
  if (a.ndim() == 1) out << ",";
  out << ")";
  return out.str();
}

// np.asarray(y) flattened, when it holds one label per row: shape (n,) or (n, 1).
py::array label_array(py::handle y, const char* name) {
  py::object np = lib("np");
  auto a = py::reinterpret_borrow<py::array>(np.attr("asarray")(y));
  // A (n, 1) column still holds one label per row; (n, 2) or any three-dimensional input is
  // refused below.
  const bool column = a.ndim() == 2 && a.shape(1) == 1;
  if (a.ndim() != 1 && !column) {
    throw py::value_error(std::string(name) +
                          " must hold one label per row, of shape (n,) or (n, 1); got shape " +
                          shape_text(a));
  }
  // Flattening (n, 1) to (n,) means every caller sees one dimension, whichever of the two layouts
  // it was given.
  if (column) a = py::reinterpret_borrow<py::array>(np.attr("ravel")(a));
  return a;
}

}  // namespace

// Declared here so count_not_finite below can use them before their definitions further down.
glue::Column real_column(py::handle obj);
bool is_float64(const glue::Column& c);
StridedView<double> float64_view(const glue::Column& c);

namespace {

// Counts NaN and infinite entries. A fast float64 column is scanned in the kernel, with threads
// chosen from its byte span. Any other input goes through numpy's isfinite, for example [1.0, nan,
// inf] gives 2.
std::size_t count_not_finite(py::handle values) {
  const glue::Column c = real_column(values);
  if (is_float64(c)) {
    const StridedView<double> v = float64_view(c);
    // The GIL is released only after the view is taken; the scan then reads raw memory alone.
    py::gil_scoped_release release;
    const NonFiniteCount bad = count_non_finite(
        TableView<double>{v.data, v.size, 1, v.byte_stride, 0}, scan_threads(span_bytes(v)));
    return static_cast<std::size_t>(bad.nan + bad.inf);
  }
  // The numpy path covers integer, bool and object data, and columns the glue cannot view;
  // integers always count 0 here.
  py::object np = lib("np");
  py::object finite = np.attr("isfinite")(values);
  return py::cast<std::size_t>(np.attr("count_nonzero")(np.attr("logical_not")(finite)));
}

}  // namespace

glue::Column real_column(py::handle obj) {
  glue::Column c = glue::column_view(obj);
  // Booleans get the empty Column as well, so callers test fast() or is_float64 and take numpy's
  // path for them.
  if (!c.fast() || c.kind == glue::ColumnKind::Bool) return glue::Column{};
  return c;
}

bool is_float64(const glue::Column& c) { return c.kind == glue::ColumnKind::Float64; }

StridedView<double> float64_view(const glue::Column& c) {
  // A float64 view over other memory would read its bytes as doubles, so any other kind stops
  // here.
  if (!is_float64(c)) throw std::logic_error("float64_view of a column that is not float64");
  return StridedView<double>(c.data, c.size, c.stride);
}

// Object labels are first checked and cast to float64; after that only bool, signed, unsigned and
// float dtypes pass. With finite set, only float labels are scanned, since integer and bool labels
// cannot hold NaN or infinity.
py::array numeric_labels(py::handle y, const char* name, bool finite) {
  py::array a = label_array(y, name);
  if (a.dtype().kind() == 'O') {
    // Numbers held as objects are read as every module reads labels: real numbers only (a
    // TypeError names anything else), finite, then as float64.
    glue::checked_labels(a, name, a.size(), glue::LabelKind::kNumeric);
    a = py::reinterpret_borrow<py::array>(
        lib("np").attr("asarray")(a, py::arg("dtype") = py::dtype::of<double>()));
  }
  const char kind = a.dtype().kind();
  // Strings, complex numbers, datetimes and any other dtype kind end here with a TypeError.
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::type_error(std::string(name) + " must hold numbers; got labels of dtype " +
                         std::string(py::str(a.dtype())));
  }
  // Object labels were converted to float64 above, so they reach this scan too.
  if (finite && kind == 'f') {
    if (count_not_finite(a) > 0) {
      throw py::value_error(std::string(name) +
                            " must hold finite numbers; it holds NaN or infinity");
    }
  }
  return a;
}

// Classifier labels may be of any kind except complex; the shape rules still come from
// label_array.
py::array any_labels(py::handle y, const char* name) {
  // A list of texts keeps its missing items missing (numpy would write a NaN as 'nan').
  py::array a = glue::listed_class_labels(y, label_array(y, name));
  if (a.dtype().kind() == 'c') {
    throw py::type_error(std::string(name) + " must hold real labels; got complex values (dtype " +
                         std::string(py::str(a.dtype())) + ")");
  }
  return a;
}

// Returns at once when both are given. Otherwise the message names what is None, e.g. only calib_y
// missing gives "... calib_y is None".
void require_calibration(const char* method, py::handle calib_x, py::handle calib_y) {
  if (!calib_x.is_none() && !calib_y.is_none()) return;
  std::string missing = calib_x.is_none() && calib_y.is_none() ? "calib_x and calib_y are"
                        : calib_x.is_none()                    ? "calib_x is"
                                                               : "calib_y is";
  throw py::value_error(std::string(method) +
                        " needs calibration data: calib_x and calib_y must be given; " + missing +
                        " None");
}

// A band or a quantile needs at least one row, so empty data is refused here.
void require_rows(py::handle x, const char* name) {
  if (glue::sample_count(x, name) == 0) {
    throw py::value_error(std::string(name) + " must hold at least one row; got 0 rows");
  }
}

// Labels are read and checked before lengths are compared, so a label error is raised ahead of a
// length mismatch. Returns the flattened train and calib labels as a pair; both must be finite,
// since a NaN label would make a NaN residual or score.
CheckedLabels check_regressor_fit(const char* method, py::handle train_x, py::handle train_y,
                                  py::handle calib_x, py::handle calib_y) {
  require_calibration(method, calib_x, calib_y);
  glue::numeric_matrix(train_x, "train_x");
  glue::numeric_matrix(calib_x, "calib_x");
  CheckedLabels out{numeric_labels(train_y, "train_y", true),
                    numeric_labels(calib_y, "calib_y", true)};
  glue::check_consistent_length({{"train_x", train_x}, {"train_y", train_y}});
  glue::check_consistent_length({{"calib_x", calib_x}, {"calib_y", calib_y}});
  require_rows(train_x, "train_x");
  require_rows(calib_x, "calib_x");
  // The calibration rows must have the columns the models learn from train_x.
  glue::check_same_columns({{"train_x", train_x}, {"calib_x", calib_x}});
  glue::check_no_infinity(train_x, "train_x", true, "fitting the quantile models");
  return out;
}

// The test-side check for a regressor. It requires numeric x and finite numeric y of the same
// length, with at least one row, and returns y flattened.
py::array check_regressor_test(py::handle x, py::handle y, const char* x_name, const char* y_name) {
  glue::numeric_matrix(x, x_name);
  // A row without a label (NaN) is neither inside nor outside its band: counted as a miss, it
  // would lower the coverage and feed the views a row that was never measured.
  py::array labels = numeric_labels(y, y_name, true);
  glue::check_consistent_length({{x_name, x}, {y_name, y}});
  require_rows(x, x_name);
  return labels;
}

// The classifier counterpart takes test data first, accepts any non-complex labels and has no
// infinity check on x.
CheckedLabels check_classifier_fit(const char* method, py::handle test_x, py::handle test_y,
                                   py::handle calib_x, py::handle calib_y) {
  require_calibration(method, calib_x, calib_y);
  glue::numeric_matrix(calib_x, "calib_x");
  glue::numeric_matrix(test_x, "test_x");
  CheckedLabels out{any_labels(test_y, "test_y"), any_labels(calib_y, "calib_y")};
  glue::check_consistent_length({{"calib_x", calib_x}, {"calib_y", calib_y}});
  glue::check_consistent_length({{"test_x", test_x}, {"test_y", test_y}});
  require_rows(calib_x, "calib_x");
  require_rows(test_x, "test_x");
  glue::check_same_columns({{"test_x", test_x}, {"calib_x", calib_x}});
  return out;
}

double checked_alpha(py::handle alpha, bool quantile_models) {
  const double a = glue::finite_setting(alpha, "alpha");
  // Written as a negated range test so a NaN alpha also fails it.
  if (!(a >= 0.0 && a <= 1.0)) {
    throw py::value_error("alpha must be a miscoverage level from 0 to 1; got " +
                          std::string(py::repr(alpha)));
  }
  // For a regressor, a level of 0 would be alpha / 2. An alpha of 1 still passes, giving two
  // models at level 0.5.
  if (quantile_models && a == 0.0) {
    throw py::value_error(
        "alpha must be above 0 for a regressor: its quantile models learn the levels alpha / 2 "
        "and 1 - alpha / 2, and a level of 0 is no quantile; got " +
        std::string(py::repr(alpha)));
  }
  return a;
}

// A non-negative not_finite is a count a kernel already made and is used as is, with no second
// scan; -1 asks for a scan of values. The count is appended to the message, e.g. "... (3 rows)".
void require_finite(py::handle values, const std::string& what, std::ptrdiff_t not_finite) {
  const std::size_t bad =
      not_finite >= 0 ? static_cast<std::size_t>(not_finite) : count_not_finite(values);
  if (bad > 0) throw py::value_error(what + " (" + std::to_string(bad) + " rows)");
}

// Returns false for anything that is not a real scalar, so callers take the numpy path. Numpy
// float, integer and bool scalars are accepted too, since they pass the np.generic test.
bool float64_scalar_value(py::handle obj, double& out) {
  PyObject* o = obj.ptr();
  if (PyFloat_CheckExact(o) || PyLong_CheckExact(o) || PyBool_Check(o)) {
    return glue::as_double(obj, out);
  }
  py::object generic = lib("np").attr("generic");
  if (!py::isinstance(obj, generic)) return false;
  py::object dtype = obj.attr("dtype");
  const char kind = dtype.attr("kind").cast<char>();
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') return false;
  // Types wider than 8 bytes, such as long double, are refused because a double cannot hold them
  // exactly.
  if (dtype.attr("itemsize").cast<int>() > 8) return false;
  return glue::as_double(obj, out);
}

py::array feature_name_array(py::handle names, py::ssize_t d) {
  py::object np = lib("np");
  if (!names.is_none()) {
    auto arr = py::reinterpret_borrow<py::array>(np.attr("asarray")(names));
    // An empty sequence counts as no names and falls through to the defaults.
    if (arr.size() > 0) {
      if (arr.ndim() != 1) {
        throw py::value_error(
            "feature_names must be one-dimensional, one name per column; "
            "got shape " +
            shape_text(arr));
      }
      if (arr.shape(0) != d) {
        throw py::value_error("feature_names holds " + std::to_string(arr.shape(0)) +
                              " names for the " + std::to_string(d) + " columns of test_x");
      }
      return arr;
    }
  }
  // For example, d = 3 gives the names x0, x1, x2.
  return py::reinterpret_borrow<py::array>(np.attr("asarray")(default_names(d)));
}

py::list default_names(py::ssize_t d) {
  py::list names;
  for (py::ssize_t j = 0; j < d; ++j) names.append(py::str("x" + std::to_string(j)));
  return names;
}

void check_data_names(std::initializer_list<std::pair<std::string, py::handle>> data,
                      py::handle names) {
  // Given names are taken as they are (their count is the queries' business); without them, the
  // defaults for the width of the first frame.
  const py::ssize_t given = names.is_none() ? 0 : glue::length_if_sized(names);
  // Given names are checked against the frames as they are. Without names, the first data frame
  // sets the width of the defaults, and with no frame at all nothing is checked.
  if (given != 0) {
    glue::check_frame_names(data, names);
    return;
  }
  for (const auto& entry : data) {
    if (!glue::is_data_frame(entry.second)) continue;
    glue::check_frame_names(data, default_names(py::len(entry.second.attr("columns"))),
                            glue::Names::kDefaults);
    return;
  }
}

py::object display_name(py::handle mapping, py::handle name) {
  // Without a mapping, the name is returned unchanged rather than as its str; a name missing from
  // the mapping falls back to its str.
  if (mapping.is_none()) return py::reinterpret_borrow<py::object>(name);
  return mapping.attr("get")(name, py::str(name));
}

py::str number_text(py::handle v) {
  // For example, 0.123456789 is printed as 0.123457.
  py::object rounded = lib("np").attr("round")(v, 6);
  return py::str(py::float_(rounded));
}

double mean_width(py::handle width) {
  py::object np = lib("np");
  auto arr = py::reinterpret_borrow<py::array>(np.attr("asarray")(width));
  // Only a one-dimensional float64 array is averaged in the kernel without the GIL; any other
  // dtype or shape uses np.mean.
  if (arr.dtype().kind() == 'f' && arr.dtype().itemsize() == 8 && arr.ndim() == 1) {
    auto values = aligned_array<double>(arr);
    const double* data = values.data();
    const auto n = static_cast<std::size_t>(values.size());
    py::gil_scoped_release release;
    return numpy_mean(data, n);
  }
  return glue::float_value(np.attr("mean")(arr));
}

namespace {

// np.empty(n, dtype=object), whose slots hold None, with slot i set to item(i).
template <typename Item>
py::array fill_object_array(std::size_t n, Item item) {
  py::object np = lib("np");
  auto arr = py::reinterpret_borrow<py::array>(
      np.attr("empty")(py::int_(n), py::arg("dtype") = py::str("O")));
  // A fresh one-dimensional object array from np.empty stores its PyObject pointers side by side.
  auto** slots = static_cast<PyObject**>(arr.mutable_data());
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* value = item(i);
    // The new value gains its reference before the old one loses its own. When both are the same
    // object, this order keeps it from being freed in between.
    Py_INCREF(value);
    PyObject* old = slots[i];
    slots[i] = value;
    Py_XDECREF(old);
  }
  return arr;
}

}  // namespace

py::array object_array(const std::vector<py::object>& items) {
  return fill_object_array(items.size(), [&](std::size_t i) { return items[i].ptr(); });
}

// Every slot holds the same object, which gains one reference per slot.
py::array object_array(std::size_t n, py::handle value) {
  return fill_object_array(n, [&](std::size_t) { return value.ptr(); });
}

py::array object_array(const py::list& items) {
  // The unchecked list macros suffice because items is typed as a list; each borrowed item gains
  // its reference in fill_object_array.
  const auto n = static_cast<std::size_t>(PyList_GET_SIZE(items.ptr()));
  return fill_object_array(
      n, [&](std::size_t i) { return PyList_GET_ITEM(items.ptr(), static_cast<py::ssize_t>(i)); });
}

}  // namespace velto::trustband
