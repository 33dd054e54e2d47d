// Module set-up: the library names the methods look up at call time, then the eight classes.
#include "diagnoser/frailscan/frailscan.hpp"
#include "diagnoser/regions/slicer_setup.hpp"

namespace py = pybind11;
using velto::glue::ClassBuilder;

namespace {

constexpr const char* kBaseSlicingDoc = R"(
    Base slice class for analyzing 1D or 2D numerical features.

    The threshold is defined as threshold_ratio * test set performance (for regression), and
    1 / threshold_ratio * test set performance (for classification)
    )";

void import_libraries(py::module_ m) {
  // Each library object becomes a module attribute under the name that the methods' `lib(...)`
  // lookups use, such as `lib("np")` or `lib("DecisionTreeClassifier")`; an import that fails
  // raises out of the module's own import, so no class is ever registered without its libraries.
  py::module_ scipy = py::module_::import("scipy");
  // Sub-packages load lazily; the methods reach them through the bound package.
  py::module_::import("scipy.stats");
  py::module_::import("scipy.optimize");
  m.attr("scipy") = scipy;
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  // `copy` is bound to the function `copy.copy`, not to the `copy` module.
  m.attr("copy") = py::module_::import("copy").attr("copy");
  // `plt` is `matplotlib.pylab`, so `lib("plt")` calls such as `show()` reach it through that
  // module.
  m.attr("plt") = py::module_::import("matplotlib.pylab");
  m.attr("LinearSegmentedColormap") =
      py::module_::import("matplotlib.colors").attr("LinearSegmentedColormap");
  // Only the `display` function is bound, not the `IPython.display` module.
  m.attr("display") = py::module_::import("IPython.display").attr("display");
  m.attr("KernelDensity") = py::module_::import("sklearn.neighbors").attr("KernelDensity");
  py::module_ base = py::module_::import("sklearn.base");
  m.attr("is_regressor") = base.attr("is_regressor");
  m.attr("is_classifier") = base.attr("is_classifier");
  py::module_ tree = py::module_::import("sklearn.tree");
  m.attr("DecisionTreeRegressor") = tree.attr("DecisionTreeRegressor");
  m.attr("DecisionTreeClassifier") = tree.attr("DecisionTreeClassifier");
  m.attr("plot_tree") = tree.attr("plot_tree");
  py::module_ xgboost = py::module_::import("xgboost");
  m.attr("XGBRegressor") = xgboost.attr("XGBRegressor");
  m.attr("XGBClassifier") = xgboost.attr("XGBClassifier");
  m.attr("lowess") =
      py::module_::import("statsmodels.nonparametric.smoothers_lowess").attr("lowess");
  m.attr("widgets") = py::module_::import("ipywidgets");
  m.attr("sns") = py::module_::import("seaborn");
}

}  // namespace

PYBIND11_MODULE(frailscan, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  import_libraries(m);

  // BaseSlicing has no base classes of its own; its methods are added first and the class object
  // exists only once `build()` returns.
  ClassBuilder base(m, "BaseSlicing", py::tuple(), py::str(kBaseSlicingDoc));
  velto::frailscan::add_base_slicing_methods(base);
  velto::frailscan::add_global_visualize(base);
  py::object base_class = base.build();
  // Fitted slicers keep their default score function; pickle and joblib find it through here.
  velto::glue::add_default_scores(base_class.attr("__init__"));

  // These calls must follow the build of BaseSlicing: TreeSlicing, for one, reads
  // `m.attr("BaseSlicing")` as its base class, and that lookup would fail before the attribute is
  // set.
  velto::frailscan::register_interval_slicers(m);
  velto::frailscan::register_tree_slicing(m);
  velto::frailscan::register_ensemble_tree_slicing(m);
  velto::frailscan::register_manual_slicing(m);
  velto::frailscan::register_weakspot(m);
}
