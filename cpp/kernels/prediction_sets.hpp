// Adaptive prediction sets of a classifier from its probability tables.
//
// Each row's classes are ordered by descending probability, equal probabilities by descending
// class position, NaN first: the reverse of a stable ascending sort (numpy sorts NaN last). The
// running sums along an ordered row are sequential in the table's own type (T), as np.cumsum
// accumulates; comparisons with the threshold are made in double. Rows are split over a few
// threads, each writing its own rows, so results never depend on the thread count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

namespace sets_detail {

// `a` ranks before `b` (larger probability first, NaN above every number).
template <typename T>
inline bool ranks_before(T a, T b) {
  if (std::isnan(a)) return !std::isnan(b);
  return a > b;
}

// Fills `order` with row r's class positions, ordered. Starting from descending positions, a
// stable sort by probability keeps equal probabilities in descending position order.
template <typename T>
void order_row(const TableView<T>& t, std::ptrdiff_t r, std::vector<Index>& order,
               std::vector<T>& values) {
  const std::ptrdiff_t k = t.cols;
  for (std::ptrdiff_t j = 0; j < k; ++j) {
    order[static_cast<std::size_t>(j)] = static_cast<Index>(k - 1 - j);
    values[static_cast<std::size_t>(j)] = t.at(r, k - 1 - j);
  }
  // Insertion sort: stable, and fast for the handful of classes a table usually has.
  for (std::size_t j = 1; j < static_cast<std::size_t>(k); ++j) {
    const Index idx = order[j];
    const T v = values[j];
    std::size_t i = j;
    while (i > 0 && ranks_before(v, values[i - 1])) {
      order[i] = order[i - 1];
      values[i] = values[i - 1];
      --i;
    }
    order[i] = idx;
    values[i] = v;
  }
}

}  // namespace sets_detail

// Conformity score of each calibration row: the running sum, in T, of its ordered probabilities
// down to and including class `positions[i]` (0 <= position < cols, else std::invalid_argument).
template <typename T>
void calibration_scores(const TableView<T>& table, StridedView<Index> positions, T* scores) {
  const auto n = static_cast<std::size_t>(table.rows);
  if (static_cast<std::size_t>(positions.size) != n) {
    throw std::invalid_argument("calibration_scores: one class position per row is needed");
  }
  for (std::ptrdiff_t i = 0; i < positions.size; ++i) {
    if (positions[i] < 0 || positions[i] >= table.cols) {
      throw std::invalid_argument("calibration_scores: class position " +
                                  std::to_string(positions[i]) + " outside the " +
                                  std::to_string(table.cols) + " columns");
    }
  }
  for_chunks(n, row_threads(n), [&](unsigned, std::size_t begin, std::size_t end) {
    const auto k = static_cast<std::size_t>(table.cols);
    std::vector<Index> order(k);
    std::vector<T> values(k);
    for (std::size_t i = begin; i < end; ++i) {
      const auto r = static_cast<std::ptrdiff_t>(i);
      sets_detail::order_row(table, r, order, values);
      const Index target = positions[r];
      T sum = values[0];
      std::size_t place = 0;
      while (order[place] != target) {
        ++place;
        sum = sum + values[place];
      }
      scores[i] = sum;
    }
  });
}

// Orders every test row into `sorted_index` and `sorted_value` (rows x cols, row-major) and sets
// `ends[i]` to the first place whose running sum is at least q, or cols - 1 when no running sum
// reaches q (NaN included). Returns the largest probability of the table, NaN when one is NaN
// (np.max); the table must not be empty.
template <typename T>
T order_test_rows(const TableView<T>& table, double q, Index* sorted_index, T* sorted_value,
                  Index* ends) {
  const auto n = static_cast<std::size_t>(table.rows);
  const auto k = static_cast<std::size_t>(table.cols);
  if (n == 0 || k == 0) throw std::invalid_argument("order_test_rows: empty table");
  const unsigned chunks = row_threads(n);
  std::vector<T> chunk_max(chunks, -std::numeric_limits<T>::infinity());
  std::vector<std::uint8_t> chunk_nan(chunks, 0);
  for_chunks(n, chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    std::vector<Index> order(k);
    std::vector<T> values(k);
    T best = -std::numeric_limits<T>::infinity();
    bool nan = false;
    for (std::size_t i = begin; i < end; ++i) {
      sets_detail::order_row(table, static_cast<std::ptrdiff_t>(i), order, values);
      Index* idx_out = sorted_index + i * k;
      T* val_out = sorted_value + i * k;
      T sum = T(0);
      Index stop = -1;
      for (std::size_t j = 0; j < k; ++j) {
        idx_out[j] = order[j];
        val_out[j] = values[j];
        sum = j == 0 ? values[0] : sum + values[j];
        if (stop < 0 && static_cast<double>(sum) >= q) stop = static_cast<Index>(j);
        if (std::isnan(values[j])) {
          nan = true;
        } else if (values[j] > best) {
          best = values[j];
        }
      }
      ends[i] = stop < 0 ? static_cast<Index>(k - 1) : stop;
    }
    chunk_max[c] = best;
    chunk_nan[c] = nan ? 1 : 0;
  });
  T best = -std::numeric_limits<T>::infinity();
  for (unsigned c = 0; c < chunks; ++c) {
    if (chunk_nan[c]) return std::numeric_limits<T>::quiet_NaN();
    best = std::max(best, chunk_max[c]);
  }
  return best;
}

// Distinct labels of a label array and the code (position among them) of every row.
struct LabelCodes {
  std::vector<std::int64_t> values;  // ascending
  std::vector<std::int64_t> codes;   // one per row
};

LabelCodes label_codes(StridedView<std::int64_t> labels);

// Prediction sets one after another: the items of set t are items[offsets[t] .. offsets[t + 1]).
struct SetRows {
  std::vector<std::int64_t> items;
  std::vector<std::size_t> offsets{0};

  std::size_t size() const { return offsets.size() - 1; }
};

struct PairCount {
  std::size_t label;  // label code
  std::size_t set;    // position among the distinct sets (ascending set order)
  std::size_t count;
};

struct SetStatistics {
  SetRows distinct;                // distinct sets, ascending set order (lexicographic)
  std::vector<PairCount> pairs;    // the (label, set) pairs that occur: by label, then set
  std::vector<std::size_t> sizes;  // distinct set sizes, ascending
  std::vector<std::size_t> size_counts;
  std::size_t covered = 0;       // rows whose label is one of their set's positions
  double mean_reciprocal = 0.0;  // np.mean(1 / size) over the rows (an empty set gives inf)
};

// Statistics of the rows' prediction sets. `codes[t]` is row t's label code (< n_labels);
// `position[c]` is the class position label c stands for when `has_position[c]` (a label that is
// no whole number stands for none and is never covered).
SetStatistics set_statistics(const SetRows& sets, const std::vector<std::int64_t>& codes,
                             std::size_t n_labels, const std::vector<std::int64_t>& position,
                             const std::vector<std::uint8_t>& has_position);

}  // namespace velto
