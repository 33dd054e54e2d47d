// Extremes of whole test columns that a fit's search found, kept for the readers that come after
// it in the same fit (the density search's argument check, the closure of a region's upper bound
// in the region measurement), which would otherwise scan the same columns again: a column kept
// here is known to hold finite values only.
//
// A model may write into the array it is handed (a pipeline step with `copy=False` does), so what
// was read before a model call may not describe the column after it. Entries are therefore made
// by the search's own scan, which runs after the fit's model call, and every model call the
// region engine makes forgets them all (`forget_known_extremes`).
//
// A column is known by its buffer, length, stride and element type. Entries live only while a
// `KnownExtremesScope` does and only for columns that lie inside the matrix the scope was opened
// on: the fit keeps that matrix alive, so no other column can take a kept column's place, and the
// temporaries a search makes (the rows of one bin) are never kept.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <optional>

#include "kernels/column_extremes.hpp"
#include "pyglue/numpy_glue.hpp"

namespace velto::glue {

class KnownExtremesScope {
 public:
  // `matrix` must outlive the scope.
  explicit KnownExtremesScope(const py::array& matrix);
  ~KnownExtremesScope();
  KnownExtremesScope(const KnownExtremesScope&) = delete;
  KnownExtremesScope& operator=(const KnownExtremesScope&) = delete;

 private:
  std::size_t mark_;
};

// Keeps the positions that extreme_positions found in `col` while a scope is open on a matrix that
// holds it, when they show the column finite (a NaN stands at both positions when there is one).
void remember_extremes(const Column& col, const ExtremePositions& p);

// The positions kept for `col`, if any.
std::optional<ExtremePositions> known_extremes(const Column& col);

// Drops every kept position: called before each model call, which may change the columns.
void forget_known_extremes();

}  // namespace velto::glue
