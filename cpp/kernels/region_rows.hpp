// The rows of many regions, found in one pass over the rows of one data set.
//
// A region is an interval of a first column and, optionally, one of a second column (a box).
// Rows are tested against every region as they stream by, so a data set is read once however many
// regions there are; each region's rows come out ascending. Rows are split into chunks on threads
// and every chunk's rows are appended in chunk order, so the result does not depend on the thread
// count.
//
// On the test side of a two-feature region the second interval's closure is not known in advance:
// it closes when its upper bound equals the largest second value among the rows inside the first
// interval (the local top). `select_boxes_with_tops` therefore keeps the second interval closed,
// reports each region's local top, and `drop_at_upper` removes the rows on the upper bound of a
// region that turns out open.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "interval_select.hpp"
#include "parallel_chunks.hpp"
#include "strided.hpp"

namespace velto {

namespace detail {

// Runs f(chunk, begin, end, rows_of_chunk) on chunks of [0, n) and concatenates each region's
// rows in chunk order into `out`.
template <typename F>
void chunked_regions(std::size_t n, std::size_t regions, unsigned threads,
                     std::vector<std::vector<Index>>& out, F&& f) {
  // Each region's rows are typically a small share: a few threads pay off only on long columns.
  const unsigned chunks = threads_for(n, threads);
  std::vector<std::vector<std::vector<Index>>> parts(chunks,
                                                     std::vector<std::vector<Index>>(regions));
  for_chunks(n, chunks,
             [&](unsigned c, std::size_t begin, std::size_t end) { f(c, begin, end, parts[c]); });
  out.assign(regions, {});
  for (std::size_t r = 0; r < regions; ++r) {
    std::size_t total = 0;
    for (const auto& p : parts) total += p[r].size();
    out[r].reserve(total);
    for (auto& p : parts) out[r].insert(out[r].end(), p[r].begin(), p[r].end());
  }
}

}  // namespace detail

// One interval per region: out[r] = ascending rows i with col[i] inside intervals[r].
template <typename T>
void select_intervals(StridedView<T> col, const std::vector<Interval>& intervals,
                      std::vector<std::vector<Index>>& out, unsigned threads) {
  const std::size_t k = intervals.size();
  detail::chunked_regions(
      static_cast<std::size_t>(col.size), k, threads, out,
      [&](unsigned, std::size_t begin, std::size_t end, std::vector<std::vector<Index>>& rows) {
        for (std::size_t i = begin; i < end; ++i) {
          const T v = col[static_cast<std::ptrdiff_t>(i)];
          for (std::size_t r = 0; r < k; ++r) {
            if (intervals[r].contains(v)) rows[r].push_back(static_cast<Index>(i));
          }
        }
      });
}

// A box per region: out[r] = ascending rows inside first[r] and second[r].
template <typename T1, typename T2>
void select_boxes(StridedView<T1> c1, StridedView<T2> c2, const std::vector<Interval>& first,
                  const std::vector<Interval>& second, std::vector<std::vector<Index>>& out,
                  unsigned threads) {
  if (c2.size != c1.size) throw std::invalid_argument("select_boxes: columns of different lengths");
  if (second.size() != first.size())
    throw std::invalid_argument("select_boxes: one box per region");
  const std::size_t k = first.size();
  detail::chunked_regions(
      static_cast<std::size_t>(c1.size), k, threads, out,
      [&](unsigned, std::size_t begin, std::size_t end, std::vector<std::vector<Index>>& rows) {
        for (std::size_t i = begin; i < end; ++i) {
          const auto p = static_cast<std::ptrdiff_t>(i);
          const T1 v1 = c1[p];
          const T2 v2 = c2[p];
          for (std::size_t r = 0; r < k; ++r) {
            if (first[r].contains(v1) && second[r].contains(v2)) {
              rows[r].push_back(static_cast<Index>(i));
            }
          }
        }
      });
}

// The test side of two-feature regions: out[r] = ascending rows inside first[r] with
// second[r].lb <= c2 <= second[r].ub (closed, whatever second[r].closed says), tops[r] = the
// largest c2 among the rows inside first[r] (np.max: NaN once one of them is NaN) and
// present[r] whether any row lies inside first[r] (when none does, tops[r] means nothing).
template <typename T1, typename T2>
void select_boxes_with_tops(StridedView<T1> c1, StridedView<T2> c2,
                            const std::vector<Interval>& first, const std::vector<Interval>& second,
                            std::vector<std::vector<Index>>& out, std::vector<double>& tops,
                            std::vector<char>& present, unsigned threads) {
  if (c2.size != c1.size) {
    throw std::invalid_argument("select_boxes_with_tops: columns of different lengths");
  }
  if (second.size() != first.size()) {
    throw std::invalid_argument("select_boxes_with_tops: one box per region");
  }
  const std::size_t k = first.size();
  const std::size_t n = static_cast<std::size_t>(c1.size);
  const unsigned chunks = threads_for(n, threads);
  std::vector<std::vector<double>> chunk_tops(
      chunks, std::vector<double>(k, -std::numeric_limits<double>::infinity()));
  std::vector<std::vector<char>> chunk_present(chunks, std::vector<char>(k, 0));
  std::vector<Interval> upper_closed(second);
  for (Interval& iv : upper_closed) iv.closed = true;
  detail::chunked_regions(
      n, k, threads, out,
      [&](unsigned c, std::size_t begin, std::size_t end, std::vector<std::vector<Index>>& rows) {
        std::vector<double>& top = chunk_tops[c];
        std::vector<char>& seen = chunk_present[c];
        for (std::size_t i = begin; i < end; ++i) {
          const auto p = static_cast<std::ptrdiff_t>(i);
          const T1 v1 = c1[p];
          const double v2 = static_cast<double>(c2[p]);
          for (std::size_t r = 0; r < k; ++r) {
            if (!first[r].contains(v1)) continue;
            seen[r] = 1;
            // NaN sticks: once a region's top is NaN it stays NaN.
            if (std::isnan(v2) || v2 > top[r]) {
              if (!std::isnan(top[r])) top[r] = v2;
            }
            if (upper_closed[r].contains(v2)) {
              rows[r].push_back(static_cast<Index>(i));
            }
          }
        }
      });
  tops.assign(k, -std::numeric_limits<double>::infinity());
  present.assign(k, 0);
  for (unsigned c = 0; c < chunks; ++c) {
    for (std::size_t r = 0; r < k; ++r) {
      present[r] = static_cast<char>(present[r] | chunk_present[c][r]);
      const double t = chunk_tops[c][r];
      if (std::isnan(tops[r])) continue;
      if (std::isnan(t) || t > tops[r]) tops[r] = t;
    }
  }
}

// Removes, in place and in order, the rows whose value in `col` equals `ub` (an interval that
// turned out open at its upper bound). Every row must lie inside `col`.
template <typename T>
void drop_at_upper(StridedView<T> col, double ub, std::vector<Index>& rows) {
  std::size_t kept = 0;
  for (Index r : rows) {
    if (r < 0 || r >= col.size) throw std::out_of_range("row position out of range");
    if (static_cast<double>(col[r]) != ub) rows[kept++] = r;
  }
  rows.resize(kept);
}

}  // namespace velto
