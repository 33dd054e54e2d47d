#include "diagnoser/regions/known_extremes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velto::glue {

namespace {

struct KnownEntry {
  const char* data;
  std::ptrdiff_t size;
  std::ptrdiff_t stride;
  ColumnKind kind;
  ExtremePositions positions;
};

// The bytes a matrix's elements occupy, first to one past the last.
struct ByteSpan {
  const char* lo = nullptr;
  const char* hi = nullptr;
};

struct KnownMemo {
  std::vector<KnownEntry> entries;
  std::vector<ByteSpan> scopes;  // the matrices of the open scopes, innermost last
};

// Per thread: a fit runs on the thread that called it.
thread_local KnownMemo known_memo;

bool same_column(const KnownEntry& e, const Column& col) {
  return e.data == col.data && e.size == col.size && e.stride == col.stride && e.kind == col.kind;
}

// The bytes from the lowest to one past the highest element of an array (none when it is empty).
ByteSpan bytes_of(const py::array& a) {
  ByteSpan s;
  if (a.size() == 0) return s;
  const char* base = static_cast<const char*>(a.data());
  std::ptrdiff_t lo = 0;
  std::ptrdiff_t hi = 0;
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    const std::ptrdiff_t reach = (a.shape(d) - 1) * a.strides(d);
    (reach < 0 ? lo : hi) += reach;
  }
  s.lo = base + lo;
  s.hi = base + hi + a.itemsize();
  return s;
}

bool span_holds(const ByteSpan& s, const Column& col, std::size_t itemsize) {
  const char* first = col.data;
  const char* last = col.data + (col.size - 1) * col.stride;
  return std::min(first, last) >= s.lo && std::max(first, last) + itemsize <= s.hi;
}

std::size_t column_item_size(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Float64:
    case ColumnKind::Int64: return 8;
    case ColumnKind::Int32: return 4;
    default: return 1;
  }
}

// Integer and bool columns hold no NaN or infinity; a float64 column is finite when its extremes
// are.
bool finite_extremes(const Column& col, const ExtremePositions& p) {
  if (col.kind != ColumnKind::Float64) return true;
  const StridedView<double> v(col.data, col.size, col.stride);
  return std::isfinite(v[p.min_pos]) && std::isfinite(v[p.max_pos]);
}

}  // namespace

KnownExtremesScope::KnownExtremesScope(const py::array& matrix) : mark_(known_memo.entries.size()) {
  known_memo.scopes.push_back(bytes_of(matrix));
}

KnownExtremesScope::~KnownExtremesScope() {
  // A model call inside the scope may have dropped the entries already.
  if (known_memo.entries.size() > mark_) known_memo.entries.resize(mark_);
  known_memo.scopes.pop_back();
}

void remember_extremes(const Column& col, const ExtremePositions& p) {
  if (known_memo.scopes.empty() || !col.fast() || col.size == 0) return;
  if (p.min_pos < 0 || p.max_pos < 0 || !finite_extremes(col, p)) return;
  const ByteSpan& span = known_memo.scopes.back();
  if (span.lo == nullptr || !span_holds(span, col, column_item_size(col.kind))) return;
  known_memo.entries.push_back(KnownEntry{col.data, col.size, col.stride, col.kind, p});
}

std::optional<ExtremePositions> known_extremes(const Column& col) {
  if (known_memo.scopes.empty() || !col.fast()) return std::nullopt;
  for (auto it = known_memo.entries.rbegin(); it != known_memo.entries.rend(); ++it) {
    if (same_column(*it, col)) return it->positions;
  }
  return std::nullopt;
}

void forget_known_extremes() { known_memo.entries.clear(); }

}  // namespace velto::glue
