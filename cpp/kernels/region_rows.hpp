// The rows of many regions, found in one pass over the rows of one data set: the many-region forms
// of select_rows_in and select_box (interval_select.hpp), with the same tests.
//
// A region is an interval of a first column and, optionally, one of a second column (a box). The
// rows are read a block at a time, and every region's test runs over the block while it is in
// cache, so a data set is read from memory once however many regions there are; each region's
// rows come out ascending. Rows are split into chunks on threads and every chunk's rows are
// appended in chunk order, so the result does not depend on the thread count.
//
// On the test side of a two-feature region the second interval's closure is not known in advance:
// it closes when its upper bound equals the largest second value among the rows inside the first
// interval (the local top). `select_boxes_with_tops` therefore takes the second intervals closed,
// reports each region's local top as interval_tops (column_extremes.hpp) does, and the caller
// removes with keep_rows_in the rows on the upper bound of a region that turns out open.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "kernels/column_extremes.hpp"
#include "kernels/interval_select.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

namespace detail {

// Rows per block: a block of each analysed column stays in the first-level cache while every
// region's test reads it.
inline constexpr std::size_t kRegionBlock = 2048;

// Runs f(chunk, begin, end, rows_of_chunk) on chunks of [0, n) and concatenates each region's
// rows in chunk order into `out`.
template <typename F>
void chunked_regions(std::size_t n, std::size_t regions, unsigned chunks,
                     std::vector<std::vector<Index>>& out, F&& f) {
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

// Calls f(block_begin, block_end) for consecutive blocks of [begin, end).
template <typename F>
void for_blocks(std::size_t begin, std::size_t end, F&& f) {
  for (std::size_t b = begin; b < end; b += kRegionBlock) {
    f(static_cast<std::ptrdiff_t>(b), static_cast<std::ptrdiff_t>(std::min(end, b + kRegionBlock)));
  }
}

// Appends the positions in [begin, end) that pass `test` to `rows`.
template <typename Test>
void append_selected(const Test& test, std::ptrdiff_t begin, std::ptrdiff_t end,
                     std::vector<Index>& rows) {
  for_selected_in(begin, end, test, [&](const Index* found, std::size_t k) {
    rows.insert(rows.end(), found, found + k);
  });
}

}  // namespace detail

// One interval per region: out[r] = select_rows_in(col, intervals[r]).
template <typename T>
void select_rows_in_each(StridedView<T> col, const std::vector<Interval>& intervals,
                         std::vector<std::vector<Index>>& out, unsigned threads) {
  const std::size_t k = intervals.size();
  const auto n = static_cast<std::size_t>(col.size);
  detail::chunked_regions(
      n, k, threads_for(n, threads), out,
      [&](unsigned, std::size_t begin, std::size_t end, std::vector<std::vector<Index>>& rows) {
        detail::for_blocks(begin, end, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
          for (std::size_t r = 0; r < k; ++r) {
            detail::with_test(col, intervals[r], [&](const auto& test) {
              detail::append_selected(test, b, e, rows[r]);
            });
          }
        });
      });
}

// A box per region: out[r] = select_box(first_col, first[r], second_col, second[r]).
template <typename T1, typename T2>
void select_boxes(StridedView<T1> first_col, const std::vector<Interval>& first,
                  StridedView<T2> second_col, const std::vector<Interval>& second,
                  std::vector<std::vector<Index>>& out, unsigned threads) {
  if (second_col.size != first_col.size) {
    throw std::invalid_argument("select_boxes: columns of different lengths");
  }
  if (second.size() != first.size())
    throw std::invalid_argument("select_boxes: one box per region");
  const std::size_t k = first.size();
  const auto n = static_cast<std::size_t>(first_col.size);
  detail::chunked_regions(
      n, k, threads_for(n, threads), out,
      [&](unsigned, std::size_t begin, std::size_t end, std::vector<std::vector<Index>>& rows) {
        detail::for_blocks(begin, end, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
          for (std::size_t r = 0; r < k; ++r) {
            detail::with_test(first_col, first[r], [&](const auto& t1) {
              detail::with_test(second_col, second[r], [&](const auto& t2) {
                using Both =
                    detail::BothTests<std::decay_t<decltype(t1)>, std::decay_t<decltype(t2)>>;
                detail::append_selected(Both{t1, t2}, b, e, rows[r]);
              });
            });
          }
        });
      });
}

// The test side of two-feature regions: out[r] = select_box(first_col, first[r], second_col,
// second[r]), and the result interval_tops(first_col, second_col, first) gives: each region's
// local top over the rows inside its first interval, with their count.
template <typename T1, typename T2>
IntervalTops select_boxes_with_tops(StridedView<T1> first_col, const std::vector<Interval>& first,
                                    StridedView<T2> second_col, const std::vector<Interval>& second,
                                    std::vector<std::vector<Index>>& out, unsigned threads) {
  if (second_col.size != first_col.size) {
    throw std::invalid_argument("select_boxes_with_tops: columns of different lengths");
  }
  if (second.size() != first.size()) {
    throw std::invalid_argument("select_boxes_with_tops: one box per region");
  }
  const std::size_t k = first.size();
  const auto n = static_cast<std::size_t>(first_col.size);
  const unsigned chunks = threads_for(n, threads);
  std::vector<detail::TopsAccumulator<T2>> tops(chunks);
  detail::chunked_regions(
      n, k, chunks, out,
      [&](unsigned c, std::size_t begin, std::size_t end, std::vector<std::vector<Index>>& rows) {
        detail::TopsAccumulator<T2> acc(k);
        detail::for_blocks(begin, end, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
          for (std::size_t r = 0; r < k; ++r) {
            detail::with_test(first_col, first[r], [&](const auto& t1) {
              detail::for_selected_in(b, e, t1, [&](const Index* inside, std::size_t m) {
                std::vector<Index>& kept = rows[r];
                for (std::size_t j = 0; j < m; ++j) {
                  const T2 v = second_col[inside[j]];
                  acc.add(r, v, inside[j]);
                  if (second[r].contains(v)) kept.push_back(inside[j]);
                }
              });
            });
          }
        });
        tops[c] = std::move(acc);
      });
  detail::TopsAccumulator<T2> all = std::move(tops[0]);
  for (std::size_t c = 1; c < tops.size(); ++c) all.absorb(tops[c]);
  return all.result();
}

}  // namespace velto
