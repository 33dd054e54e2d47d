/*
 * Groups rows by an int32 bin id and turns column values into such ids. bucket_by_id sorts row
 * positions into buckets by counting. count_ids_by_chunk keeps the id counts of each chunk of rows
 * that for_chunks makes, and scatter_by_id uses those counts so that each chunk writes its rows'
 * items to its own slice of every bin's output. Rows keep their order within each bin, and the
 * smallest and largest value of the first source can be located per bin. histogram_bin_ids and
 * digitize_ids make the ids from edges, and ids outside [0, k) are skipped by every counting and
 * scattering loop.
 */
#include "kernels/bin_buckets.hpp"

#include <cstring>
#include <stdexcept>

namespace velto {

// Counting sort: offsets[b] .. offsets[b + 1] is the range of rows in bucket b. Example: ids {1,
// -1, 0, 1} with k = 2 give offsets {0, 1, 3} and rows {2, 0, 3}; row 1 lies in no bucket.
BinBuckets bucket_by_id(const std::vector<std::int32_t>& ids, std::size_t k) {
  // Ids are int32, so a larger k could never be reached by any id.
  if (k > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("bucket_by_id: too many bins");
  }
  BinBuckets b;
  b.offsets.assign(k + 1, 0);
  for (std::int32_t id : ids) {
    // Counts go one slot to the right, so the prefix sum below turns offsets[b] into the start of
    // bucket b.
    if (id >= 0 && static_cast<std::size_t>(id) < k) ++b.offsets[static_cast<std::size_t>(id) + 1];
  }
  for (std::size_t i = 0; i < k; ++i) b.offsets[i + 1] += b.offsets[i];
  b.rows.resize(static_cast<std::size_t>(b.offsets[k]));
  // The write cursor of each bucket starts at that bucket's offset and moves forward by one per
  // row placed.
  std::vector<Index> next(b.offsets.begin(), b.offsets.end() - 1);
  // Visiting rows in order keeps each bucket ascending.
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const std::int32_t id = ids[r];
    if (id >= 0 && static_cast<std::size_t>(id) < k) {
      b.rows[static_cast<std::size_t>(next[static_cast<std::size_t>(id)]++)] = static_cast<Index>(r);
    }
  }
  return b;
}

namespace {

// Counts of ids in [0, k) over rows [begin, end).
void count_range(const std::vector<std::int32_t>& ids, std::size_t k, std::size_t begin,
                 std::size_t end, std::size_t* counts) {
  for (std::size_t r = begin; r < end; ++r) {
    const std::int32_t id = ids[r];
    if (id >= 0 && static_cast<std::size_t>(id) < k) ++counts[static_cast<std::size_t>(id)];
  }
}

// Per-chunk counts, chunk c's at [c * k, (c + 1) * k).
std::vector<std::size_t> chunk_counts(const std::vector<std::int32_t>& ids, std::size_t k,
                                      unsigned threads) {
  // A flat table of threads * k counts; each chunk fills only its own k slots, so no two chunks
  // write the same count.
  std::vector<std::size_t> counts(static_cast<std::size_t>(threads) * k, 0);
  for_chunks(ids.size(), threads, [&](unsigned c, std::size_t begin, std::size_t end) {
    count_range(ids, k, begin, end, counts.data() + static_cast<std::size_t>(c) * k);
  });
  return counts;
}

// The chunk count lies between 1 and 64 and never exceeds the row count. Example: 10 rows and 16
// threads give 10 chunks; 0 rows or 0 threads give 1.
unsigned usable_threads(std::size_t n, unsigned threads) {
  return std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::min<std::size_t>(
                                                      std::max<std::size_t>(n, 1), 64))));
}

}  // namespace

// Totals per id over all rows, summed from the per-chunk tables.
std::vector<std::size_t> count_ids(const std::vector<std::int32_t>& ids, std::size_t k,
                                   unsigned threads) {
  threads = usable_threads(ids.size(), threads);
  const std::vector<std::size_t> parts = chunk_counts(ids, k, threads);
  std::vector<std::size_t> counts(k, 0);
  for (unsigned c = 0; c < threads; ++c) {
    for (std::size_t b = 0; b < k; ++b) counts[b] += parts[static_cast<std::size_t>(c) * k + b];
  }
  return counts;
}

// The same sum as count_ids, over counts that were already split by chunk.
std::vector<std::size_t> ChunkCounts::totals() const {
  std::vector<std::size_t> out(bins, 0);
  for (unsigned c = 0; c < chunks; ++c) {
    for (std::size_t b = 0; b < bins; ++b) out[b] += counts[static_cast<std::size_t>(c) * bins + b];
  }
  return out;
}

// Keeps the split (bins, chunks, per-chunk counts) for scatter_by_id, which must see the same ids
// and the same chunk count to lay out each chunk's slice correctly.
ChunkCounts count_ids_by_chunk(const std::vector<std::int32_t>& ids, std::size_t k,
                               unsigned threads) {
  ChunkCounts out;
  out.bins = k;
  out.chunks = usable_threads(ids.size(), threads);
  out.counts = chunk_counts(ids, k, out.chunks);
  return out;
}

// Scatter without tracking extremes.
void scatter_by_id(const std::vector<std::int32_t>& ids, const ChunkCounts& counts,
                   const std::vector<ScatterSource>& sources) {
  scatter_by_id(ids, counts, sources, nullptr);
}

// Each dst[b] of every source must have room for bin b's total count. The output of bin b holds
// its rows in row order, because chunk c writes after all earlier chunks' rows of that bin.
void scatter_by_id(const std::vector<std::int32_t>& ids, const ChunkCounts& counts,
                   const std::vector<ScatterSource>& sources,
                   std::vector<ExtremePositions>* first_extremes) {
  const std::size_t k = counts.bins;
  const unsigned chunks = counts.chunks;
  // Counts from a different chunk count or bin count would put slices at the wrong offsets.
  if (counts.counts.size() != static_cast<std::size_t>(chunks) * k) {
    throw std::invalid_argument("scatter_by_id: counts of another split");
  }
  for (const ScatterSource& s : sources) {
    if (s.size < static_cast<std::ptrdiff_t>(ids.size())) {
      throw std::out_of_range("scatter_by_id: fewer items than rows");
    }
    if (s.dst.size() != k) throw std::invalid_argument("scatter_by_id: one output per bin");
  }
  // Item offset of chunk c within bin b: the counts of the chunks before it.
  std::vector<std::size_t> starts(counts.counts.size(), 0);
  // Example: with two chunks holding 3 and 2 rows of bin b, chunk 0 writes from item 0 and chunk 1
  // from item 3.
  std::vector<std::size_t> running(k, 0);
  for (unsigned c = 0; c < chunks; ++c) {
    for (std::size_t b = 0; b < k; ++b) {
      const std::size_t at = static_cast<std::size_t>(c) * k + b;
      starts[at] = running[b];
      running[b] += counts.counts[at];
    }
  }
  const std::size_t m = sources.size();
  // Exactly two sources of 8-byte items take the word loops; any other mix uses the general loop,
  // one memcpy per item.
  const bool words = m == 2 && sources[0].item_size == sizeof(std::uint64_t) &&
                     sources[1].item_size == sizeof(std::uint64_t);
  // Running extremes of the first source per chunk and bin, as extreme_positions keeps them over
  // that chunk's rows of the bin (positions are already positions in the bin's output).
  const bool track = first_extremes != nullptr && words;
  // One ExtremePart per chunk and bin, so chunks never share tracking state.
  std::vector<ExtremePart> parts(track ? static_cast<std::size_t>(chunks) * k : 0);
  for_chunks(ids.size(), chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    // Write cursors of this chunk, source j's cursor for bin b at j * k + b.
    std::vector<char*> next(m * k);
    for (std::size_t j = 0; j < m; ++j) {
      for (std::size_t b = 0; b < k; ++b) {
        next[j * k + b] = sources[j].dst[b] + starts[static_cast<std::size_t>(c) * k + b] *
                                                  sources[j].item_size;
      }
    }
    if (track) {
      ExtremePart* ext = parts.data() + static_cast<std::size_t>(c) * k;
      const char* s0 = sources[0].src;
      const char* s1 = sources[1].src;
      const std::ptrdiff_t st0 = sources[0].stride;
      const std::ptrdiff_t st1 = sources[1].stride;
      char** n0 = next.data();
      char** n1 = next.data() + k;
      const std::vector<char*>& d0 = sources[0].dst;
      for (std::size_t r = begin; r < end; ++r) {
        const std::int32_t id = ids[r];
        if (id < 0 || static_cast<std::size_t>(id) >= k) continue;
        const auto b = static_cast<std::size_t>(id);
        const auto row = static_cast<std::ptrdiff_t>(r);
        double v;
        std::uint64_t w1;
        std::memcpy(&v, s0 + row * st0, sizeof(v));
        std::memcpy(&w1, s1 + row * st1, sizeof(w1));
        // The position is the item's index within bin b's output, counted from the first source's
        // cursor.
        const std::ptrdiff_t pos = (n0[b] - d0[b]) / static_cast<std::ptrdiff_t>(sizeof(v));
        std::memcpy(n0[b], &v, sizeof(v));
        std::memcpy(n1[b], &w1, sizeof(w1));
        n0[b] += sizeof(v);
        n1[b] += sizeof(w1);
        ExtremePart& e = ext[b];
        if (e.nan_pos >= 0) continue;  // the first NaN settles both
        // The first value of the part seeds both extremes; if that value is NaN, it settles the
        // part at once.
        if (e.lo_pos < 0) {
          e.lo = e.hi = v;
          e.lo_pos = e.hi_pos = pos;
          // Strict comparisons keep the earliest position when values tie.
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
      return;
    }
    if (words) {  // the common case (a float64 column and float64 scores), without calls per item
      const char* s0 = sources[0].src;
      const char* s1 = sources[1].src;
      const std::ptrdiff_t st0 = sources[0].stride;
      const std::ptrdiff_t st1 = sources[1].stride;
      char** n0 = next.data();
      char** n1 = next.data() + k;
      for (std::size_t r = begin; r < end; ++r) {
        const std::int32_t id = ids[r];
        if (id < 0 || static_cast<std::size_t>(id) >= k) continue;
        const auto b = static_cast<std::size_t>(id);
        const auto row = static_cast<std::ptrdiff_t>(r);
        std::uint64_t w0;
        std::uint64_t w1;
        std::memcpy(&w0, s0 + row * st0, sizeof(w0));
        std::memcpy(&w1, s1 + row * st1, sizeof(w1));
        std::memcpy(n0[b], &w0, sizeof(w0));
        std::memcpy(n1[b], &w1, sizeof(w1));
        n0[b] += sizeof(w0);
        n1[b] += sizeof(w1);
      }
      return;
    }
    for (std::size_t j = 0; j < m; ++j) {
      const ScatterSource& s = sources[j];
      char** out = next.data() + j * k;
      for (std::size_t r = begin; r < end; ++r) {
        const std::int32_t id = ids[r];
        if (id < 0 || static_cast<std::size_t>(id) >= k) continue;
        char*& o = out[static_cast<std::size_t>(id)];
        std::memcpy(o, s.src + static_cast<std::ptrdiff_t>(r) * s.stride, s.item_size);
        o += s.item_size;
      }
    }
  });
  // Whenever a result vector is given, it is cleared; it stays empty unless tracking ran, which
  // needs two 8-byte sources.
  if (first_extremes == nullptr) return;
  first_extremes->clear();
  if (!track) return;
  // Chunks in row order, each bin's parts `k` apart.
  first_extremes->resize(k);
  for (std::size_t b = 0; b < k; ++b) {
    (*first_extremes)[b] = fold_extreme_parts(parts.data() + b, chunks, k);
  }
}

// Single-source form: counts the ids itself and then scatters.
void scatter_by_id(const std::vector<std::int32_t>& ids, const char* src, std::ptrdiff_t src_size,
                   std::ptrdiff_t stride, std::size_t item_size, const std::vector<char*>& dst,
                   unsigned threads) {
  if (src_size < static_cast<std::ptrdiff_t>(ids.size())) {
    throw std::out_of_range("scatter_by_id: fewer items than rows");
  }
  const ChunkCounts counts = count_ids_by_chunk(ids, dst.size(), threads);
  scatter_by_id(ids, counts, {ScatterSource{src, src_size, stride, item_size, dst}});
}

// Bin ids for a histogram over increasing edges. Rows that fall outside, and NaN rows, get -1. A
// value equal to the top edge goes to the last bin only when last_closed is set. Example: edges
// {0, 1, 2, 3, 4} and v = 2.5 give scale 1 and a guess of 2; since e[2] <= 2.5 < e[3], the row
// lands in bin 2.
template <typename T>
std::vector<std::int32_t> histogram_bin_ids(StridedView<T> col, const std::vector<double>& edges,
                                            bool last_closed, unsigned threads) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(col.size), -1);
  // With fewer than two edges there is no bin, so every id stays -1.
  if (edges.size() < 2) return ids;
  const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(edges.size()) - 1;
  const double first = edges.front();
  const double last = edges.back();
  // Equal-width edges let a row's bin be guessed from its offset; the comparisons with the
  // actual edges then settle it, so the result is the binary search's for any increasing edges.
  const double scale = static_cast<double>(k) / (last - first);
  const double* e = edges.data();
  std::int32_t* out = ids.data();
  for_chunks(ids.size(), usable_threads(ids.size(), threads),
             [&](unsigned, std::size_t begin, std::size_t end) {
  for (auto i = static_cast<std::ptrdiff_t>(begin); i < static_cast<std::ptrdiff_t>(end); ++i) {
    const double v = static_cast<double>(col[i]);
    if (!(v >= first && v < last)) {  // outside, NaN, or the top edge itself
      if (v == last && last_closed) out[i] = static_cast<std::int32_t>(k - 1);
      continue;
    }
    // Clamped before the conversion: over a subnormal range `scale` is infinite and the offset
    // infinite or NaN, which no integer can hold. The edges below then settle the bin.
    const double g = (v - first) * scale;
    // A NaN or oversized guess fails the comparison and is clamped to k - 1; the checks against
    // the edges then move it to the right bin.
    std::ptrdiff_t b = g < static_cast<double>(k - 1) ? static_cast<std::ptrdiff_t>(g) : k - 1;
    // One step each way, without branches: e[0] <= v < e[k] keeps both reads in range.
    b -= static_cast<std::ptrdiff_t>(v < e[b]);
    b += static_cast<std::ptrdiff_t>(v >= e[b + 1]);
    // The loops go on stepping until e[b] <= v < e[b + 1], while keeping b within 0 .. k - 1.
    if (v < e[b] || v >= e[b + 1]) {  // only for uneven edges
      while (b > 0 && v < e[b]) --b;
      while (b < k - 1 && v >= e[b + 1]) ++b;
    }
    out[i] = static_cast<std::int32_t>(b);
  }
  });
  return ids;
}

template std::vector<std::int32_t> histogram_bin_ids(StridedView<double>,
                                                     const std::vector<double>&, bool, unsigned);
template std::vector<std::int32_t> histogram_bin_ids(StridedView<std::int64_t>,
                                                     const std::vector<double>&, bool, unsigned);
template std::vector<std::int32_t> histogram_bin_ids(StridedView<std::int32_t>,
                                                     const std::vector<double>&, bool, unsigned);
template std::vector<std::int32_t> histogram_bin_ids(StridedView<bool>,
                                                     const std::vector<double>&, bool, unsigned);

// Ids as searchsorted with side right gives them: the number of interior edges <= v, from 0 to m.
// NaN goes to bin m. When counts is given, it receives per-chunk counts over m + 1 bins for
// scatter_by_id. Example: interior {1, 2, 3} and v = 2.5 give id 2.
template <typename T>
std::vector<std::int32_t> digitize_ids(StridedView<T> col, const std::vector<double>& interior,
                                       unsigned threads, ChunkCounts* counts) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(col.size));
  const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(interior.size());
  const std::size_t k = static_cast<std::size_t>(m) + 1;
  const unsigned chunks = usable_threads(ids.size(), threads);
  if (counts) {
    counts->bins = k;
    counts->chunks = chunks;
    counts->counts.assign(static_cast<std::size_t>(chunks) * k, 0);
  }
  // Guessed from the mean spacing, then settled by the edges (see histogram_bin_ids).
  const double* e = interior.data();
  // With fewer than two edges, or all edges equal, the scale is 0, every guess is 1, and the
  // one-step checks settle the bin.
  const double scale = m >= 2 && interior.back() > interior.front()
                           ? static_cast<double>(m - 1) / (interior.back() - interior.front())
                           : 0.0;
  // With few edges, counting the edges <= v (a fixed number of compares, no branch and no load
  // that waits on the value) is quicker than the guess; both give searchsorted's answer.
  constexpr std::ptrdiff_t kFewEdges = 16;
  constexpr std::ptrdiff_t kBlock = 8;
  const auto nan_bin = static_cast<std::int32_t>(m);
  std::int32_t* out = ids.data();
  for_chunks(ids.size(), chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    const auto lo = static_cast<std::ptrdiff_t>(begin);
    const auto hi = static_cast<std::ptrdiff_t>(end);
    // The ids vector is value-initialised to zero, so only the count needs writing.
    if (m == 0) {  // every row, NaN included, in bin 0 (ids start at 0)
      if (counts) counts->counts[static_cast<std::size_t>(c) * k] = end - begin;
      return;
    }
    std::ptrdiff_t i = lo;
    // Only whole blocks of 8 rows take this path; the remaining rows, and every row when there are
    // more than 16 edges, go through the guessing loop below.
    if (m <= kFewEdges) {
      for (; i + kBlock <= hi; i += kBlock) {
        double v[kBlock];
        std::int32_t b[kBlock];
        for (std::ptrdiff_t r = 0; r < kBlock; ++r) {
          v[r] = static_cast<double>(col[i + r]);
          b[r] = 0;
        }
        for (std::ptrdiff_t j = 0; j < m; ++j) {
          const double ej = e[j];
          for (std::ptrdiff_t r = 0; r < kBlock; ++r) b[r] += static_cast<std::int32_t>(v[r] >= ej);
        }
        for (std::ptrdiff_t r = 0; r < kBlock; ++r) {
          out[i + r] = v[r] == v[r] ? b[r] : nan_bin;  // NaN sorts after every edge
        }
      }
    }
    const double first = e[0];
    const double last = e[m - 1];
    for (; i < hi; ++i) {
      const double v = static_cast<double>(col[i]);
      std::ptrdiff_t b;
      if (v < first) {
        b = 0;
      } else if (v >= last || std::isnan(v)) {  // NaN sorts after every edge
        b = m;
      } else {
        // first <= v < last: the answer lies in 1 .. m - 1 and e[b - 1] <= v < e[b].
        // Clamped before the conversion, as in histogram_bin_ids.
        const double g = (v - first) * scale;
        // The guess lies in 1 .. m - 1, which keeps both e[b - 1] and e[b] in range for the checks
        // below.
        b = g < static_cast<double>(m - 1) ? static_cast<std::ptrdiff_t>(g) + 1 : m - 1;
        b -= static_cast<std::ptrdiff_t>(v < e[b - 1]);
        b += static_cast<std::ptrdiff_t>(v >= e[b]);
        if (v < e[b - 1] || v >= e[b]) {  // only for uneven edges
          while (b > 1 && v < e[b - 1]) --b;
          while (b < m - 1 && v >= e[b]) ++b;
        }
      }
      out[i] = static_cast<std::int32_t>(b);
    }
    // Counted from the ids just written, so the counts always match the ids, NaN rows (bin m)
    // included.
    if (counts) {
      std::size_t* count = counts->counts.data() + static_cast<std::size_t>(c) * k;
      for (std::ptrdiff_t r = lo; r < hi; ++r) ++count[static_cast<std::size_t>(out[r])];
    }
  });
  return ids;
}

template std::vector<std::int32_t> digitize_ids(StridedView<double>, const std::vector<double>&,
                                                unsigned, ChunkCounts*);
template std::vector<std::int32_t> digitize_ids(StridedView<std::int64_t>,
                                                const std::vector<double>&, unsigned, ChunkCounts*);
template std::vector<std::int32_t> digitize_ids(StridedView<std::int32_t>,
                                                const std::vector<double>&, unsigned, ChunkCounts*);
template std::vector<std::int32_t> digitize_ids(StridedView<bool>, const std::vector<double>&,
                                                unsigned, ChunkCounts*);

// NaN anywhere, or any pair of neighbours that does not strictly rise, returns false. An empty
// vector, or one that holds a single number, returns true.
bool strictly_increasing(const std::vector<double>& edges) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (std::isnan(edges[i])) return false;
    if (i > 0 && !(edges[i - 1] < edges[i])) return false;
  }
  return true;
}

// Folds `count` parts that lie `step` apart in memory, one chunk's part per bin.
ExtremePositions fold_extreme_parts(const ExtremePart* parts, std::size_t count,
                                    std::size_t step) {
  ExtremePositions out;
  bool started = false;
  double lo = 0.0;
  double hi = 0.0;
  for (std::size_t c = 0; c < count; ++c) {
    const ExtremePart& p = parts[c * step];
    // A part with no rows of this bin adds nothing.
    if (p.lo_pos < 0) continue;
    // Parts come in row order, so the first part holding a NaN reports the earliest NaN. That NaN
    // then serves as both the minimum and the maximum.
    if (p.nan_pos >= 0) {
      out.min_pos = out.max_pos = p.nan_pos;
      return out;
    }
    // Strict comparisons let an earlier chunk keep the position on ties.
    if (!started || p.lo < lo) {
      lo = p.lo;
      out.min_pos = p.lo_pos;
    }
    if (!started || p.hi > hi) {
      hi = p.hi;
      out.max_pos = p.hi_pos;
    }
    started = true;
  }
  return out;
}

}  // namespace velto
