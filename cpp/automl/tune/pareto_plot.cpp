// pareto_plot: tuning trials drawn as a two-objective Pareto front, score against the number of
// local linear models. The front and the crowding of its labels come from the kernel; matplotlib's
// pylab interface is imported at call time, so importing the module does not load matplotlib. A
// call that fails part-way closes what it opened.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "automl/tune/tune.hpp"
#include "kernels/trial_points.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/new_figure.hpp"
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
  if (glue::length_if_sized(limit) != 2) {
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

// The checked arguments: the trials' scores and counts, the sign, the axis scales.
struct ParetoInputs {
  Floats score;
  Floats count;
  double sign = 1.0;
  bool fixed_x = false;
  bool fixed_y = false;
  double xrange = 0.0;
  double yrange = 0.0;
  bool plot_arrow = false;
};

ParetoInputs pareto_inputs(Call& call) {
  ParetoInputs in;
  in.score = flat_numbers(call["score"], "score");
  in.count = flat_numbers(call["nllms"], "nllms");
  if (in.count.size() != in.score.size()) {
    throw py::value_error("score and nllms must hold one value per trial; got " +
                          std::to_string(in.score.size()) + " scores and " +
                          std::to_string(in.count.size()) + " counts");
  }
  in.sign = glue::finite_setting(call["sign"], "sign");
  // None leaves the size to matplotlib's settings.
  if (!call["figsize"].is_none()) glue::check_figsize(call["figsize"]);
  in.fixed_x = limit_range(call["xlim"], "xlim", in.xrange);
  in.fixed_y = limit_range(call["ylim"], "ylim", in.yrange);
  in.plot_arrow = glue::truthy(call["plot_arrow"]);
  return in;
}

// The trials of a group as points (score, count).
struct Points {
  py::array_t<double> x;
  py::array_t<double> y;
};

Points gather(const ParetoInputs& in, const std::vector<std::int64_t>& trials) {
  Points out{py::array_t<double>(static_cast<py::ssize_t>(trials.size())),
             py::array_t<double>(static_cast<py::ssize_t>(trials.size()))};
  gather_trials(in.score.data(), trials, out.x.mutable_data());
  gather_trials(in.count.data(), trials, out.y.mutable_data());
  return out;
}

// The front and the other trials, and which front labels crowd an earlier one. Sets the axis
// scales that no limit fixed to the span of the trials.
struct ParetoPoints {
  std::vector<std::int64_t> front_trials;
  Points front;
  Points rest;
  std::vector<char> crowded;
};

ParetoPoints pareto_points(ParetoInputs& in) {
  // NumPy's own argsort fixes the order of equal counts, so the front's order equals numpy's.
  glue::AlignedArray<std::int64_t> order =
      glue::aligned_array<std::int64_t>(lib("np").attr("argsort")(in.count));
  const auto n = static_cast<std::size_t>(in.score.size());
  const double* s = in.score.data();
  const double* c = in.count.data();
  const std::int64_t* ord = order.data();
  ParetoSplit split;
  {
    py::gil_scoped_release release;
    split = score_count_front(s, c, n, in.sign, ord);
  }
  if ((!in.fixed_x || !in.fixed_y) && split.front.empty()) {
    throw py::value_error(
        "pareto_plot needs a trial with both a score and a count to scale the axes; every trial "
        "has a NaN (give xlim and ylim to draw an empty plot)");
  }
  if (!in.fixed_x) in.xrange = trial_span(s, split);
  if (!in.fixed_y) in.yrange = trial_span(c, split);
  ParetoPoints out{split.front, gather(in, split.front), gather(in, split.rest), {}};
  const std::size_t m = split.front.size();
  out.crowded.assign(m, 0);
  if (in.plot_arrow) {
    const double* fx = out.front.x.data();
    const double* fy = out.front.y.data();
    py::gil_scoped_release release;
    out.crowded = crowded_labels(fx, fy, m, in.xrange, in.yrange, kCrowded);
  }
  return out;
}

// Each front point labelled with its trial number, a crowded label moved off by a random share
// of the axis scales and joined to its point by an arrow.
void label_front(py::handle plt, const ParetoInputs& in, const ParetoPoints& points) {
  py::object uniform = lib("np").attr("random").attr("uniform");
  py::object annotate = plt.attr("annotate");
  for (std::size_t i = 0; i < points.front_trials.size(); ++i) {
    const double px = points.front.x.data()[i];
    const double py_ = points.front.y.data()[i];
    py::str text(std::to_string(points.front_trials[i]));
    double loc1 = px + 0.005 * in.xrange;
    double loc2 = py_ + 0.01 * in.yrange;
    if (points.crowded[i]) {
      const double u1 = glue::float_value(uniform(0.05, 0.2), "np.random.uniform");
      const double u2 = glue::float_value(uniform(0.05, 0.2), "np.random.uniform");
      loc1 += u1 * (-in.sign) * in.xrange;
      loc2 += u2 * in.yrange;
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
}

py::object pareto_plot(Call& call) {
  ParetoInputs in = pareto_inputs(call);
  const ParetoPoints points = pareto_points(in);

  py::module_ plt = py::module_::import("matplotlib.pylab");
  const glue::NewFigure opened(plt, call["figsize"]);
  plt.attr("scatter")(points.rest.x, points.rest.y, py::arg("color") = "blue",
                      py::arg("alpha") = 0.5);
  plt.attr("scatter")(points.front.x, points.front.y, py::arg("color") = "blue", py::arg("s") = 50);
  plt.attr("plot")(points.front.x, points.front.y, py::arg("color") = "blue",
                   py::arg("linewidth") = 1);
  label_front(plt, in, points);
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
