// ResidualConformalRegressor: a calibrated band around a fitted regressor's predictions, from two
// LightGBM quantile models of its training residuals and a correction learned on calibration rows.
#include "diagnoser/trustband/trustband.hpp"
#include "kernels/conformal_band.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/feature_names.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::trustband {

namespace {

// The attributes `evaluate` sets, dropped by a later successful `fit`.
const char* const kEvaluated[] = {"coverage", "width", "uncover", "test_x", "test_y", "pred_test"};

py::array ravel(py::handle values) {
  return py::reinterpret_borrow<py::array>(lib("np").attr("ravel")(values));
}

// The point model's predictions for `x`, checked to hold one finite number per row: flattened as
// numpy gives them, or read as float64 when the model returned objects (numbers in an object
// array).
py::array checked_output(py::handle model, py::handle p, py::ssize_t rows) {
  py::array checked = glue::checked_predictions(p, rows, model);
  py::array flat = ravel(p);
  return flat.dtype().kind() == 'O' ? checked : flat;
}

py::array predictions(py::handle model, py::handle x, py::ssize_t rows) {
  return checked_output(model, model.attr("predict")(x), rows);
}

// Whether `p` is a one-dimensional float64 ndarray of `rows` values.
bool float64_vector(py::handle p, py::ssize_t rows) {
  if (!py::isinstance<py::array>(p)) return false;
  const auto a = py::reinterpret_borrow<py::array>(p);
  return a.ndim() == 1 && a.shape(0) == rows && a.dtype().equal(py::dtype::of<double>());
}

// What the quantile models read of `x`, the numbers the entry checks read. An array, or a frame of
// numpy-typed columns, is handed on as it is (LightGBM names its features after the frame's
// labels). A frame with extension columns (pyarrow-backed or nullable numbers, which LightGBM may
// refuse) is handed on as the numeric matrix of the entry checks, in a frame with the same labels:
// the quantile models then learn and read what they learn and read of the frame's float copy.
py::object quantile_input(py::handle x, const char* name) {
  py::object same = py::reinterpret_borrow<py::object>(x);
  if (!glue::is_data_frame(x)) return same;
  bool extension = false;
  for (py::handle dt : py::list(x.attr("dtypes").attr("tolist")())) {
    extension = extension || !py::isinstance<py::dtype>(dt);
  }
  if (!extension) return same;
  return lib("pd").attr("DataFrame")(glue::numeric_matrix(x, name),
                                     py::arg("columns") = x.attr("columns"),
                                     py::arg("copy") = false);
}

// A quantile model's predictions for `x`, flattened, checked to hold one value per row.
py::array quantile_predictions(py::handle model, py::handle x, py::ssize_t rows) {
  py::array p = ravel(model.attr("predict")(x));
  if (p.size() != rows) {
    throw py::value_error("the quantile model's predict returned " + std::to_string(p.size()) +
                          " values for " + std::to_string(rows) + " rows");
  }
  return p;
}

// Values computed in the kernel, with the count of those that are NaN or infinite made as they
// were computed; -1 when numpy computed them, for require_finite to scan.
struct Computed {
  py::object values;
  std::ptrdiff_t not_finite = -1;
};

// y - pred: in the kernel when numpy's result is float64 (one side float64, the other float64,
// int64 or int32), else numpy's own subtraction.
Computed residuals_of(py::array y, py::array pred) {
  const glue::Column yc = real_column(y);
  const glue::Column pc = real_column(pred);
  if (yc.fast() && pc.fast() && (is_float64(yc) || is_float64(pc))) {
    py::array_t<double> out(yc.size);
    double* dst = out.mutable_data();
    std::size_t bad = 0;
    {
      py::gil_scoped_release release;
      visit_real(yc,
                 [&](auto yv) { visit_real(pc, [&](auto pv) { bad = residuals(yv, pv, dst); }); });
    }
    return {std::move(out), static_cast<std::ptrdiff_t>(bad)};
  }
  return {y - pred};
}

// max(r - upper, lower - r) with r = y - pred, per calibration row.
Computed scores_of(py::array y, py::array pred, py::array lower, py::array upper) {
  const glue::Column yc = real_column(y);
  const glue::Column pc = real_column(pred);
  const glue::Column lc = real_column(lower);
  const glue::Column uc = real_column(upper);
  if (yc.fast() && pc.fast() && (is_float64(yc) || is_float64(pc)) && is_float64(lc) &&
      is_float64(uc)) {
    py::array_t<double> out(yc.size);
    double* dst = out.mutable_data();
    std::size_t bad = 0;
    {
      py::gil_scoped_release release;
      visit_real(yc, [&](auto yv) {
        visit_real(pc, [&](auto pv) {
          bad = conformity_scores(yv, pv, float64_view(lc), float64_view(uc), dst);
        });
      });
    }
    return {std::move(out), static_cast<std::ptrdiff_t>(bad)};
  }
  py::object r = y - pred;
  return {lib("np").attr("maximum")(r - upper, lower - r)};
}

// (low, up) = ((pred + lower) - q, (pred + upper) + q).
std::pair<py::object, py::object> band_of(py::array pred, py::array lower, py::array upper,
                                          py::handle q) {
  const glue::Column pc = real_column(pred);
  const glue::Column lc = real_column(lower);
  const glue::Column uc = real_column(upper);
  double qv = 0.0;
  if (pc.fast() && is_float64(lc) && is_float64(uc) && float64_scalar_value(q, qv)) {
    py::array_t<double> low(pc.size);
    py::array_t<double> up(pc.size);
    double* lo = low.mutable_data();
    double* hi = up.mutable_data();
    py::gil_scoped_release release;
    visit_real(pc,
               [&](auto pv) { band_bounds(pv, float64_view(lc), float64_view(uc), qv, lo, hi); });
    return {std::move(low), std::move(up)};
  }
  py::object up = (pred + upper) + q;
  py::object low = (pred + lower) - q;
  return {low, up};
}

struct Band {
  py::array low;
  py::array pred;
  py::array up;
};

// The triple returned by the object's own `predict` (a subclass may replace it).
Band band_from_predict(py::handle self, py::handle x, py::ssize_t rows) {
  py::object result = self.attr("predict")(x);
  PyObject* seq = PySequence_Fast(result.ptr(), "predict must return (lower, point, upper)");
  if (seq == nullptr) throw py::error_already_set();
  py::object keep = py::reinterpret_steal<py::object>(seq);
  if (PySequence_Fast_GET_SIZE(seq) != 3) {
    throw py::value_error("predict must return three arrays (lower, point, upper)");
  }
  // np.ravel may run the items' own code (__array__), which may empty a list predict returned:
  // each item is held before any of them is converted.
  py::object lower = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(seq, 0));
  py::object point = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(seq, 1));
  py::object upper = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(seq, 2));
  Band b{ravel(lower), ravel(point), ravel(upper)};
  for (const py::array* a : {&b.low, &b.pred, &b.up}) {
    if (a->size() != rows) {
      throw py::value_error("predict returned " + std::to_string(a->size()) + " values for " +
                            std::to_string(rows) + " rows");
    }
  }
  return b;
}

struct Checked {
  std::size_t covered = 0;
  py::object width;    // null unless asked for
  py::object uncover;  // null unless asked for
};

// Coverage count, widths and uncovered rows of a band against labels, in one pass.
Checked check_against(const Band& b, py::array y, bool want_width, bool want_uncover) {
  const glue::Column lc = real_column(b.low);
  const glue::Column uc = real_column(b.up);
  const glue::Column yc = real_column(y);
  Checked out;
  if (is_float64(lc) && is_float64(uc) && yc.fast()) {
    py::array_t<double> width(want_width ? lc.size : 0);
    double* w = want_width ? width.mutable_data() : nullptr;
    BandCheck result;
    {
      py::gil_scoped_release release;
      result = visit_real(yc, [&](auto yv) {
        return check_band(float64_view(lc), float64_view(uc), yv, w, want_uncover);
      });
    }
    out.covered = result.covered;
    if (want_width) out.width = std::move(width);
    if (want_uncover) out.uncover = glue::index_array(result.uncovered);
    return out;
  }
  py::object np = lib("np");
  py::object inside =
      np.attr("logical_and")(glue::compare(b.low, y, Py_LE), glue::compare(y, b.up, Py_LE));
  out.covered = py::cast<std::size_t>(np.attr("count_nonzero")(inside));
  if (want_width) {
    out.width = np.attr("maximum")(0, b.up - b.low);
  }
  if (want_uncover) out.uncover = np.attr("flatnonzero")(np.attr("logical_not")(inside));
  return out;
}

py::object widths_of(const Band& b) {
  const glue::Column lc = real_column(b.low);
  const glue::Column uc = real_column(b.up);
  if (is_float64(lc) && is_float64(uc)) {
    py::array_t<double> width(lc.size);
    double* w = width.mutable_data();
    py::gil_scoped_release release;
    band_widths(float64_view(lc), float64_view(uc), w);
    return std::move(width);
  }
  return lib("np").attr("maximum")(0, b.up - b.low);
}

py::ssize_t rows_of(py::handle x, const char* name) { return glue::sample_count(x, name); }

// The column labels of the first frame among the fit's data (train_x, then calib_x, whose orders
// the fit checked against each other), as a one-dimensional object array; null without a frame.
py::object fitted_frame_labels(py::handle train_x, py::handle calib_x) {
  for (py::handle x : {train_x, calib_x}) {
    if (glue::is_data_frame(x)) {
      return object_array(py::list(x.attr("columns").attr("tolist")()));
    }
  }
  return py::object();
}

// Data banded after the fit is read by column position, as the fit read its frame: a frame that
// lists the fit frame's columns in another order would be banded on the wrong columns.
void check_fitted_columns(py::handle self, py::handle x) {
  glue::check_fitted_frame(x, "x", glue::attr_or(self, "feature_names_in_", py::none()));
}

py::object fraction(std::size_t count, py::ssize_t n) {
  return glue::float64_scalar(static_cast<double>(count) / static_cast<double>(n));
}

// ---- methods --------------------------------------------------------------------------------

py::object regressor_init(Call& call) {
  py::object self = call.self();
  glue::store_arguments(
      call, {"estimator", "alpha", "depth", "rand", "feature_names", "truncated_columns_dict"});
  py::dict params;
  params["objective"] = "quantile";
  params["metric"] = "quantile";
  params["max_depth"] = self.attr("depth");
  params["boosting_type"] = "gbdt";
  params["random_state"] = self.attr("rand");
  self.attr("params_dict") = params;
  return py::none();
}

// LGBMRegressor(alpha=level, **params_dict[, verbose=-1]): without the last keyword every fit
// prints LightGBM's Info lines.
py::object quantile_regressor(py::handle params, py::handle level) {
  py::dict kwargs;
  kwargs["alpha"] = level;
  bool has_verbose = false;
  for (auto item : params.attr("items")()) {
    py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
    py::object key = kv[0];
    if (kwargs.contains(key)) {
      throw py::type_error("LGBMRegressor() got multiple values for keyword argument '" +
                           std::string(py::str(key)) + "'");
    }
    has_verbose = has_verbose || glue::equal(key, py::str("verbose"));
    kwargs[key] = kv[1];
  }
  if (!has_verbose) kwargs["verbose"] = -1;
  return lib("LGBMRegressor")(**kwargs);
}

py::object regressor_fit(Call& call) {
  py::object self = call.self();
  py::object train_x = call["train_x"];
  py::object calib_x = call["calib_x"];
  const CheckedLabels labels = check_regressor_fit("ResidualConformalRegressor.fit", train_x,
                                                   call["train_y"], calib_x, call["calib_y"]);
  check_data_names({{"train_x", train_x}, {"calib_x", calib_x}}, self.attr("feature_names"));
  const py::object frame_labels = fitted_frame_labels(train_x, calib_x);
  py::object alpha = self.attr("alpha");
  const double a = checked_alpha(alpha, true);
  py::array train_y = labels.first;
  py::array calib_y = labels.second;
  const py::ssize_t c = calib_y.size();

  py::object estimator = self.attr("estimator");
  py::array pred_calib = predictions(estimator, calib_x, c);
  // The training predictions of a float64 vector are first read by the residual kernel, which
  // counts what is not finite; only then are they checked, with the same message. Any other
  // output is checked at once.
  py::object raw_train = estimator.attr("predict")(train_x);
  const bool deferred = float64_vector(raw_train, train_y.size());
  py::array pred_train = deferred ? py::reinterpret_borrow<py::array>(raw_train)
                                  : checked_output(estimator, raw_train, train_y.size());
  // Finite labels and predictions, but their difference may overflow.
  const Computed residuals = residuals_of(train_y, pred_train);
  if (deferred && residuals.not_finite != 0) {
    glue::checked_predictions(raw_train, train_y.size(), estimator);
  }
  py::object residual_train = residuals.values;
  require_finite(residual_train,
                 "the training residuals must be finite numbers: the point model "
                 "predicts NaN or infinity for train_x",
                 residuals.not_finite);

  py::object levels[2] = {alpha / py::int_(2), py::int_(1) - alpha / py::int_(2)};
  py::object params = self.attr("params_dict");
  const py::object train_q = quantile_input(train_x, "train_x");
  const py::object calib_q = quantile_input(calib_x, "calib_x");
  py::list models;
  py::array calib[2];
  for (int k = 0; k < 2; ++k) {
    py::object model = quantile_regressor(params, levels[k]);
    model.attr("fit")(train_q, residual_train);
    models.append(model);
    calib[k] = quantile_predictions(model, calib_q, c);
  }
  const Computed computed = scores_of(calib_y, pred_calib, calib[0], calib[1]);
  py::object scores = computed.values;
  // A NaN or infinite score would make the correction NaN or infinite, and every band with it.
  require_finite(scores,
                 "the conformity scores of the calibration rows must be finite numbers: "
                 "the point model or a quantile model predicts NaN or infinity for "
                 "calib_x",
                 computed.not_finite);

  // The conformal level (1 - alpha)(c + 1)/c, capped at 1: few calibration rows then give the
  // largest score instead of a level numpy refuses.
  const double cd = static_cast<double>(c);
  double level = ((1.0 - a) * (cd + 1.0)) / cd;
  if (level > 1.0) level = 1.0;
  py::object q = lib("np").attr("quantile")(scores, py::float_(level));

  self.attr("quantile_model") = models;
  self.attr("q") = q;
  // The earlier evaluation described the previous band: no query may report it now.
  py::dict state = self.attr("__dict__");
  for (const char* name : kEvaluated) {
    if (state.contains(name)) PyDict_DelItemString(state.ptr(), name);
  }
  // The labels later frames are held to: those of this fit's frame, none after a fit on arrays.
  if (frame_labels) {
    self.attr("feature_names_in_") = frame_labels;
  } else if (state.contains("feature_names_in_")) {
    PyDict_DelItemString(state.ptr(), "feature_names_in_");
  }
  return py::none();
}

// The quantile models learned the columns of train_x: data banded later has as many.
void check_band_columns(py::handle models, const py::array& x) {
  py::object learned = glue::attr_or(models[py::int_(0)], "n_features_in_", py::none());
  if (learned.is_none()) return;
  const auto columns = learned.cast<py::ssize_t>();
  if (x.shape(1) != columns) {
    throw py::value_error("x has " + std::to_string(x.shape(1)) +
                          " columns, but the band was fitted on train_x with " +
                          std::to_string(columns) + " columns");
  }
}

py::object predict(Call& call) {
  py::object self = call.self();
  py::object x = call["x"];
  const py::array matrix = glue::numeric_matrix(x, "x");
  const py::ssize_t rows = rows_of(x, "x");
  py::object models = glue::fitted_attr(self, "quantile_model", "predict");
  check_band_columns(models, matrix);
  check_fitted_columns(self, x);
  py::object q = self.attr("q");
  py::array pred = predictions(self.attr("estimator"), x, rows);
  const py::object x_q = quantile_input(x, "x");
  py::array upper = quantile_predictions(models[py::int_(1)], x_q, rows);
  py::array lower = quantile_predictions(models[py::int_(0)], x_q, rows);
  auto [low, up] = band_of(pred, lower, upper, q);
  return py::make_tuple(low, pred, up);
}

py::object evaluate_coverage(Call& call) {
  py::object x = call["x"];
  py::array y = check_regressor_test(x, call["y"], "x", "y");
  check_fitted_columns(call.self(), x);
  const Band b = band_from_predict(call.self(), x, y.size());
  return fraction(check_against(b, y, false, false).covered, y.size());
}

py::object evaluate_interval_width(Call& call) {
  py::object x = call["x"];
  glue::numeric_matrix(x, "x");
  check_fitted_columns(call.self(), x);
  return widths_of(band_from_predict(call.self(), x, rows_of(x, "x")));
}

py::object evaluate_uncovered_spot(Call& call) {
  py::object x = call["x"];
  py::array y = check_regressor_test(x, call["y"], "x", "y");
  check_fitted_columns(call.self(), x);
  const Band b = band_from_predict(call.self(), x, y.size());
  return check_against(b, y, false, true).uncover;
}

py::object regressor_diagnose_perf(Call& call) {
  py::object x = call["x"];
  py::array y = check_regressor_test(x, call["y"], "x", "y");
  check_fitted_columns(call.self(), x);
  py::object np = lib("np");
  // A stable sort: rows with equal responses keep their order.
  py::object order = np.attr("argsort")(y, py::arg("kind") = "stable");
  const Band b = band_from_predict(call.self(), x, y.size());
  py::object take = np.attr("take");
  py::dict record;
  record["key"] = "reliability_perf";
  record["index"] = py::module_::import("builtins").attr("range")(py::len(order));
  record["Lower Bound"] = take(b.low, order);
  record["Upper Bound"] = take(b.up, order);
  record["Point Prediction"] = take(b.pred, order);
  record["True Response"] = take(y, order);
  return std::move(record);
}

py::object evaluate(Call& call) {
  py::object self = call.self();
  py::object x = call["x"];
  py::array y = check_regressor_test(x, call["y"], "x", "y");
  // The views read x's columns by the feature names.
  check_data_names({{"x", x}}, self.attr("feature_names"));
  check_fitted_columns(self, x);
  const Band b = band_from_predict(self, x, y.size());
  Checked result = check_against(b, y, true, true);
  self.attr("coverage") = fraction(result.covered, y.size());
  self.attr("width") = result.width;
  self.attr("uncover") = result.uncover;
  self.attr("test_x") = x;
  self.attr("test_y") = y;
  self.attr("pred_test") = b.pred;
  return py::none();
}

py::object regressor_diagnose_result(Call& call) {
  py::object self = call.self();
  py::object coverage = glue::fitted_attr(self, "coverage", "diagnose_result", "evaluate");
  py::object width = self.attr("width");
  py::dict record;
  record["key"] = "reliability_result";
  record["title"] = "Results:";
  record["coverage"] = py::str("Empirical Coverage: ") + number_text(coverage);
  record["bandwidth"] =
      py::str("Average Bandwidth: ") + number_text(glue::float64_scalar(mean_width(width)));
  return std::move(record);
}

}  // namespace

void register_regressor(py::module_ m, py::list feature_names_default) {
  glue::ClassBuilder cls(m, "ResidualConformalRegressor", py::tuple(), py::none());
  cls.method(
      "__init__",
      {arg("estimator"), arg("alpha", 0.05), arg("depth", 7), arg("rand", 0),
       arg("feature_names", feature_names_default), glue::arg_none("truncated_columns_dict")},
      regressor_init);
  cls.method("fit", {arg("train_x"), arg("train_y"), arg("calib_x"), arg("calib_y")},
             regressor_fit);
  cls.method("predict", {arg("x")}, predict);
  cls.method("evaluate_coverage", {arg("x"), arg("y")}, evaluate_coverage);
  cls.method("evaluate_interval_width", {arg("x")}, evaluate_interval_width);
  cls.method("evaluate_uncovered_spot", {arg("x"), arg("y")}, evaluate_uncovered_spot);
  cls.method("diagnose_perf", {arg("x"), arg("y")}, regressor_diagnose_perf);
  cls.method("evaluate", {arg("x"), arg("y")}, evaluate);
  cls.method("diagnose_result", {}, regressor_diagnose_result);
  add_regressor_views(cls);
  cls.build();
}

}  // namespace velto::trustband
