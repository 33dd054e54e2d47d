#include "diagnoser/regions/known_extremes.hpp"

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

struct KnownMemo {
  std::vector<KnownEntry> entries;
  int scopes = 0;
};

// Per thread: a fit runs on the thread that called it.
thread_local KnownMemo known_memo;

bool same_column(const KnownEntry& e, const Column& col) {
  return e.data == col.data && e.size == col.size && e.stride == col.stride && e.kind == col.kind;
}

}  // namespace

KnownExtremesScope::KnownExtremesScope() : mark_(known_memo.entries.size()) { ++known_memo.scopes; }

KnownExtremesScope::~KnownExtremesScope() {
  known_memo.entries.resize(mark_);
  --known_memo.scopes;
}

void remember_extremes(const Column& col, const ExtremePositions& p) {
  if (known_memo.scopes == 0 || !col.fast() || col.size == 0) return;
  known_memo.entries.push_back(KnownEntry{col.data, col.size, col.stride, col.kind, p});
}

std::optional<ExtremePositions> known_extremes(const Column& col) {
  if (known_memo.scopes == 0 || !col.fast()) return std::nullopt;
  for (auto it = known_memo.entries.rbegin(); it != known_memo.entries.rend(); ++it) {
    if (same_column(*it, col)) return it->positions;
  }
  return std::nullopt;
}

}  // namespace velto::glue
