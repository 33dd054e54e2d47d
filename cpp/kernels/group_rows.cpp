#include "kernels/group_rows.hpp"

#include <cstring>
#include <stdexcept>

#include "kernels/parallel_chunks.hpp"

namespace velto {

namespace {

// Counts of the ids in [0, k) over rows [begin, end).
template <typename Id>
void count_range(const std::vector<Id>& ids, std::size_t k, std::size_t begin, std::size_t end,
                 std::size_t* counts) {
  for (std::size_t r = begin; r < end; ++r) {
    const Id id = ids[r];
    if (detail::in_group(id, k)) ++counts[static_cast<std::size_t>(id)];
  }
}

}  // namespace

template <typename Id>
RowGroups group_rows(const std::vector<Id>& ids, std::size_t k) {
  RowGroups g;
  g.offsets.assign(k + 1, 0);
  for (const Id id : ids) {
    if (detail::in_group(id, k)) ++g.offsets[static_cast<std::size_t>(id) + 1];
  }
  for (std::size_t i = 0; i < k; ++i) g.offsets[i + 1] += g.offsets[i];
  g.rows.resize(static_cast<std::size_t>(g.offsets[k]));
  std::vector<Index> next(g.offsets.begin(), g.offsets.end() - 1);
  // Visiting rows in order keeps each group ascending.
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const Id id = ids[r];
    if (id >= 0) {
      g.rows[static_cast<std::size_t>(next[static_cast<std::size_t>(id)]++)] =
          static_cast<Index>(r);
    }
  }
  return g;
}

template RowGroups group_rows(const std::vector<std::int32_t>&, std::size_t);
template RowGroups group_rows(const std::vector<std::int64_t>&, std::size_t);

std::vector<std::size_t> ChunkCounts::totals() const {
  std::vector<std::size_t> out(bins, 0);
  for (unsigned c = 0; c < chunks; ++c) {
    for (std::size_t b = 0; b < bins; ++b) out[b] += counts[static_cast<std::size_t>(c) * bins + b];
  }
  return out;
}

template <typename Id>
ChunkCounts count_groups_by_chunk(const std::vector<Id>& ids, std::size_t k, unsigned threads) {
  ChunkCounts out;
  out.bins = k;
  out.chunks = usable_chunks(ids.size(), threads);
  out.counts.assign(static_cast<std::size_t>(out.chunks) * k, 0);
  for_chunks(ids.size(), out.chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    count_range(ids, k, begin, end, out.counts.data() + static_cast<std::size_t>(c) * k);
  });
  return out;
}

template ChunkCounts count_groups_by_chunk(const std::vector<std::int32_t>&, std::size_t, unsigned);
template ChunkCounts count_groups_by_chunk(const std::vector<std::int64_t>&, std::size_t, unsigned);

namespace {

// The running extremes of one group's first-source items, as extreme_positions keeps them over
// that chunk's rows of the group (`pos` is already the position in the group's output).
void track_extreme(ExtremePart<double>& e, double v, std::ptrdiff_t pos) {
  if (e.nan_pos >= 0) return;  // the first NaN settles both
  if (e.lo_pos < 0) {
    e.lo = e.hi = v;
    e.lo_pos = e.hi_pos = pos;
    if (v != v) e.nan_pos = pos;
  } else if (v < e.lo) {
    e.lo = v;
    e.lo_pos = pos;
  } else if (v > e.hi) {
    e.hi = v;
    e.hi_pos = pos;
  } else if (v != v) {
    e.nan_pos = pos;
  }
}

// Rows [begin, end) of two sources of 8-byte items, copied word by word; with `ext`, the extremes
// of the first source's items per group as float64.
void scatter_two_words(const std::vector<std::int32_t>& ids, std::size_t k, std::size_t begin,
                       std::size_t end, const std::vector<ScatterSource>& sources, char** next,
                       ExtremePart<double>* ext) {
  const char* s0 = sources[0].src;
  const char* s1 = sources[1].src;
  const std::ptrdiff_t st0 = sources[0].stride;
  const std::ptrdiff_t st1 = sources[1].stride;
  char** n0 = next;
  char** n1 = next + k;
  const std::vector<char*>& d0 = sources[0].dst;
  for (std::size_t r = begin; r < end; ++r) {
    const std::int32_t id = ids[r];
    if (!detail::in_group(id, k)) continue;
    const auto b = static_cast<std::size_t>(id);
    const auto row = static_cast<std::ptrdiff_t>(r);
    std::uint64_t w0;
    std::uint64_t w1;
    std::memcpy(&w0, s0 + row * st0, sizeof(w0));
    std::memcpy(&w1, s1 + row * st1, sizeof(w1));
    if (ext != nullptr) {
      double v;
      std::memcpy(&v, &w0, sizeof(v));
      track_extreme(ext[b], v, (n0[b] - d0[b]) / static_cast<std::ptrdiff_t>(sizeof(v)));
    }
    std::memcpy(n0[b], &w0, sizeof(w0));
    std::memcpy(n1[b], &w1, sizeof(w1));
    n0[b] += sizeof(w0);
    n1[b] += sizeof(w1);
  }
}

}  // namespace

void scatter_by_group(const std::vector<std::int32_t>& ids, const ChunkCounts& counts,
                      const std::vector<ScatterSource>& sources,
                      std::vector<ExtremePositions>* first_extremes) {
  const std::size_t k = counts.bins;
  const unsigned chunks = counts.chunks;
  if (counts.counts.size() != static_cast<std::size_t>(chunks) * k) {
    throw std::invalid_argument("scatter_by_group: counts of another split");
  }
  for (const ScatterSource& s : sources) {
    if (s.size < static_cast<std::ptrdiff_t>(ids.size())) {
      throw std::out_of_range("scatter_by_group: fewer items than rows");
    }
    if (s.dst.size() != k) throw std::invalid_argument("scatter_by_group: one output per group");
  }
  // Item offset of chunk c within bin b: the counts of the chunks before it.
  std::vector<std::size_t> starts(counts.counts.size(), 0);
  std::vector<std::size_t> running(k, 0);
  for (unsigned c = 0; c < chunks; ++c) {
    for (std::size_t b = 0; b < k; ++b) {
      const std::size_t at = static_cast<std::size_t>(c) * k + b;
      starts[at] = running[b];
      running[b] += counts.counts[at];
    }
  }
  const std::size_t m = sources.size();
  const bool words = m == 2 && sources[0].item_size == sizeof(std::uint64_t) &&
                     sources[1].item_size == sizeof(std::uint64_t);
  // Running extremes of the first source per chunk and bin, as extreme_positions keeps them over
  // that chunk's rows of the bin (positions are already positions in the bin's output).
  const bool track = first_extremes != nullptr && words;
  std::vector<ExtremePart<double>> parts(track ? static_cast<std::size_t>(chunks) * k : 0);
  for_chunks(ids.size(), chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    std::vector<char*> next(m * k);
    for (std::size_t j = 0; j < m; ++j) {
      for (std::size_t b = 0; b < k; ++b) {
        next[j * k + b] =
            sources[j].dst[b] + starts[static_cast<std::size_t>(c) * k + b] * sources[j].item_size;
      }
    }
    if (words) {  // the common case (a float64 column and float64 scores), without calls per item
      ExtremePart<double>* ext = track ? parts.data() + static_cast<std::size_t>(c) * k : nullptr;
      scatter_two_words(ids, k, begin, end, sources, next.data(), ext);
      return;
    }
    for (std::size_t j = 0; j < m; ++j) {
      const ScatterSource& s = sources[j];
      char** out = next.data() + j * k;
      for (std::size_t r = begin; r < end; ++r) {
        const std::int32_t id = ids[r];
        if (!detail::in_group(id, k)) continue;
        char*& o = out[static_cast<std::size_t>(id)];
        std::memcpy(o, s.src + static_cast<std::ptrdiff_t>(r) * s.stride, s.item_size);
        o += s.item_size;
      }
    }
  });
  if (first_extremes == nullptr) return;
  first_extremes->clear();
  if (!track) return;
  // Chunks in row order, each bin's parts `k` apart.
  first_extremes->resize(k);
  for (std::size_t b = 0; b < k; ++b) {
    (*first_extremes)[b] = fold_extreme_parts(parts.data() + b, chunks, k);
  }
}

}  // namespace velto
