// pareto_plot: tuning trials drawn as a two-objective Pareto front, score against the number of
// local linear models. The front and the crowding of its labels come from the kernel; matplotlib's
// pylab interface is imported at call time, so importing the module does not load matplotlib.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "automl/tune/tune.hpp"
#include "kernels/pareto_front.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::tune {

namespace {

constexpr const char* kParetoDoc =
    R"(This function provides a pareto plot based on two objectives (of reludnn).

    Parameters
    ----------
    score : np.array of shape (n_trials, )
        the performance score of each trial
    nllms : np.array of shape (n_trials, )
        the number of local linear models of each trial, same length
    sign : int, default=1
        1: the larger score is the better; -1: the smaller score is the better
    xlim : None or a pair (low, high), default=None
        the range of the x axis
    ylim : None or a pair (low, high), default=None
        the range of the y axis
    plot_arrow : bool, default=False
        when true, a label that crowds an earlier front label is moved off and joined to its
        point by an arrow
    figsize : tuple, default=(6, 4)
        the figure size, handed to matplotlib's figure unchanged
    )";

// A label closer than this (in scale-normalised distance) to an earlier one is moved.
constexpr double kCrowded = 0.08;

using Floats = glue::AlignedArray<double>;

// np.ravel(np.array(values)) as float64.
Floats flat_numbers(py::handle values, const char* name) {
  py::object np = lib("np");
  py::object flat = np.attr("ravel")(np.attr("array")(values));
  const char kind = py::reinterpret_borrow<py::array>(flat).dtype().kind();
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::type_error(std::string(name) + " must hold one number per trial; got dtype " +
                         std::string(py::str(py::reinterpret_borrow<py::array>(flat).dtype())));
  }
  return glue::aligned_array<double>(flat);
}

// None, or a pair whose ends subtract to the axis scale (high - low, signed).
bool limit_range(py::handle limit, const char* name, double& range) {
  if (limit.is_none()) return false;
  const Py_ssize_t size = PyObject_Length(limit.ptr());
  if (size != 2) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + " must be None or a pair (low, high); got " +
                          std::string(py::repr(limit)));
  }
  py::object low = limit[py::int_(0)];
  py::object high = limit[py::int_(1)];
  // matplotlib refuses NaN and infinite limits only after the figure is drawn.
  glue::finite_setting(low, name);
  glue::finite_setting(high, name);
  range = glue::float_value(high - low, name);
  return true;
}

// Largest minus smallest over the trials that take part.
double span(const double* v, const std::vector<std::int64_t>& front,
            const std::vector<std::int64_t>& rest) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const auto* part : {&front, &rest}) {
    for (std::int64_t t : *part) {
      lo = std::min(lo, v[t]);
      hi = std::max(hi, v[t]);
    }
  }
  return hi - lo;
}

py::array_t<double> gather(const double* v, const std::vector<std::int64_t>& trials) {
  py::array_t<double> out(static_cast<py::ssize_t>(trials.size()));
  double* dst = out.mutable_data();
  for (std::size_t k = 0; k < trials.size(); ++k) dst[k] = v[trials[k]];
  return out;
}

py::object pareto_plot(Call& call) {
  Floats score = flat_numbers(call["score"], "score");
  Floats count = flat_numbers(call["nllms"], "nllms");
  const auto n = static_cast<std::size_t>(score.size());
  if (static_cast<std::size_t>(count.size()) != n) {
    throw py::value_error("score and nllms must hold one value per trial; got " +
                          std::to_string(n) + " scores and " + std::to_string(count.size()) +
                          " counts");
  }
  const double sign = glue::finite_setting(call["sign"], "sign");
  // None leaves the size to matplotlib's settings.
  if (!call["figsize"].is_none()) glue::check_figsize(call["figsize"]);
  double xrange = 0.0;
  double yrange = 0.0;
  const bool fixed_x = limit_range(call["xlim"], "xlim", xrange);
  const bool fixed_y = limit_range(call["ylim"], "ylim", yrange);
  const bool plot_arrow = glue::truthy(call["plot_arrow"]);

  // NumPy's own argsort fixes the order of equal counts, so the front's order equals numpy's.
  glue::AlignedArray<std::int64_t> order =
      glue::aligned_array<std::int64_t>(lib("np").attr("argsort")(count));

  const double* s = score.data();
  const double* c = count.data();
  const std::int64_t* ord = order.data();
  ParetoSplit split;
  {
    py::gil_scoped_release release;
    std::vector<double> gain(n);
    std::vector<double> size(n);
    for (std::size_t i = 0; i < n; ++i) {
      gain[i] = sign * s[i];
      size[i] = -c[i];
    }
    split = pareto_split(gain.data(), size.data(), n, ord);
  }
  if ((!fixed_x || !fixed_y) && split.front.empty()) {
    throw py::value_error(
        "pareto_plot needs a trial with both a score and a count to scale the axes; every trial "
        "has a NaN (give xlim and ylim to draw an empty plot)");
  }
  if (!fixed_x) xrange = span(s, split.front, split.rest);
  if (!fixed_y) yrange = span(c, split.front, split.rest);

  py::array_t<double> rest_x = gather(s, split.rest);
  py::array_t<double> rest_y = gather(c, split.rest);
  py::array_t<double> front_x = gather(s, split.front);
  py::array_t<double> front_y = gather(c, split.front);
  const std::size_t m = split.front.size();
  std::vector<char> crowded(m, 0);
  if (plot_arrow) {
    py::gil_scoped_release release;
    crowded = crowded_labels(front_x.data(), front_y.data(), m, xrange, yrange, kCrowded);
  }

  py::module_ plt = py::module_::import("matplotlib.pylab");
  plt.attr("figure")(py::arg("figsize") = call["figsize"]);
  plt.attr("scatter")(rest_x, rest_y, py::arg("color") = "blue", py::arg("alpha") = 0.5);
  plt.attr("scatter")(front_x, front_y, py::arg("color") = "blue", py::arg("s") = 50);
  plt.attr("plot")(front_x, front_y, py::arg("color") = "blue", py::arg("linewidth") = 1);
  py::object uniform = lib("np").attr("random").attr("uniform");
  py::object annotate = plt.attr("annotate");
  for (std::size_t i = 0; i < m; ++i) {
    const double px = front_x.data()[i];
    const double py_ = front_y.data()[i];
    py::str text(std::to_string(split.front[i]));
    double loc1 = px + 0.005 * xrange;
    double loc2 = py_ + 0.01 * yrange;
    if (crowded[i]) {
      const double u1 = glue::float_value(uniform(0.05, 0.2), "np.random.uniform");
      const double u2 = glue::float_value(uniform(0.05, 0.2), "np.random.uniform");
      loc1 += u1 * (-sign) * xrange;
      loc2 += u2 * yrange;
      py::dict arrow;
      arrow["arrowstyle"] = "->";
      annotate(text, py::arg("xy") = py::make_tuple(px, py_),
               py::arg("xytext") = py::make_tuple(loc1, loc2), py::arg("xycoords") = "data",
               py::arg("color") = "red", py::arg("arrowprops") = arrow, py::arg("fontsize") = 16);
    } else {
      annotate(text, py::arg("xy") = py::make_tuple(loc1, loc2), py::arg("xycoords") = "data",
               py::arg("color") = "red", py::arg("fontsize") = 16);
    }
  }
  plt.attr("xlabel")("Score");
  plt.attr("ylabel")("#LLMs");
  plt.attr("xlim")(call["xlim"]);
  plt.attr("ylim")(call["ylim"]);
  plt.attr("title")("Bi-objective Pareto Plot");
  plt.attr("show")();
  return py::none();
}

}  // namespace

void register_pareto_plot(py::module_ m) {
  m.attr("pareto_plot") = glue::make_method(
      "pareto_plot", "pareto_plot", py::str(m.attr("__name__")),
      {arg("score"), arg("nllms"), arg("sign", 1), arg_none("xlim"), arg_none("ylim"),
       arg("plot_arrow", false), arg("figsize", py::make_tuple(6, 4))},
      pareto_plot, py::str(kParetoDoc));
}

}  // namespace velto::tune
