#include "bin_buckets.hpp"

#include <cstring>
#include <stdexcept>

namespace velto {

BinBuckets bucket_by_id(const std::vector<std::int32_t>& ids, std::size_t k) {
  if (k > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("bucket_by_id: too many bins");
  }
  BinBuckets b;
  b.offsets.assign(k + 1, 0);
  for (std::int32_t id : ids) {
    if (id >= 0 && static_cast<std::size_t>(id) < k) ++b.offsets[static_cast<std::size_t>(id) + 1];
  }
  for (std::size_t i = 0; i < k; ++i) b.offsets[i + 1] += b.offsets[i];
  b.rows.resize(static_cast<std::size_t>(b.offsets[k]));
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

std::vector<std::size_t> count_ids(const std::vector<std::int32_t>& ids, std::size_t k) {
  std::vector<std::size_t> counts(k, 0);
  for (std::int32_t id : ids) {
    if (id >= 0 && static_cast<std::size_t>(id) < k) ++counts[static_cast<std::size_t>(id)];
  }
  return counts;
}

void scatter_by_id(const std::vector<std::int32_t>& ids, const char* src, std::ptrdiff_t src_size,
                   std::ptrdiff_t stride, std::size_t item_size, const std::vector<char*>& dst) {
  if (src_size < static_cast<std::ptrdiff_t>(ids.size())) {
    throw std::out_of_range("scatter_by_id: fewer items than rows");
  }
  std::vector<char*> next(dst);
  if (item_size == sizeof(double)) {  // the common case, copied without a call per item
    for (std::size_t r = 0; r < ids.size(); ++r) {
      const std::int32_t id = ids[r];
      if (id < 0 || static_cast<std::size_t>(id) >= next.size()) continue;
      char*& out = next[static_cast<std::size_t>(id)];
      std::uint64_t word;
      std::memcpy(&word, src + static_cast<std::ptrdiff_t>(r) * stride, sizeof(word));
      std::memcpy(out, &word, sizeof(word));
      out += sizeof(word);
    }
    return;
  }
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const std::int32_t id = ids[r];
    if (id < 0 || static_cast<std::size_t>(id) >= next.size()) continue;
    char*& out = next[static_cast<std::size_t>(id)];
    std::memcpy(out, src + static_cast<std::ptrdiff_t>(r) * stride, item_size);
    out += item_size;
  }
}

template <typename T>
std::vector<std::int32_t> histogram_bin_ids(StridedView<T> col, const std::vector<double>& edges,
                                            bool last_closed) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(col.size), -1);
  if (edges.size() < 2) return ids;
  const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(edges.size()) - 1;
  const double first = edges.front();
  const double last = edges.back();
  // Equal-width edges let a row's bin be guessed from its offset; the comparisons with the
  // actual edges then settle it, so the result is the binary search's for any increasing edges.
  const double scale = static_cast<double>(k) / (last - first);
  const double* e = edges.data();
  std::int32_t* out = ids.data();
  for (std::ptrdiff_t i = 0; i < col.size; ++i) {
    const double v = static_cast<double>(col[i]);
    if (!(v >= first && v < last)) {  // outside, NaN, or the top edge itself
      if (v == last && last_closed) out[i] = static_cast<std::int32_t>(k - 1);
      continue;
    }
    // Clamped before the conversion: over a subnormal range `scale` is infinite and the offset
    // infinite or NaN, which no integer can hold. The edges below then settle the bin.
    const double g = (v - first) * scale;
    std::ptrdiff_t b = g < static_cast<double>(k - 1) ? static_cast<std::ptrdiff_t>(g) : k - 1;
    // One step each way, without branches: e[0] <= v < e[k] keeps both reads in range.
    b -= static_cast<std::ptrdiff_t>(v < e[b]);
    b += static_cast<std::ptrdiff_t>(v >= e[b + 1]);
    if (v < e[b] || v >= e[b + 1]) {  // only for uneven edges
      while (b > 0 && v < e[b]) --b;
      while (b < k - 1 && v >= e[b + 1]) ++b;
    }
    out[i] = static_cast<std::int32_t>(b);
  }
  return ids;
}

template std::vector<std::int32_t> histogram_bin_ids(StridedView<double>,
                                                     const std::vector<double>&, bool);
template std::vector<std::int32_t> histogram_bin_ids(StridedView<std::int64_t>,
                                                     const std::vector<double>&, bool);
template std::vector<std::int32_t> histogram_bin_ids(StridedView<std::int32_t>,
                                                     const std::vector<double>&, bool);
template std::vector<std::int32_t> histogram_bin_ids(StridedView<bool>,
                                                     const std::vector<double>&, bool);

template <typename T>
std::vector<std::int32_t> digitize_ids(StridedView<T> col, const std::vector<double>& interior) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(col.size));
  const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(interior.size());
  const double* e = interior.data();
  std::int32_t* out = ids.data();
  if (m == 0) return ids;  // every row, NaN included, in bin 0
  // Guessed from the mean spacing, then settled by the edges (see histogram_bin_ids).
  const double scale = m >= 2 && interior.back() > interior.front()
                           ? static_cast<double>(m - 1) / (interior.back() - interior.front())
                           : 0.0;
  const double first = e[0];
  const double last = e[m - 1];
  for (std::ptrdiff_t i = 0; i < col.size; ++i) {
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
  return ids;
}

template std::vector<std::int32_t> digitize_ids(StridedView<double>, const std::vector<double>&);
template std::vector<std::int32_t> digitize_ids(StridedView<std::int64_t>,
                                                const std::vector<double>&);
template std::vector<std::int32_t> digitize_ids(StridedView<std::int32_t>,
                                                const std::vector<double>&);
template std::vector<std::int32_t> digitize_ids(StridedView<bool>, const std::vector<double>&);

bool strictly_increasing(const std::vector<double>& edges) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (std::isnan(edges[i])) return false;
    if (i > 0 && !(edges[i - 1] < edges[i])) return false;
  }
  return true;
}

}  // namespace velto
