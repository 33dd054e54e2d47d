// Module set-up: the library names the methods look up at call time, then the six classes.
#include "diagnoser/gapscan/gapscan.hpp"
#include "diagnoser/regions/slicer_setup.hpp"

namespace py = pybind11;
using velto::glue::ClassBuilder;

namespace {

constexpr const char* kBaseDetectorDoc = R"(
    Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical features.
    )";

void import_libraries(py::module_ m) {
  m.attr("scipy") = py::module_::import("scipy");
  // Loaded here so that the methods reach scipy.stats through the bound package.
  py::module_::import("scipy.stats");
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("copy") = py::module_::import("copy").attr("copy");
  m.attr("plt") = py::module_::import("matplotlib.pylab");
  m.attr("LinearSegmentedColormap") =
      py::module_::import("matplotlib.colors").attr("LinearSegmentedColormap");
  m.attr("display") = py::module_::import("IPython.display").attr("display");
  m.attr("NearestNeighbors") = py::module_::import("sklearn.neighbors").attr("NearestNeighbors");
  py::module_ base = py::module_::import("sklearn.base");
  m.attr("is_regressor") = base.attr("is_regressor");
  m.attr("is_classifier") = base.attr("is_classifier");
  m.attr("DecisionTreeRegressor") =
      py::module_::import("sklearn.tree").attr("DecisionTreeRegressor");
  m.attr("lowess") =
      py::module_::import("statsmodels.nonparametric.smoothers_lowess").attr("lowess");
  m.attr("widgets") = py::module_::import("ipywidgets");
}

}  // namespace

PYBIND11_MODULE(gapscan, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  import_libraries(m);

  ClassBuilder base(m, "BaseDetector", py::tuple(), py::str(kBaseDetectorDoc));
  velto::gapscan::add_base_detector_methods(base);
  py::object base_class = base.build();
  // Fitted detectors keep their default score function; pickle and joblib find it through here.
  velto::glue::add_default_scores(base_class.attr("__init__"));

  velto::gapscan::register_histogram_detector(m);
  velto::gapscan::register_tree_detector(m);
  velto::gapscan::register_front_ends(m);
}
