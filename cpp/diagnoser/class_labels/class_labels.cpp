/*
 * Turns an object-dtype label array whose items numpy reads as real numbers into a numeric array;
 * other arrays return unchanged.
 */
#include "diagnoser/class_labels/class_labels.hpp"

#include "pyglue/class_builder.hpp"

namespace velto::glue {

py::array auc_labels(const py::array& flat) {
  if (flat.dtype().kind() != 'O') return flat;
  const auto numbers =
      py::reinterpret_borrow<py::array>(lib("np").attr("asarray")(flat.attr("tolist")()));
  const char kind = numbers.dtype().kind();
  // Booleans, signed or unsigned integers and floats count as numbers; text or object results keep
  // the original array.
  if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') return numbers;
  return flat;
}

}  // namespace velto::glue
