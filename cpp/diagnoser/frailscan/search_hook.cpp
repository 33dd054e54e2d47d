/*
 * Readies the state the tree searches need. `prepare_search` first resolves the analysed columns
 * and lets the caller's check refuse them. Only then does it store the slicer's attributes and
 * threshold, so a refusal leaves the object unchanged. `analysed_matrix` takes those columns from
 * the caller's data. `score_codes` and `constant_scores` read the per-sample scores through a
 * numeric column view where one is available, with the GIL released, and otherwise fall back to
 * `np.unique`.
 */
#include "diagnoser/frailscan/search_hook.hpp"

#include <cstdint>
#include <vector>

#include "kernels/distinct_values.hpp"
#include "pyglue/class_builder.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/numpy_glue.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::glue {

py::list prepare_search(py::handle self, py::handle x, py::handle y, py::handle scores,
                        py::handle fnames, ThresholdRule rule,
                        const std::function<void(const py::list&)>& check_columns) {
  // The analysed columns are resolved, and checked by the hook's rule, before anything is stored.
  py::list names = feature_name_list(x, self.attr("feature_names"));
  py::list fidx = first_mention_columns(names, fnames, x, "x");
  // Any exception thrown by the check leaves `self` untouched, because nothing has been assigned
  // yet.
  if (check_columns) check_columns(fidx);
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("scores") = scores;
  self.attr("feature_names") = names;
  // The threshold is filled only after `scores` is stored, and it is derived from the same scores
  // under `rule`.
  fill_threshold(self, scores, rule);
  self.attr("fidx") = fidx;
  return fidx;
}

py::object analysed_matrix(py::handle x, py::handle columns) {
  py::object matrix = matrix_values(x);
  return matrix_column_object(matrix, columns);
}

std::pair<py::ssize_t, py::object> score_codes(py::handle scores) {
  py::object np = lib("np");
  py::object values = np.attr("asarray")(scores);
  const Column view = column_view(values);
  if (view.fast()) {
    std::vector<std::int64_t> codes;
    std::size_t n_distinct = 0;
    {
      // Only the C++ view is read inside this block, so the GIL can be released while the codes
      // are computed.
      py::gil_scoped_release release;
      n_distinct = view.visit([&](auto v) { return distinct_codes(v, codes).size(); });
    }
    return {static_cast<py::ssize_t>(n_distinct), index_array(codes)};
  }
  // This is the fallback for dtypes the view cannot read: the number of distinct values is the
  // length of `np.unique`'s first output.
  py::tuple out = np.attr("unique")(values, py::arg("return_inverse") = true);
  // numpy 2.0.0 changed the inverse's shape; the models want one dimension.
  return {py::len(out[0]), np.attr("ravel")(out[1])};
}

bool constant_scores(py::handle scores) {
  py::object np = lib("np");
  py::object values = np.attr("asarray")(scores);
  const Column view = column_view(values);
  if (view.fast()) return view.visit([](auto v) { return at_most_one_value(v); });
  return py::len(np.attr("unique")(values)) <= 1;
}

}  // namespace velto::glue
