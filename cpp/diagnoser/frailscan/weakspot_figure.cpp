#include "frailscan.hpp"
#include "stub.hpp"

namespace velto::frailscan {

void add_global_visualize(glue::ClassBuilder& cls) {
  cls.method("global_visualize",
             {arg("figsize", py::make_tuple(6, 6)), arg("grid", 1000), arg("plot_response", false)},
             todo("BaseSlicing.global_visualize"));
}

}  // namespace velto::frailscan
