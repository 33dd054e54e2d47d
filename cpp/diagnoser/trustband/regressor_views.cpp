// The two views of an evaluated regressor: which features shift most between reliable and
// unreliable test rows (diagnose_psi), and the band width along one feature (diagnose_marginal).
#include <climits>

#include "diagnoser/trustband/trustband.hpp"
#include "kernels/conformal_band.hpp"
#include "kernels/group_means.hpp"
#include "kernels/pairwise_mean.hpp"
#include "kernels/psi.hpp"
#include "kernels/row_mask.hpp"
#include "kernels/width_bins.hpp"
#include "pyglue/entry_checks.hpp"
#include "pyglue/feature_names.hpp"
#include "pyglue/fitted_state.hpp"
#include "pyglue/python_ops.hpp"

namespace velto::trustband {

namespace {

constexpr std::size_t kTopFeatures = 10;
const char* const kInside = "Inside coverage ";
const char* const kOutside = "Outside coverage";

// The evaluated test matrix, read through np.asarray (a DataFrame by column position).
py::array test_matrix(py::handle self, const char* query) {
  auto arr = py::reinterpret_borrow<py::array>(
      glue::matrix_values(glue::fitted_attr(self, "test_x", query, "evaluate")));
  if (arr.ndim() != 2) {
    throw py::type_error("test_x must be a two-dimensional array; got " +
                         std::to_string(arr.ndim()) + " dimensions");
  }
  return arr;
}

// The widths, one float64 per test row.
AlignedArray<double> row_widths(py::handle self, py::ssize_t n) {
  auto width = aligned_array<double>(self.attr("width"));
  if (width.ndim() != 1 || width.shape(0) != n) {
    throw py::value_error("width must hold one band width per test row: " + std::to_string(n) +
                          " rows, " + std::to_string(width.size()) + " widths");
  }
  return width;
}

// The uncovered row positions as an intp array.
AlignedArray<Index> uncovered_rows(py::handle self) {
  py::object np = lib("np");
  auto arr = py::reinterpret_borrow<py::array>(np.attr("asarray")(self.attr("uncover")));
  if (arr.size() > 0 && arr.dtype().kind() != 'i' && arr.dtype().kind() != 'u') {
    throw py::type_error("uncover must hold integer row positions; got dtype " +
                         std::string(py::str(arr.dtype())));
  }
  return aligned_array<Index>(np.attr("ravel")(arr));
}

py::object diagnose_psi(Call& call) {
  py::object self = call.self();
  py::object ratio = call["threshold_ratio"];
  const double r = glue::finite_setting(ratio, "threshold_ratio");
  py::array x = test_matrix(self, "diagnose_psi");
  const py::ssize_t n = x.shape(0);
  const py::ssize_t d = x.shape(1);
  py::array names = feature_name_array(self.attr("feature_names"), d);
  auto width = row_widths(self, n);
  auto uncover = uncovered_rows(self);
  py::object mapping = self.attr("truncated_columns_dict");
  if (!mapping.is_none() && !glue::has_attr(mapping, "get")) {
    throw py::type_error(
        "truncated_columns_dict must be a dict from feature name to display text, or None; got " +
        glue::type_name(mapping));
  }

  // The reference rows are found once, for every column: the rows inside their band plus the
  // rows whose band is wide (an uncovered wide row is in both samples).
  std::vector<Index> reference;
  {
    const double* w = width.data();
    const Index* u = uncover.data();
    const auto nu = uncover.size();
    py::gil_scoped_release release;
    const double threshold = r * numpy_mean(w, static_cast<std::size_t>(n));
    reference = reference_rows(static_cast<std::size_t>(n), StridedView<Index>(u, nu),
                               StridedView<double>(w, n), threshold);
  }
  py::object ref_idx = glue::index_array(reference);
  py::object take = lib("np").attr("take");
  py::object calculate_psi = lib("calculate_psi");
  std::vector<double> psi(static_cast<std::size_t>(d));
  for (py::ssize_t j = 0; j < d; ++j) {
    py::object column = glue::matrix_column_object(x, py::int_(j));
    py::object value = calculate_psi(take(column, ref_idx), take(column, uncover));
    psi[static_cast<std::size_t>(j)] = glue::float_value(value);
  }
  const std::vector<std::size_t> kept = rank_descending(psi, kTopFeatures);
  py::list labels;
  py::array_t<double> values(static_cast<py::ssize_t>(kept.size()));
  for (std::size_t k = 0; k < kept.size(); ++k) {
    labels.append(display_name(mapping, names[py::int_(kept[k])]));
    values.mutable_data()[k] = psi[kept[k]];
  }
  py::dict record;
  record["key"] = "reliability_psi";
  record["threshold"] = ratio;
  record["x"] = labels;
  record["y"] = lib("np").attr("round")(values, 4);
  return std::move(record);
}

// `bins` as a bin count: an integer from 1 up to the bin numbers a group id holds, whose record
// fits in memory.
std::size_t bin_count(py::handle bins) {
  const long long b = glue::int_setting(bins, "bins", 1, INT_MAX);
  // Per bin: two edges and two widths in the record's lists (a pointer and a float object each),
  // and the edges, means and counts the search keeps.
  glue::check_result_size(4.0 * static_cast<double>(b), 40.0, "bins");
  return static_cast<std::size_t>(b);
}

// The equal-width bins of one feature column.
struct Binned {
  std::vector<double> edges;  // bins + 1 edges, as doubles
  py::list edge_objects;      // the same edges as the record holds them
  glue::Column searched;      // the values compared with the edges
  py::object values;          // the searched values when they are not the column itself
  bool any = false;           // the column holds a number: the edges are finite and rising
};

// Edges of a float32 or float16 column, computed as numpy computes them for scalars of that
// type: lo + ((i * r) / bins).
std::vector<double> numpy_edges(py::handle lo, py::handle hi, std::size_t bins, py::list& objects) {
  py::object r = hi - lo;
  py::int_ b(bins);
  std::vector<double> edges(bins + 1);
  for (std::size_t i = 0; i <= bins; ++i) {
    py::object e = lo + ((py::int_(i) * r) / b);
    objects.append(e);
    edges[i] = glue::float_value(e);
  }
  return edges;
}

// The column as searched values of `kind`: in place when it already is such a column, else a
// converted copy kept in `keep`.
glue::Column searched_values(py::handle column, glue::ColumnKind kind, py::object& keep) {
  glue::Column c = real_column(column);
  if (c.kind == kind) return c;
  py::object np = lib("np");
  // np.array makes a fresh copy: aligned, whatever the column was.
  keep = np.attr("array")(
      column, py::arg("dtype") = np.attr(kind == glue::ColumnKind::Int64 ? "int64" : "float64"));
  return real_column(keep);
}

py::list float_objects(const std::vector<double>& values) {
  py::array_t<double> arr(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), arr.mutable_data());
  return py::list(arr);  // np.float64 items, as a numpy loop would give
}

// Smallest and largest value of the searched values, NaN ignored.
template <typename T>
NanExtremes<T> extremes_of(const glue::Column& searched) {
  const StridedView<T> v(searched.data, searched.size, searched.stride);
  py::gil_scoped_release release;
  return nan_extremes(v);
}

std::string number_text(double v) { return py::repr(py::float_(v)); }

// Equal-width bins need a finite range: an infinite value would make every edge NaN or infinite.
void check_finite_range(py::handle values, const NanExtremes<double>& ext, py::handle feature) {
  const std::string name = py::repr(feature);
  if (std::isfinite(ext.lo) && std::isfinite(ext.hi)) {
    if (std::isfinite(ext.hi - ext.lo)) return;
    throw py::value_error("diagnose_marginal: the test values of feature " + name + " run from " +
                          number_text(ext.lo) + " to " + number_text(ext.hi) +
                          ", a range beyond the largest 64-bit float, so its equal-width bins "
                          "cannot be computed; rescale the feature");
  }
  py::object np = lib("np");
  const auto infinite = np.attr("count_nonzero")(np.attr("isinf")(values)).cast<long long>();
  throw py::value_error("diagnose_marginal: feature " + name + " holds " +
                        std::to_string(infinite) + " infinite test value" +
                        (infinite == 1 ? "" : "s") +
                        ", which no equal-width bin can hold; replace them with finite values or "
                        "NaN (a NaN row lies in no bin)");
}

// The edges of `bins` equal-width bins over the column's range, as numpy computes them for the
// column's type where that type's arithmetic holds them, and the values they are compared with.
// A float16 or float32 range whose products overflow that type, and a uint64 range whose
// products wrap, are taken in a wider type (float64, exact integers), so that edges of finite
// values are finite and rising; a float64 range beyond the largest double is refused.
Binned bin_edges(py::handle column, std::size_t bins, py::handle feature) {
  py::object np = lib("np");
  const py::dtype dtype = py::reinterpret_borrow<py::array>(column).dtype();
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  Binned b;
  if (kind == 'i' || kind == 'b' || (kind == 'u' && size < 8)) {
    // Integer columns are binned in int64, where no range of a narrower type overflows.
    b.searched = searched_values(column, glue::ColumnKind::Int64, b.values);
    const auto ext = extremes_of<std::int64_t>(b.searched);
    b.any = ext.any;
    if (ext.any) b.edges = integer_bin_edges(ext.lo, ext.hi, bins);
  } else if (kind == 'u') {
    // uint64: the values are compared as numpy compares them with float64 edges, in float64.
    b.searched = searched_values(column, glue::ColumnKind::Float64, b.values);
    b.any = py::len(column) > 0;
    if (b.any) {
      b.edges = unsigned_bin_edges(np.attr("min")(column).cast<std::uint64_t>(),
                                   np.attr("max")(column).cast<std::uint64_t>(), bins);
    }
  } else {
    // float64, float32, float16 and values of other types read as float64.
    b.searched = searched_values(column, glue::ColumnKind::Float64, b.values);
    const auto ext = extremes_of<double>(b.searched);
    b.any = ext.any;
    if (ext.any) {
      check_finite_range(b.values ? b.values : py::reinterpret_borrow<py::object>(column), ext,
                         feature);
      if (kind == 'f' && size != 8) {
        py::object scalar = dtype.attr("type");
        // The type's overflow shows in the edges themselves, so numpy's warning is held back.
        glue::with_context(np.attr("errstate")(py::arg("all") = "ignore"), [&] {
          b.edges = numpy_edges(scalar(ext.lo), scalar(ext.hi), bins, b.edge_objects);
        });
        if (edges_finite_rising(b.edges)) return b;
        b.edge_objects = py::list();
      }
      b.edges = float_bin_edges(ext.lo, ext.hi, bins);
      if (!edges_finite_rising(b.edges)) {
        throw py::value_error("diagnose_marginal: the equal-width bins of feature " +
                              std::string(py::repr(feature)) + " over its range from " +
                              number_text(ext.lo) + " to " + number_text(ext.hi) +
                              " overflow a 64-bit float; take fewer bins or rescale the feature");
      }
    }
  }
  // A column without numbers has NaN edges and places no row.
  if (!b.any) b.edges.assign(bins + 1, std::numeric_limits<double>::quiet_NaN());
  b.edge_objects = float_objects(b.edges);
  return b;
}

// The mean width of each bin's rows, the overall mean for a bin without rows.
std::vector<double> bin_widths(const Binned& b, const AlignedArray<double>& width, double overall) {
  const std::size_t bins = b.edges.size() - 1;
  const auto n = static_cast<std::size_t>(width.size());
  std::vector<double> means(bins, overall);
  if (!b.any) return means;
  const double* w = width.data();
  std::vector<std::int32_t> ids(n, -1);
  GroupMeans grouped;
  {
    py::gil_scoped_release release;
    visit_real(b.searched, [&](auto v) { edge_bins(v, b.edges, ids.data()); });
    grouped = group_means(ids, bins, StridedView<double>(w, static_cast<std::ptrdiff_t>(n)));
  }
  for (std::size_t i = 0; i < bins; ++i) {
    if (grouped.counts[i] > 0) means[i] = grouped.means[i];
  }
  return means;
}

// The table of the column's values and each row's coverage label: every row inside its band,
// then the uncovered rows relabelled.
py::object uncover_table(py::handle column, const AlignedArray<Index>& uncover, py::ssize_t n) {
  const Index* rows = uncover.data();
  const auto count = static_cast<std::size_t>(uncover.size());
  std::ptrdiff_t outside_row = -1;
  {
    py::gil_scoped_release release;
    outside_row = first_outside(rows, count, static_cast<Index>(n));
  }
  if (outside_row >= 0) {
    throw py::index_error("uncovered row " + std::to_string(rows[outside_row]) +
                          " is outside the " + std::to_string(n) + " test rows");
  }
  py::str inside(kInside);
  py::str outside(kOutside);
  py::array labels = object_array(static_cast<std::size_t>(n), inside);
  auto** slots = static_cast<PyObject**>(labels.mutable_data());
  for (std::size_t k = 0; k < count; ++k) {
    PyObject*& slot = slots[rows[k]];
    Py_INCREF(outside.ptr());
    Py_DECREF(slot);
    slot = outside.ptr();
  }
  py::object np = lib("np");
  py::object pd = lib("pd");
  py::dict columns;
  // New arrays, handed to the table without another copy.
  columns["data_"] = np.attr("array")(column, py::arg("dtype") = np.attr("float64"));
  columns["type_"] =
      pd.attr("Series")(labels, py::arg("dtype") = py::str("O"), py::arg("copy") = false);
  return pd.attr("DataFrame")(columns, py::arg("copy") = false);
}

py::object diagnose_marginal(Call& call) {
  if (!call["feature_1"].is_none()) return py::none();
  py::object self = call.self();
  py::object bins_arg = call["bins"];
  const std::size_t bins = bin_count(bins_arg);
  glue::finite_setting(call["threshold_ratio"], "threshold_ratio");
  py::array x = test_matrix(self, "diagnose_marginal");
  const py::ssize_t n = x.shape(0);
  py::array names = feature_name_array(self.attr("feature_names"), x.shape(1));
  const py::ssize_t j = glue::FeatureLookup(names, "feature_0", self.attr("test_x"), "test_x",
                                            glue::UnknownName::kIndexError)(call["feature_0"]);
  py::object column = glue::matrix_column_object(x, py::int_(j));
  auto width = row_widths(self, n);
  auto uncover = uncovered_rows(self);

  const Binned binned = bin_edges(column, bins, call["feature_0"]);
  const double overall = mean_width(width);
  const std::vector<double> means = bin_widths(binned, width, overall);

  py::list avg_x;
  py::list avg_width;
  py::list mean_objects = float_objects(means);
  for (std::size_t i = 0; i < bins; ++i) {
    avg_x.append(binned.edge_objects[i]);
    avg_x.append(binned.edge_objects[i + 1]);
    avg_width.append(mean_objects[i]);
    avg_width.append(mean_objects[i]);
  }
  py::object table = uncover_table(column, uncover, n);

  py::dict params;
  params["feature"] = call["feature_0"];
  params["bins"] = bins_arg;
  params["threshold_ratio"] = call["threshold_ratio"];
  params["min_support"] = call["min_support"];
  py::dict record;
  record["key"] = "reliability_marginal";
  record["params"] = params;
  record["threshold"] = call["threshold_ratio"] * glue::float64_scalar(overall);
  record["avg_x"] = avg_x;
  record["avg_width"] = avg_width;
  record["uncover_hist"] = table;
  return std::move(record);
}

}  // namespace

void add_regressor_views(glue::ClassBuilder& cls) {
  cls.method("diagnose_psi", {arg("threshold_ratio")}, diagnose_psi);
  cls.method("diagnose_marginal",
             {arg("feature_0"), glue::arg_none("feature_1"), arg("bins", 10),
              arg("threshold_ratio", 1.1), arg("min_support", 30)},
             diagnose_marginal);
}

}  // namespace velto::trustband
