// Extremes of whole columns that a fit's check found finite, kept for the search and the region
// measurement of that same fit, which would otherwise scan the same columns again: a column kept
// here is known to hold finite values only.
//
// A column is known by its buffer, length, stride and element type. Entries live only while a
// `KnownExtremesScope` does: a fit opens one around its body, after its checked inputs (which keep
// the buffers alive, so no other column can take their place). velto never writes the caller's
// matrices; the model and the score function are handed them to read.
#pragma once

#include <cstddef>
#include <optional>

#include "kernels/column_extremes.hpp"
#include "pyglue/numpy_glue.hpp"

namespace velto::glue {

class KnownExtremesScope {
 public:
  KnownExtremesScope();
  ~KnownExtremesScope();
  KnownExtremesScope(const KnownExtremesScope&) = delete;
  KnownExtremesScope& operator=(const KnownExtremesScope&) = delete;

 private:
  std::size_t mark_;
};

// Keeps the positions of the extremes of `col`, a column found finite, while a scope is open
// (nothing otherwise).
void remember_extremes(const Column& col, const ExtremePositions& p);

// The positions kept for `col`, if any.
std::optional<ExtremePositions> known_extremes(const Column& col);

}  // namespace velto::glue
