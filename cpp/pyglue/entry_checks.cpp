/*
 * Checks and converts what callers pass to velto's models and what those models return, raising
 * ValueError or TypeError with messages that name the argument, its shape or dtype and the
 * offending values. Inputs go through numpy, or through a column-by-column reading of a pandas
 * DataFrame (FrameColumns, numeric_dtype, frame_values) that decides which columns count as
 * numbers and which dtype the whole frame reads as. Finiteness and range scans go through
 * with_table, which hands a float32/float64 view to the kernels of finite_scan.hpp with the GIL
 * released. Label, prediction and probability checks share one pattern: ravel, check the count
 * against the rows, check the dtype kind, then count bad values before raising. Settings checks
 * (int_setting, finite_setting, check_grid, check_figsize) refuse booleans and out-of-range or
 * oversized requests before any work is done.
 */
#include "pyglue/entry_checks.hpp"

#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/finite_scan.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

namespace {

// The largest result a single call may allocate: beyond it a request is refused before any work.
constexpr double kResultCapBytes = 2.0 * 1024 * 1024 * 1024;

py::module_ numpy() { return py::module_::import("numpy"); }

// numpy kind letters accepted as real numbers: booleans, signed and unsigned integers, floats;
// complex ('c'), objects, texts and dates are not.
bool real_kind(char k) { return k == 'b' || k == 'i' || k == 'u' || k == 'f'; }

std::string shape_text(const py::array& a) { return py::str(a.attr("shape")); }

// The caller-facing name of a model's method: "LinearRegression.predict".
std::string method_name(py::handle estimator, const char* method) {
  // With no estimator (None) the message names "the model", so a check can run without one, e.g.
  // "the model.predict".
  const std::string cls = estimator.is_none() ? "the model" : type_name(estimator);
  return cls + "." + method;
}

// A one- or two-dimensional float array as float32/float64 in native order (numpy's conversion
// for float16, long double and byte-swapped data), for the kernels of finite_scan.hpp.
py::array native_float(const py::array& a) {
  const py::dtype dt = a.dtype();
  // Only native-order float64/float32 is passed through as is; every other dtype, and byte-swapped
  // floats, go through np.asarray to a float64 copy, so the kernels only ever see the two layouts
  // with_table handles.
  const bool native = dt.attr("isnative").cast<bool>();
  if (native && (dt.equal(py::dtype::of<double>()) || dt.equal(py::dtype::of<float>()))) return a;
  return py::reinterpret_borrow<py::array>(
      numpy().attr("asarray")(a, py::arg("dtype") = py::dtype::of<double>()));
}

// Runs f(TableView<T>) over a one- or two-dimensional float32/float64 array, without the GIL.
template <typename F>
auto with_table(const py::array& a, F&& f) {
  // The array's data pointer, shape and strides are all read before the GIL is released, because
  // the Python API may not be called without it; f must not touch Python objects.
  const char* data = static_cast<const char*>(a.data());
  // A 0-d array is read as one row and one column with zero strides; a 1-D array as one column of
  // shape(0) rows, e.g. shape (5,) becomes 5x1 with column stride 0.
  const std::ptrdiff_t rows = a.ndim() == 0 ? 1 : a.shape(0);
  const std::ptrdiff_t cols = a.ndim() == 2 ? a.shape(1) : 1;
  const std::ptrdiff_t rs = a.ndim() == 0 ? 0 : a.strides(0);
  const std::ptrdiff_t cs = a.ndim() == 2 ? a.strides(1) : 0;
  const bool single = a.dtype().equal(py::dtype::of<float>());
  py::gil_scoped_release release;
  // Whatever is not float32 is read as float64, which holds because callers pass through
  // native_float (or an explicit float64 asarray) first.
  return single ? f(TableView<float>{data, rows, cols, rs, cs})
                : f(TableView<double>{data, rows, cols, rs, cs});
}

// native_float may return a new array; as a temporary it lives until the whole with_table call has
// returned, so the view never outlives its data.
NonFiniteCount non_finite(const py::array& a) {
  // The kernel asks "all finite?" first and counts only when the answer is no.
  return with_table(native_float(a),
                    [](auto t) { return count_non_finite(t, scan_threads(span_bytes(t))); });
}

bool is_bool(py::handle v) {
  // numpy's bool_ is checked as well as Python's bool, since settings refuse both even though both
  // convert to numbers.
  return PyBool_Check(v.ptr()) || py::isinstance(v, numpy().attr("bool_"));
}

// np.ravel(y), with numpy's own error for what it cannot read.
py::array ravel(py::handle y) {
  return py::reinterpret_borrow<py::array>(numpy().attr("ravel")(y));
}

// A model's object-dtype output must hold real numbers only (numpy would read None as NaN).
void require_real_numbers(const py::array& flat, const std::string& method) {
  // Stops at the first value as_double cannot read, so the error shows one example rather than a
  // count.
  for (py::handle v : flat) {
    double d = 0.0;
    if (!as_double(v, d)) {
      throw py::value_error(method + " returned values that are not real numbers, such as " +
                            std::string(py::repr(v)));
    }
  }
}

// Labels outside the classifier's classes_, in first-seen order (a few are enough for a message).
std::vector<std::string> unknown_labels(const py::array& flat, py::handle estimator,
                                        std::size_t& count) {
  std::vector<std::string> shown;
  count = 0;
  // classes_ is read through np.asarray; a two-dimensional classes_ gives no unknown labels, count
  // stays 0, and the caller raises nothing.
  py::object classes = estimator.attr("classes_");
  py::array cls = py::reinterpret_borrow<py::array>(numpy().attr("asarray")(classes));
  if (cls.ndim() != 1) return shown;  // several outputs: classes_ is not one list
  py::set known;
  // tolist turns numpy scalars into Python values, so the known set holds the same kind of values
  // as the labels' own tolist below.
  for (py::handle c : cls.attr("tolist")()) {
    if (PySet_Add(known.ptr(), c.ptr()) != 0) throw py::error_already_set();
  }
  // Distinct labels: numpy's own for typed arrays, first-seen order for objects.
  py::object distinct =
      flat.dtype().kind() == 'O'
          ? py::module_::import("builtins").attr("dict").attr("fromkeys")(flat.attr("tolist")())
          : numpy().attr("unique")(flat).attr("tolist")();
  for (py::handle v : distinct) {
    if (contains(known, v)) continue;
    // Every unknown label is counted, but only the first five are kept for the message; the caller
    // appends ", ..." when count exceeds them.
    ++count;
    if (shown.size() < 5) shown.push_back(py::repr(v));
  }
  return shown;
}

// The pandas DataFrame type when pandas is loaded (nothing else can hold a frame), else null.
py::object frame_type() {
  // Looked up in sys.modules rather than imported, so checking an argument never imports pandas;
  // if pandas is not loaded, no object can be one of its frames.
  py::object pd = py::module_::import("sys").attr("modules").attr("get")("pandas");
  if (pd.is_none()) return py::object();
  return pd.attr("DataFrame");
}

// How velto reads the columns of a DataFrame as numbers: each column's numpy dtype (a nullable or
// other numeric extension column by the numpy dtype of its values, float64 when it has none),
// whether one of them holds a missing value, and the first column that is no number at all.
struct FrameColumns {
  std::vector<py::object> dtypes;
  // Left true only when every column has a plain numpy dtype and booleans are not mixed with
  // numbers; otherwise frame_values computes the target dtype itself instead of trusting
  // np.asarray.
  bool plain = true;  // numpy dtypes only, not booleans mixed with numbers: np.asarray reads them
  bool missing = false;
  // Position of the first column that reads as no number, or -1 when all do; when set, dtypes
  // stops short of it.
  py::ssize_t bad = -1;
  std::string bad_dtype;
};

// The numpy dtype velto reads a column of dtype `dt` as, or null when it reads no numbers.
py::object numeric_dtype(py::handle dt, bool& extension) {
  // Anything that is not a numpy dtype is treated as a pandas extension dtype, and extension tells
  // the caller so; e.g. int64 gives extension false, Int64 gives true.
  extension = !py::isinstance<py::dtype>(dt);
  if (!extension) {
    return real_kind(py::reinterpret_borrow<py::dtype>(dt).kind())
               ? py::reinterpret_borrow<py::object>(dt)
               : py::object();
  }
  // A category's values are labels, not quantities, whatever their type.
  py::object pd = py::module_::import("pandas");
  if (py::isinstance(dt, pd.attr("CategoricalDtype"))) return py::object();
  py::object types = pd.attr("api").attr("types");
  // Nullable numeric dtypes expose numpy_dtype; its kind decides just as for a plain column, so a
  // nullable string dtype with an object numpy_dtype reads as no number.
  py::object values = attr_or(dt, "numpy_dtype", py::none());
  if (py::isinstance<py::dtype>(values)) {
    return real_kind(py::reinterpret_borrow<py::dtype>(values).kind()) ? values : py::object();
  }
  // Any other dtype pandas calls numeric, but without a numpy dtype of its own, is read as
  // float64.
  if (truthy(types.attr("is_numeric_dtype")(dt))) return py::dtype::of<double>();
  return py::object();
}

FrameColumns frame_columns(py::handle frame) {
  FrameColumns out;
  const py::list dtypes = frame.attr("dtypes").attr("tolist")();
  bool bools = false;
  bool numbers = false;
  py::object iloc;
  for (py::ssize_t j = 0; j < static_cast<py::ssize_t>(dtypes.size()); ++j) {
    bool extension = false;
    // Stops at the first unreadable column: bad and bad_dtype are set and the dtypes gathered so
    // far are returned incomplete, which callers do not use when bad >= 0.
    py::object dt = numeric_dtype(dtypes[j], extension);
    if (!dt) {
      out.bad = j;
      out.bad_dtype = py::str(dtypes[j]);
      return out;
    }
    // numeric_dtype only returns numpy dtypes (or null), so dt can be read as a dtype here.
    const bool is_bool = py::reinterpret_borrow<py::dtype>(dt).kind() == 'b';
    bools = bools || is_bool;
    numbers = numbers || !is_bool;
    if (extension) {
      out.plain = false;
      // iloc is fetched once, at the first extension column, and reused for the rest.
      if (!iloc) iloc = frame.attr("iloc");
      py::object column = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
      // Only extension columns are scanned for missing values; plain numpy float columns hold NaN
      // already, and plain int or bool columns cannot miss a value.
      out.missing = out.missing || truthy(column.attr("hasnans"));
    }
    out.dtypes.push_back(std::move(dt));
  }
  // e.g. a bool column beside an int64 column leaves plain false, so the frame is read through
  // result_type rather than through np.asarray.
  out.plain = out.plain && !(bools && numbers);
  return out;
}

// The values of a frame whose columns are all numeric: numpy's common dtype of the columns (float
// when a nullable column misses a value, which reads as NaN), read block by block by pandas.
py::array frame_values(py::handle frame, const FrameColumns& cols) {
  py::object np = numpy();
  if (cols.plain) {
    auto a = py::reinterpret_borrow<py::array>(np.attr("asarray")(frame));
    // When np.asarray still yields a non-real dtype (such as object), the frame is read again
    // below with an explicit target.
    if (real_kind(a.dtype().kind())) return a;
  }
  py::tuple types(cols.dtypes.size());
  for (std::size_t j = 0; j < cols.dtypes.size(); ++j) types[j] = cols.dtypes[j];
  py::object target =
      cols.dtypes.empty() ? py::object(py::dtype::of<double>()) : np.attr("result_type")(*types);
  // A missing value can only be NaN, so a non-float target is promoted with float64, e.g. Int64
  // with a missing value gives int64 then float64, and boolean gives float64.
  if (cols.missing && py::reinterpret_borrow<py::dtype>(target).kind() != 'f') {
    target = np.attr("result_type")(target, py::dtype::of<double>());
  }
  if (py::reinterpret_borrow<py::dtype>(target).kind() == 'f') {
    // na_value is passed only for float targets, the only dtype here that can hold NaN.
    return frame.attr("to_numpy")(py::arg("dtype") = target, py::arg("na_value") = np.attr("nan"));
  }
  return frame.attr("to_numpy")(py::arg("dtype") = target);
}

std::string column_label(py::handle frame, py::ssize_t j) {
  // The label is looked up by position j, not by name, so duplicate or integer column labels still
  // show the right one.
  return py::repr(frame.attr("columns")[py::int_(j)]);
}

// TypeError: `name` must be numeric, and column j of the frame is not.
[[noreturn]] void refuse_column(py::handle frame, const char* name, const FrameColumns& cols) {
  throw py::type_error(std::string(name) + " must be a two-dimensional numeric array; got " +
                       type_name(frame) + " whose column " + column_label(frame, cols.bad) +
                       " (position " + std::to_string(cols.bad) + ") has dtype " + cols.bad_dtype);
}

// Whether every value of a non-empty float array is NaN. The first value answers nearly every
// call (scores are rarely NaN at all); the values are counted only when it is NaN.
bool every_value_nan(const py::array& a) {
  double first = 0.0;
  // item(0) needs at least one value: checked_scores calls this only when rows > 0. A first value
  // that is not NaN ends the check at once.
  if (as_double(a.attr("item")(0), first) && !std::isnan(first)) return false;
  // All NaN means the NaN count equals the number of values, e.g. 4 NaN among 4 values.
  return non_finite(a).nan == a.size();
}

}  // namespace

bool is_data_frame(py::handle obj) {
  // A numpy array is answered first, without reading sys.modules.
  if (py::isinstance<py::array>(obj)) return false;
  const py::object frame = frame_type();
  return frame && py::isinstance(obj, frame);
}

py::array matrix_values(py::handle obj) {
  if (is_data_frame(obj)) {
    const FrameColumns cols = frame_columns(obj);
    // A frame with an unreadable column is not refused here; it falls through to np.asarray, and
    // the caller deals with whatever dtype results.
    if (cols.bad < 0) return frame_values(obj, cols);
  }
  return py::reinterpret_borrow<py::array>(numpy().attr("asarray")(obj));
}

std::string unreadable_column(py::handle frame, py::ssize_t j) {
  bool extension = false;
  // Reads one column's dtype by position and returns its text when velto reads no number from it,
  // or an empty string when the column is readable.
  py::object dt = frame.attr("dtypes").attr("iloc")[py::int_(j)];
  return numeric_dtype(dt, extension) ? std::string() : std::string(py::str(dt));
}

py::array frame_column_values(py::handle frame, const std::vector<py::ssize_t>& positions) {
  py::list at;
  for (py::ssize_t p : positions) at.append(p);
  // Selects the given columns by position across all rows; they are read as float64 with missing
  // values as NaN, so every selected column must be numeric.
  py::object part =
      frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), at)];
  return part.attr("to_numpy")(py::arg("dtype") = py::dtype::of<double>(),
                               py::arg("na_value") = numpy().attr("nan"));
}

std::pair<py::ssize_t, py::ssize_t> model_matrix_shape(py::handle obj, const char* name) {
  // Anything but a frame is converted in full by numeric_matrix, with its checks on dimensions and
  // dtype.
  if (!is_data_frame(obj)) {
    const py::array a = numeric_matrix(obj, name);
    return {a.shape(0), a.shape(1)};
  }
  const py::tuple shape = obj.attr("shape");
  const py::list dtypes = obj.attr("dtypes").attr("tolist")();
  const py::object category = py::module_::import("pandas").attr("CategoricalDtype");
  for (py::ssize_t j = 0; j < static_cast<py::ssize_t>(dtypes.size()); ++j) {
    bool extension = false;
    // Unlike numeric_matrix, category columns are accepted here; the shape is read from the frame
    // itself, without converting its values.
    if (py::isinstance(dtypes[j], category) || numeric_dtype(dtypes[j], extension)) continue;
    FrameColumns cols;
    cols.bad = j;
    cols.bad_dtype = py::str(dtypes[j]);
    refuse_column(obj, name, cols);
  }
  return {shape[0].cast<py::ssize_t>(), shape[1].cast<py::ssize_t>()};
}

py::ssize_t sample_count(py::handle obj, const char* name) {
  // A negative length means the object has no usable length; the sample count is the first
  // dimension, not the number of elements.
  const py::ssize_t n = length_if_sized(obj);
  if (n < 0) {
    throw py::type_error(std::string(name) +
                         " must be an array-like with one row per sample; got " + type_name(obj));
  }
  return n;
}

void check_consistent_counts(const std::vector<std::pair<const char*, py::ssize_t>>& counts) {
  bool differ = false;
  // Every count is compared with the first; an empty list never reads front() because the loop
  // does not run, and returns.
  for (const auto& entry : counts) differ = differ || entry.second != counts.front().second;
  if (!differ) return;
  std::ostringstream msg;
  // e.g. counts X: 100 and y: 99 give "...samples: [100, 99] (X: 100, y: 99)".
  msg << "Found input variables with inconsistent numbers of samples: [";
  for (std::size_t i = 0; i < counts.size(); ++i) msg << (i ? ", " : "") << counts[i].second;
  msg << "] (";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    msg << (i ? ", " : "") << counts[i].first << ": " << counts[i].second;
  }
  msg << ")";
  throw py::value_error(msg.str());
}

void check_consistent_length(std::initializer_list<std::pair<const char*, py::handle>> inputs) {
  std::vector<std::pair<const char*, py::ssize_t>> counts;
  counts.reserve(inputs.size());
  // Each input is measured by sample_count, so an input without a length raises TypeError before
  // the counts are compared.
  for (const auto& [name, obj] : inputs) counts.emplace_back(name, sample_count(obj, name));
  check_consistent_counts(counts);
}

py::array numeric_matrix(py::handle obj, const char* name) {
  py::array a;
  if (is_data_frame(obj)) {
    const FrameColumns cols = frame_columns(obj);
    // A frame with a non-numeric column is refused with the column's label, position and dtype,
    // before any conversion.
    if (cols.bad >= 0) refuse_column(obj, name, cols);
    a = frame_values(obj, cols);
  } else {
    a = py::reinterpret_borrow<py::array>(numpy().attr("asarray")(obj));
  }
  const char kind = a.dtype().kind();
  const bool numeric = kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
  // One-dimensional data is refused rather than reshaped; e.g. a list of 5 numbers gives "X must
  // be a two-dimensional numeric array; got list of 1 dimension and dtype int64" (dtype as numpy
  // reads it).
  if (a.ndim() != 2 || !numeric) {
    std::ostringstream msg;
    msg << name << " must be a two-dimensional numeric array; got " << type_name(obj);
    msg << " of " << a.ndim() << " dimension" << (a.ndim() == 1 ? "" : "s") << " and dtype "
        << std::string(py::str(a.dtype()));
    throw py::type_error(msg.str());
  }
  return a;
}

namespace {

// How many of the labels pandas.isna finds missing.
py::ssize_t missing_count(const py::array& labels) {
  // pandas.isna flags None, NaN, NaT and pandas' NA alike, elementwise over the labels.
  return py::cast<py::ssize_t>(
      numpy().attr("count_nonzero")(py::module_::import("pandas").attr("isna")(labels)));
}

}  // namespace

void refuse_missing_labels(const py::array& labels, const std::string& name, py::handle classes) {
  const py::ssize_t missing = missing_count(labels);
  if (missing == 0) return;
  // e.g. 2 missing among 10 gives "y must hold a class label on every row; it holds 2 missing
  // labels (None or NaN) among 10 labels".
  std::string message = name + " must hold a class label on every row; it holds " +
                        std::to_string(missing) + " missing label" + (missing == 1 ? "" : "s") +
                        " (None or NaN) among " + std::to_string(labels.size()) + " labels";
  // The classes_ suffix is added only when a classes object is given; checked_labels passes None.
  if (!classes.is_none()) {
    message += " (classes_: " + std::string(py::str(classes.attr("tolist")())) + ")";
  }
  throw py::value_error(message);
}

namespace {

// Whether every item of a list or tuple, and of the lists and tuples among its items (labels given
// as a column), is a text or bytes. Type checks only: no Python code runs while the items are read.
bool only_texts(PyObject* seq) {
  // seq must be a list or tuple: the fast-sequence macros read its item array directly, without
  // calling into Python.
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  PyObject** items = PySequence_Fast_ITEMS(seq);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = items[i];
    if (PyUnicode_Check(v) || PyBytes_Check(v)) continue;
    // Nested lists and tuples are checked recursively, so a column of one-element lists of texts
    // still counts as texts only.
    if ((PyList_Check(v) || PyTuple_Check(v)) && only_texts(v)) continue;
    return false;
  }
  return true;
}

}  // namespace

py::array listed_class_labels(py::handle y, const py::array& read) {
  const char k = read.dtype().kind();
  // Only a text array built from a list or tuple can hide a missing label; any other input is
  // returned as numpy read it.
  if ((k != 'U' && k != 'S') || !(PyList_Check(y.ptr()) || PyTuple_Check(y.ptr()))) return read;
  if (only_texts(y.ptr())) return read;
  // Texts that numpy made of other items: only the items themselves tell a NaN from the text 'nan'.
  const py::array items = ravel(numpy().attr("asarray")(y, py::arg("dtype") = py::dtype("O")));
  return missing_count(items) > 0 ? items : read;
}

py::array checked_labels(py::handle y, const char* name, py::ssize_t rows, LabelKind kind,
                         py::handle estimator) {
  // Only class labels get the list rereading; scores always use np.ravel's reading.
  const py::array flat = kind == LabelKind::kClasses ? listed_class_labels(y, ravel(y)) : ravel(y);
  const std::string arg(name);
  if (flat.size() != rows) {
    throw py::value_error("the labels " + arg + " hold " + std::to_string(flat.size()) +
                          " values for " + std::to_string(rows) + " rows");
  }
  const char k = flat.dtype().kind();
  const std::string dtype = py::str(flat.dtype());
  if (k == 'c') {
    throw py::type_error(arg + " must hold real labels; got complex values (dtype " + dtype + ")");
  }
  const bool classes = kind == LabelKind::kClasses;
  py::ssize_t bad = 0;
  // Whether a class label may stand for no class (NaN, None, pandas' NA, NaT).
  bool missing = false;
  if (k == 'f') {
    const NonFiniteCount c = non_finite(flat);
    // For scores both NaN and infinity are bad; for class labels only infinity is, and NaN counts
    // as a missing label. e.g. [0., 1., nan] as classes raises the missing-label error, as scores
    // "holds 1 NaN or infinite value among 3 labels".
    bad = c.inf + (classes ? 0 : c.nan);
    missing = classes && c.nan > 0;
  } else if (k == 'O') {
    // Objects: every one a real number for a numeric score; NaN or infinite numbers counted.
    for (py::handle v : flat) {
      double d = 0.0;
      // Objects that read as numbers are checked like floats; an object that does not read as a
      // number is accepted as a class label only when as_double reports it is none.
      if (as_double(v, d)) {
        if (classes && std::isnan(d)) {
          missing = true;
        } else {
          bad += std::isfinite(d) ? 0 : 1;
        }
      } else if (!classes) {
        throw py::type_error(arg + " must hold numbers for this score; got " +
                             std::string(py::repr(v)) + " (" + type_name(v) + ")");
      } else {
        // Non-numeric objects such as texts are not flagged here; refuse_missing_labels then
        // decides through pandas.isna whether any label is actually missing.
        missing = true;
      }
    }
  } else if (k == 'M' || k == 'm') {
    // Dates and durations as class labels: NaT is no class.
    missing = classes;
  } else if (!classes && !real_kind(k)) {
    throw py::type_error(arg + " must hold numbers for this score; got values of dtype " + dtype);
  }
  // A class label that stands for no class names none of them.
  if (missing) refuse_missing_labels(flat, arg, py::none());
  if (bad > 0) {
    throw py::value_error(arg + " holds " + std::to_string(bad) + " NaN or infinite value" +
                          (bad == 1 ? "" : "s") + " among " + std::to_string(rows) +
                          " labels; labels must be finite");
  }
  // Unknown labels are checked only for class labels with a fitted estimator that has classes_; up
  // to five are shown, then ", ..." when there are more.
  if (classes && !estimator.is_none() && has_attr(estimator, "classes_")) {
    std::size_t count = 0;
    const std::vector<std::string> shown = unknown_labels(flat, estimator, count);
    if (count > 0) {
      std::ostringstream msg;
      msg << arg << " holds " << count << " label" << (count == 1 ? "" : "s") << " that "
          << type_name(estimator) << " was not fitted on: ";
      for (std::size_t i = 0; i < shown.size(); ++i) msg << (i ? ", " : "") << shown[i];
      if (count > shown.size()) msg << ", ...";
      msg << " (classes_: " << std::string(py::str(estimator.attr("classes_"))) << ")";
      throw py::value_error(msg.str());
    }
  }
  return flat;
}

py::array checked_predictions(py::handle output, py::ssize_t rows, py::handle estimator,
                              LabelKind kind) {
  const std::string method = method_name(estimator, "predict");
  const auto a = py::reinterpret_borrow<py::array>(numpy().attr("asarray")(output));
  // A column vector of shape (rows, 1) is accepted as well as (rows,); both are raveled to
  // (rows,).
  const bool one_per_row = (a.ndim() == 1 && a.shape(0) == rows) ||
                           (a.ndim() == 2 && a.shape(0) == rows && a.shape(1) == 1);
  if (!one_per_row) {
    throw py::value_error(method + " returned shape " + shape_text(a) + " for " +
                          std::to_string(rows) + " rows; expected one value per row, shape (" +
                          std::to_string(rows) + ",) or (" + std::to_string(rows) + ", 1)");
  }
  const char k = a.dtype().kind();
  py::array flat = ravel(a);
  // Text, date or object class predictions are returned as raveled; only objects are scanned, for
  // missing labels.
  if (kind == LabelKind::kClasses && !real_kind(k) && k != 'c') {
    if (k == 'O') checked_labels(flat, method.c_str(), rows, LabelKind::kClasses);
    return flat;
  }
  if (!real_kind(k) && k != 'O') {
    throw py::value_error(method + " returned values of dtype " + std::string(py::str(a.dtype())) +
                          "; expected one real number per row");
  }
  // Object outputs are checked one by one before the float64 conversion, since numpy would
  // otherwise turn None into NaN.
  if (k == 'O') require_real_numbers(flat, method);
  const auto values = py::reinterpret_borrow<py::array>(
      numpy().attr("asarray")(flat, py::arg("dtype") = py::dtype::of<double>()));
  const NonFiniteCount c = non_finite(values);
  if (c.rows > 0) {
    throw py::value_error(method + " returned " + std::to_string(c.rows) +
                          " NaN or infinite value" + (c.rows == 1 ? "" : "s") + " for " +
                          std::to_string(rows) + " rows; expected one finite number per row");
  }
  // Real class predictions keep their own dtype (integer labels stay integers) once shown finite;
  // scores are returned as float64.
  if (kind == LabelKind::kClasses) return flat;
  return values;
}

py::array checked_probabilities(py::handle output, py::ssize_t rows, py::handle estimator,
                                bool need_classes) {
  const std::string method = method_name(estimator, "predict_proba");
  const auto a = py::reinterpret_borrow<py::array>(numpy().attr("asarray")(output));
  if (a.ndim() != 2 || a.shape(0) != rows) {
    throw py::value_error(method + " returned shape " + shape_text(a) + " for " +
                          std::to_string(rows) + " rows; expected a table of shape (" +
                          std::to_string(rows) + ", n_classes)");
  }
  // The column count is checked against classes_ only when the caller asks and the estimator has
  // classes_, e.g. 3 columns for 2 classes raises.
  if (need_classes && !estimator.is_none() && has_attr(estimator, "classes_")) {
    const py::ssize_t n_classes = py::len(estimator.attr("classes_"));
    if (a.shape(1) != n_classes) {
      throw py::value_error(method + " returned " + std::to_string(a.shape(1)) + " columns for " +
                            std::to_string(n_classes) + " classes in classes_");
    }
  }
  const char k = a.dtype().kind();
  if (!real_kind(k) && k != 'O') {
    throw py::value_error(method + " returned values of dtype " + std::string(py::str(a.dtype())) +
                          "; expected probabilities");
  }
  if (k == 'O') require_real_numbers(ravel(a), method);
  const auto p = py::reinterpret_borrow<py::array>(
      numpy().attr("asarray")(a, py::arg("dtype") = py::dtype::of<double>()));
  // Counts rows with any value outside [0, 1] or not finite, per the message, in parallel by the
  // scan kernels.
  const std::ptrdiff_t bad =
      with_table(p, [](auto t) { return rows_outside(t, 0.0, 1.0, scan_threads(span_bytes(t))); });
  if (bad > 0) {
    throw py::value_error(method + " returned " + std::to_string(bad) + " row" +
                          (bad == 1 ? "" : "s") + " (of " + std::to_string(rows) +
                          ") holding values that are not finite numbers in [0, 1]");
  }
  return p;
}

py::object checked_scores(py::handle scores, py::ssize_t rows) {
  const std::string source = "the score function (score_config[\"score_func\"])";
  const auto a = py::reinterpret_borrow<py::array>(numpy().attr("asarray")(scores));
  const bool one_per_row = (a.ndim() == 1 && a.shape(0) == rows) ||
                           (a.ndim() == 2 && a.shape(0) == rows && a.shape(1) == 1);
  if (!one_per_row) {
    throw py::value_error(source + " returned shape " + shape_text(a) + " for " +
                          std::to_string(rows) + " rows; expected one score per row");
  }
  // Only an all-NaN float result is refused; some NaN scores pass, and non-float scores are not
  // scanned.
  if (rows > 0 && a.dtype().kind() == 'f' && every_value_nan(a)) {
    throw py::value_error(source + " returned NaN on every one of the " + std::to_string(rows) +
                          " rows");
  }
  // The caller gets its own scores object back, not the array made for checking.
  return py::reinterpret_borrow<py::object>(scores);
}

double finite_setting(py::handle value, const char* name) {
  double v = 0.0;
  // Booleans are refused although they convert to numbers, e.g. True gives TypeError rather than
  // 1.0.
  if (is_bool(value) || !as_double(value, v)) {
    throw py::type_error(std::string(name) + " must be a real number; got " +
                         std::string(py::repr(value)) + " (" + type_name(value) + ")");
  }
  // NaN and both infinities are refused with ValueError, separate from the TypeError for
  // non-numbers.
  if (!std::isfinite(v)) {
    throw py::value_error(std::string(name) + " must be a finite number; got " +
                          std::string(py::repr(value)));
  }
  return v;
}

long long int_setting(py::handle value, const char* name, long long low, long long high) {
  // Only Python ints and numpy integers are accepted: a float such as 3.0 is refused, not
  // truncated.
  const bool integer = PyLong_Check(value.ptr()) || py::isinstance(value, numpy().attr("integer"));
  if (is_bool(value) || !integer) {
    throw py::type_error(std::string(name) + " must be an integer; got " +
                         std::string(py::repr(value)) + " (" + type_name(value) + ")");
  }
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Long(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  // A value beyond long long sets overflow instead of raising, and is reported with the range like
  // any other out-of-range value.
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || v < low || v > high) {
    // An unbounded side is left out of the text, e.g. low 1 with high LLONG_MAX gives "must be at
    // least 1".
    std::string range = high == LLONG_MAX ? "at least " + std::to_string(low)
                        : low == LLONG_MIN
                            ? "at most " + std::to_string(high)
                            : "between " + std::to_string(low) + " and " + std::to_string(high);
    throw py::value_error(std::string(name) + " must be " + range + "; got " +
                          std::string(py::repr(value)));
  }
  return v;
}

void check_figsize(py::handle value, const char* name) {
  const std::string arg(name);
  const bool text = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr());
  // Texts are refused although they are sequences; "ab" would otherwise pass the length check as a
  // pair.
  if (text || !PySequence_Check(value.ptr())) {
    throw py::type_error(arg + " must be a pair of numbers (width, height) in inches; got " +
                         std::string(py::repr(value)) + " (" + type_name(value) + ")");
  }
  const py::ssize_t n = PySequence_Size(value.ptr());
  if (n < 0) throw py::error_already_set();
  if (n != 2) {
    throw py::value_error(arg + " must be a pair of numbers (width, height) in inches; got " +
                          std::to_string(n) + " values");
  }
  for (py::ssize_t i = 0; i < 2; ++i) {
    py::object v = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
    if (!v) throw py::error_already_set();
    double d = 0.0;
    if (is_bool(v) || !as_double(v, d)) {
      throw py::type_error(arg + " must be a pair of numbers (width, height) in inches; got " +
                           std::string(py::repr(value)));
    }
    // Written as a negated test so NaN, which fails every comparison, is refused along with zero,
    // negatives and infinities.
    if (!(std::isfinite(d) && d > 0)) {
      throw py::value_error(arg + " must be two positive finite numbers; got " +
                            std::string(py::repr(value)));
    }
  }
}

void check_result_size(double elements, double bytes_per_element, const char* setting) {
  const double bytes = elements * bytes_per_element;
  // Negated so a NaN or infinite byte count is refused too; the cap is 2 GiB.
  if (!(bytes <= kResultCapBytes)) {
    std::ostringstream msg;
    msg.precision(3);
    // Sizes are shown in GiB with three significant digits, e.g. 1e12 values at 24 bytes give
    // 2.24e+04 GiB.
    msg << setting << " asks for a result of " << elements << " values (" << bytes / (1 << 30)
        << " GiB), more than the " << kResultCapBytes / (1 << 30)
        << " GiB a single call may allocate; choose a smaller " << setting;
    throw py::value_error(msg.str());
  }
}

void check_grid(py::handle grid, int dimensions, const char* name) {
  // The count is read as an integer of at least 1, and the product is taken in double so it cannot
  // overflow: n 1000 in 2 dimensions gives 1e6 values, 24e6 bytes, under the cap.
  const double n = static_cast<double>(int_setting(grid, name, 1, LLONG_MAX));
  // The grid's coordinates and the values drawn on it: three float64 arrays of that size.
  check_result_size(std::pow(n, dimensions), 3 * sizeof(double), name);
}

void check_same_columns(std::initializer_list<std::pair<const char*, py::handle>> matrices) {
  const char* first = nullptr;
  py::ssize_t first_cols = 0;
  for (const auto& [name, m] : matrices) {
    // None and inputs that are not two-dimensional are skipped; the first 2-D input sets the
    // column count the rest must match.
    if (m.is_none()) continue;
    const py::tuple shape = numpy().attr("shape")(m);
    if (shape.size() != 2) continue;
    const auto cols = shape[1].cast<py::ssize_t>();
    if (first == nullptr) {
      first = name;
      first_cols = cols;
    } else if (cols != first_cols) {
      throw py::value_error(std::string(first) + " and " + name +
                            " must have the same number of columns; got " +
                            std::to_string(first_cols) + " (" + first + ") and " +
                            std::to_string(cols) + " (" + name + ")");
    }
  }
}

void check_no_infinity(py::handle matrix, const char* name, bool allow_nan, const char* needed_by) {
  const py::array a = matrix_values(matrix);
  // Only float arrays of at most two dimensions are scanned; integers and booleans cannot hold NaN
  // or infinity, and other kinds are left to the caller's own checks.
  if (a.dtype().kind() != 'f' || a.ndim() > 2) return;
  const NonFiniteCount c = non_finite(a);
  const py::ssize_t bad = c.inf + (allow_nan ? 0 : c.nan);
  if (bad == 0) return;
  const std::string what = allow_nan ? " infinite value" : " NaN or infinite value";
  throw py::value_error(std::string(name) + " contains " + std::to_string(bad) + what +
                        (bad == 1 ? "" : "s") + "; " + needed_by + " needs " +
                        (allow_nan ? "finite values or NaN" : "finite values"));
}

NonFiniteCount non_finite_values(const py::array& values) {
  // Returns a count of zero for anything that is not a float array of at most two dimensions.
  if (values.dtype().kind() != 'f' || values.ndim() > 2) return {};
  return non_finite(values);
}

void check_one_column(py::handle x, const char* name, py::ssize_t rows, bool compared) {
  // A column compared with bounds is compared itself: a list or tuple has no elementwise
  // comparison, and None or a plain number is no column at all.
  if (compared && !py::isinstance<py::array>(x) && !has_attr(x, "__array__")) {
    throw py::type_error(std::string(name) +
                         " must be one column as a numpy array or pandas Series; got " +
                         (x.is_none() ? std::string("None") : type_name(x)));
  }
  // A numpy array is used as is; anything else goes through np.asarray, e.g. a pandas Series
  // becomes its values.
  const auto a = py::isinstance<py::array>(x)
                     ? py::reinterpret_borrow<py::array>(x)
                     : py::reinterpret_borrow<py::array>(numpy().attr("asarray")(x));
  if (a.ndim() != 1) {
    throw py::value_error(std::string(name) +
                          " must be one column (a one-dimensional array); got " + "shape " +
                          shape_text(a));
  }
  if (a.dtype().kind() == 'c') {
    throw py::type_error(std::string(name) + " must hold real values; got complex values (dtype " +
                         std::string(py::str(a.dtype())) + ")");
  }
  // Text, bytes, dates and raw records cannot be compared with numeric bounds (objects are left
  // to Python's own comparisons).
  if (!real_kind(a.dtype().kind()) && a.dtype().kind() != 'O') {
    throw py::type_error(std::string(name) + " must hold numbers; got values of dtype " +
                         std::string(py::str(a.dtype())));
  }
  // A negative rows skips the length check.
  if (rows >= 0 && a.shape(0) != rows) {
    throw py::value_error(std::string(name) + " holds " + std::to_string(a.shape(0)) +
                          " values for " + std::to_string(rows) + " rows");
  }
}

void check_fixed_names(py::handle feature_names, py::ssize_t columns) {
  if (feature_names.is_none()) return;
  const py::ssize_t n = length_if_sized(feature_names);
  // Names without a length are not checked here.
  if (n < 0) return;
  if (n != columns) {
    throw py::value_error("feature_names holds " + std::to_string(n) +
                          " names (fixed at the first fit or given), but the data has " +
                          std::to_string(columns) +
                          " columns; set feature_names = None to fill them again from the data");
  }
}

}  // namespace velto::glue
