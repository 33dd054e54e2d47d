// Rows grouped by a group id in one pass: the bins of an interval search, the cells of a split
// grid. Every row carries the id of its group in [0, k); a negative id (-1) puts the row in no
// group, and an id of k or more is an index error (std::out_of_range): the caller's k is wrong.
//
// Groups keep their rows in ascending row order (the order in which numpy's `where` returns them,
// which the numpy-exact means need): a stable counting sort for the positions, and for copies of
// several arrays at once a scatter whose chunks write after the rows of the chunks before them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/column_extremes.hpp"
#include "kernels/strided.hpp"

namespace velto {

namespace detail {

// Whether row id `id` belongs to a group of [0, k): false for a negative id (no group); an id of
// k or more is std::out_of_range. One comparison decides the common case.
template <typename Id>
inline bool in_group(Id id, std::size_t k) {
  if (static_cast<std::uint64_t>(static_cast<std::int64_t>(id)) < k) return true;
  if (id < 0) return false;
  throw std::out_of_range("group id " + std::to_string(id) + " outside " + std::to_string(k) +
                          " groups");
}

}  // namespace detail

// Rows of group g are rows[offsets[g] .. offsets[g + 1]), ascending.
struct RowGroups {
  std::vector<Index> offsets;  // k + 1 entries
  std::vector<Index> rows;

  std::size_t groups() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  // Bounds-checked: a group outside [0, k) is std::out_of_range.
  std::size_t count(std::size_t g) const {
    return static_cast<std::size_t>(offsets.at(g + 1) - offsets.at(g));
  }
  const Index* begin(std::size_t g) const { return rows.data() + offsets.at(g); }
  std::vector<Index> rows_of(std::size_t g) const {
    return std::vector<Index>(begin(g), begin(g) + count(g));
  }
};

// Id is std::int32_t or std::int64_t.
template <typename Id>
RowGroups group_rows(const std::vector<Id>& ids, std::size_t k);

// Counts of ids in [0, k) per contiguous chunk of rows, as the threaded passes split them
// (usable_chunks(ids.size(), threads) chunks).
struct ChunkCounts {
  std::size_t bins = 0;
  unsigned chunks = 1;
  std::vector<std::size_t> counts;  // chunk c's counts at [c * bins, (c + 1) * bins)

  std::vector<std::size_t> totals() const;
};

template <typename Id>
ChunkCounts count_groups_by_chunk(const std::vector<Id>& ids, std::size_t k, unsigned threads = 1);

// The number of rows in each group.
template <typename Id>
std::vector<std::size_t> count_groups(const std::vector<Id>& ids, std::size_t k,
                                      unsigned threads = 1) {
  return count_groups_by_chunk(ids, k, threads).totals();
}

// One array to split by group: `size` items of `item_size` bytes, `stride` bytes apart, and the
// start of each group's output (room for its count).
struct ScatterSource {
  const char* src = nullptr;
  std::ptrdiff_t size = 0;
  std::ptrdiff_t stride = 0;
  std::size_t item_size = 0;
  std::vector<char*> dst;
};

// Copies item r of every source to the next free slot of its group's output, in one pass over the
// ids split into the chunks of `counts` (from count_groups_by_chunk on the same ids): chunk c
// writes its items of group g after those of the chunks before it, so every group's items are in
// ascending row order for any chunk count. A source with fewer items than rows is
// std::out_of_range, outputs for another number of groups std::invalid_argument.
//
// With `first_extremes`, also finds for each group extreme_positions of the first source's output
// for that group, reading its items as float64 (positions within the group's output). Only for two
// sources of 8-byte items (a float64 column and its scores); otherwise `first_extremes` is left
// empty and the caller scans the outputs itself.
void scatter_by_group(const std::vector<std::int32_t>& ids, const ChunkCounts& counts,
                      const std::vector<ScatterSource>& sources,
                      std::vector<ExtremePositions>* first_extremes = nullptr);

}  // namespace velto
