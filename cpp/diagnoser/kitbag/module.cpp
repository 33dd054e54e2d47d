// velto.diagnoser.kitbag: the population stability index of two samples, the one function the
// conformal module imports from here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "kernels/psi.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/python_ops.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kCalculatePsiDoc =
    R"(Population stability index of `actual` against `expected`.

Both samples are read as float64 one-dimensional arrays and their non-finite values dropped. The
bins are cut at the distinct deciles of `expected` (numpy's linear quantiles at 0.1, ..., 0.9)
and closed on the right: (-inf, e0], (e0, e1], ..., (e_last, inf). Each bin's share of a sample is
its count over the sample size, floored at 1e-4. Returns the sum over the bins, in ascending
order, of (actual share - expected share) * ln(actual share / expected share) as a float; NaN
when either sample is empty.
)";

// np.asarray(values, dtype=float64), which must be one-dimensional and real.
py::array_t<double> sample(py::handle values, const char* name) {
  py::module_ np = py::module_::import("numpy");
  // Complex values would lose their imaginary part in the conversion.
  if (velto::glue::truthy(np.attr("iscomplexobj")(values))) {
    throw py::type_error(std::string(name) + " must hold real numbers; got complex values");
  }
  py::object arr;
  try {
    arr = np.attr("asarray")(values, py::arg("dtype") = np.attr("float64"));
  } catch (py::error_already_set& e) {
    // numpy's message names the value it could not read; say which sample held it.
    if (!e.matches(PyExc_ValueError)) throw;
    throw py::value_error(std::string(name) + " must hold numbers; " +
                          py::str(e.value()).cast<std::string>());
  }
  auto a = py::reinterpret_borrow<py::array>(arr);
  if (a.ndim() != 1) {
    throw py::value_error(std::string(name) +
                          " must be a one-dimensional sample; got an array of " +
                          std::to_string(a.ndim()) + " dimensions");
  }
  return py::reinterpret_borrow<py::array_t<double>>(a);
}

velto::StridedView<double> view_of(const py::array_t<double>& a) {
  return velto::StridedView<double>(a.data(), a.shape(0), a.strides(0));
}

py::object calculate_psi(velto::glue::Call& call) {
  // np.asarray(..., float64) hands back the caller's array when it already is native float64, so
  // the views keep the caller's stride and address (strided.hpp reads any of them).
  py::array_t<double> expected = sample(call["expected"], "expected");
  py::array_t<double> actual = sample(call["actual"], "actual");
  double psi = 0.0;
  {
    py::gil_scoped_release release;
    psi = velto::population_stability_index(view_of(expected), view_of(actual));
  }
  return py::float_(psi);
}

}  // namespace

PYBIND11_MODULE(kitbag, m) {
  m.doc() = py::none();
  velto::glue::set_current_module(m);
  m.attr("calculate_psi") =
      velto::glue::make_method("calculate_psi", "calculate_psi", py::str(m.attr("__name__")),
                               {velto::glue::arg("expected"), velto::glue::arg("actual")},
                               calculate_psi, py::str(kCalculatePsiDoc));
}
