/*
 * Turns label arrays into dense codes and summarises rows of prediction sets. label_codes maps
 * each row's label to its rank among the distinct labels, which set_statistics then takes as
 * `codes`. set_statistics makes one pass over the rows, numbering each distinct set at its first
 * appearance through a packed-key table or a hash map over ranges of `items`, while it counts
 * sizes, reciprocals and covered rows. It then sorts the distinct sets, renumbers them by rank and
 * tallies (label, set) pairs under the new numbers.
 */
#include "kernels/prediction_sets.hpp"

#include <unordered_map>

#include "kernels/pairwise_mean.hpp"

namespace velto {

LabelCodes label_codes(StridedView<std::int64_t> labels) {
  const auto n = static_cast<std::size_t>(labels.size);
  LabelCodes out;
  out.codes.resize(n);
  // An empty input gives empty codes and values, and returning here keeps labels[0] below from
  // being read.
  if (n == 0) return out;
  std::int64_t lo = labels[0];
  std::int64_t hi = labels[0];
  for (std::ptrdiff_t i = 1; i < labels.size; ++i) {
    lo = std::min(lo, labels[i]);
    hi = std::max(hi, labels[i]);
  }
  // Class labels usually span a short range: a table indexed by value then replaces the sort.
  const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // The difference is taken in unsigned arithmetic, so a range that crosses zero or spans most of
  // int64 wraps instead of overflowing. The table is used only while it has no more slots than
  // max(n, 65536), which bounds its size by the input. Example: labels {5, 3, 5, 9} give lo 3,
  // span 6 and a 7-slot table.
  if (span < std::max<std::uint64_t>(n, 1 << 16)) {
    std::vector<std::int64_t> code(static_cast<std::size_t>(span) + 1, -1);
    for (std::ptrdiff_t i = 0; i < labels.size; ++i) {
      // The first pass marks each present value with 0, leaving absent slots at -1.
      code[static_cast<std::uint64_t>(labels[i]) - static_cast<std::uint64_t>(lo)] = 0;
    }
    // Walking the slots in value order hands out codes 0, 1, 2, ..., so `values` comes out
    // ascending. In the example, slots 0, 2 and 6 get codes 0, 1 and 2, values becomes {3, 5, 9}
    // and the row codes are {1, 0, 1, 2}.
    for (std::size_t v = 0; v < code.size(); ++v) {
      if (code[v] < 0) continue;
      code[v] = static_cast<std::int64_t>(out.values.size());
      // lo + v is formed in unsigned arithmetic and cast back, which undoes the wrap of the
      // offset.
      out.values.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + v));
    }
    for (std::ptrdiff_t i = 0; i < labels.size; ++i) {
      out.codes[static_cast<std::size_t>(i)] =
          code[static_cast<std::uint64_t>(labels[i]) - static_cast<std::uint64_t>(lo)];
    }
    return out;
  }
  // Wide ranges fall back to sort and unique. lower_bound then finds each label's rank, which is
  // its code, because every label is present.
  out.values.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.values[i] = labels[static_cast<std::ptrdiff_t>(i)];
  std::sort(out.values.begin(), out.values.end());
  out.values.erase(std::unique(out.values.begin(), out.values.end()), out.values.end());
  for (std::size_t i = 0; i < n; ++i) {
    const auto it = std::lower_bound(out.values.begin(), out.values.end(),
                                     labels[static_cast<std::ptrdiff_t>(i)]);
    out.codes[i] = static_cast<std::int64_t>(it - out.values.begin());
  }
  return out;
}

namespace {

// A set seen in place in SetRows::items.
struct SetKey {
  std::size_t begin;
  std::size_t end;
};

// Hashes a set's positions in order, seeded with its length, so equal ranges at different places
// in `items` hash alike. This functor and SetEqual keep a pointer to `items`, which must stay
// unchanged while the map lives.
struct SetHash {
  const std::vector<std::int64_t>* items;
  std::size_t operator()(const SetKey& k) const {
    std::uint64_t h = 1469598103934665603ull ^ (k.end - k.begin);
    for (std::size_t i = k.begin; i < k.end; ++i) {
      h ^= static_cast<std::uint64_t>((*items)[i]) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};

struct SetEqual {
  const std::vector<std::int64_t>* items;
  bool operator()(const SetKey& a, const SetKey& b) const {
    // A length mismatch fails before std::equal reads, so the shorter range is never read past its
    // end.
    return a.end - a.begin == b.end - b.begin &&
           std::equal(items->begin() + static_cast<std::ptrdiff_t>(a.begin),
                      items->begin() + static_cast<std::ptrdiff_t>(a.end),
                      items->begin() + static_cast<std::ptrdiff_t>(b.begin));
  }
};

// Sets of at most seven positions, each from 0 to 254, packed into one 64-bit key: the size in
// the low byte, then position + 1 per byte. Such keys never collide.
bool pack_set(const std::int64_t* items, std::size_t n, std::uint64_t& key) {
  // Each byte holds position + 1 (1 to 255), so no present position leaves a zero byte, and the
  // low byte holds the count, which makes every non-empty key nonzero. Example: {2, 0} packs to 2
  // | 3 << 8 | 1 << 16. On false, `key` may be partly written and is not used.
  if (n > 7) return false;
  key = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (items[i] < 0 || items[i] >= 255) return false;
    key |= static_cast<std::uint64_t>(items[i] + 1) << (8 * (i + 1));
  }
  return true;
}

// Open addressing from packed keys to set numbers. Only the empty set packs to 0, the mark of a
// free slot, so it is kept apart.
class PackedIds {
 public:
  // There are 64 slots, a power of two, so hash & mask picks a slot; a 0 in keys_ marks a free
  // slot.
  PackedIds() : keys_(64, 0), ids_(64, 0) {}

  // The number stored for `key`, or `fresh` stored for it when it is new (`inserted` set).
  std::size_t find_or_add(std::uint64_t key, std::size_t fresh, bool& inserted) {
    // The empty set is tracked through has_empty_, because its key 0 would read as a free slot.
    if (key == 0) {
      inserted = !has_empty_;
      if (inserted) {
        has_empty_ = true;
        empty_id_ = fresh;
      }
      return empty_id_;
    }
    std::size_t mask = keys_.size() - 1;
    std::size_t i = hash(key) & mask;
    // Linear probing: the load stays at most one half, so a free slot always ends the search.
    while (keys_[i] != 0) {
      if (keys_[i] == key) {
        inserted = false;
        return ids_[i];
      }
      i = (i + 1) & mask;
    }
    inserted = true;
    keys_[i] = key;
    ids_[i] = fresh;
    // Growing once more than half the slots are used keeps probe chains short and the table never
    // full.
    if (++used_ * 2 > keys_.size()) grow();
    return fresh;
  }

 private:
  // Mixes the high bits into the low bits that the mask keeps, so keys that differ only in their
  // upper bytes still spread over the slots.
  static std::size_t hash(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
  // Doubling keeps the size a power of two. Every key is reinserted, because its slot depends on
  // the mask.
  void grow() {
    std::vector<std::uint64_t> keys(keys_.size() * 2, 0);
    std::vector<std::size_t> ids(keys.size(), 0);
    const std::size_t mask = keys.size() - 1;
    for (std::size_t j = 0; j < keys_.size(); ++j) {
      if (keys_[j] == 0) continue;
      std::size_t i = hash(keys_[j]) & mask;
      while (keys[i] != 0) i = (i + 1) & mask;
      keys[i] = keys_[j];
      ids[i] = ids_[j];
    }
    keys_.swap(keys);
    ids_.swap(ids);
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::size_t> ids_;
  std::size_t used_ = 0;
  bool has_empty_ = false;
  std::size_t empty_id_ = 0;
};

}  // namespace

SetStatistics set_statistics(const SetRows& sets, const std::vector<std::int64_t>& codes,
                             std::size_t n_labels, const std::vector<std::int64_t>& position,
                             const std::vector<std::uint8_t>& has_position) {
  const std::size_t n = sets.size();
  // offsets must hold n + 1 entries, because set t ends where set t + 1 begins.
  if (codes.size() != n) throw std::invalid_argument("set_statistics: one label per set");
  if (position.size() != n_labels || has_position.size() != n_labels) {
    throw std::invalid_argument("set_statistics: one position entry per label");
  }
  const auto& items = sets.items;
  SetStatistics out;

  // Distinct sets, numbered by first appearance.
  std::unordered_map<SetKey, std::size_t, SetHash, SetEqual> ids(16, SetHash{&items},
                                                                 SetEqual{&items});
  PackedIds packed_ids;  // the usual case: short sets of small positions
  std::vector<SetKey> first;
  std::vector<std::size_t> row_set(n);
  std::vector<std::size_t> size_count;
  std::vector<double> reciprocal(n);
  for (std::size_t t = 0; t < n; ++t) {
    const SetKey key{sets.offsets[t], sets.offsets[t + 1]};
    // This is checked before any read of items, so decreasing or overlong offsets throw instead of
    // reading out of range.
    if (key.end < key.begin || key.end > items.size()) {
      throw std::invalid_argument("set_statistics: malformed set offsets");
    }
    std::uint64_t packed = 0;
    bool inserted = false;
    // Whether a set packs depends only on its contents, so a given set always goes to the same
    // table and is never numbered twice across the two. Both tables are handed first.size(), which
    // becomes the set's number when the set is new.
    if (pack_set(items.data() + key.begin, key.end - key.begin, packed)) {
      row_set[t] = packed_ids.find_or_add(packed, first.size(), inserted);
    } else {
      const auto found = ids.emplace(key, first.size());
      inserted = found.second;
      row_set[t] = found.first->second;
    }
    if (inserted) first.push_back(key);

    const std::size_t size = key.end - key.begin;
    if (size >= size_count.size()) size_count.resize(size + 1, 0);
    ++size_count[size];
    // An empty set's reciprocal is infinity, which makes mean_reciprocal infinite as soon as one
    // row has an empty set.
    reciprocal[t] =
        size == 0 ? std::numeric_limits<double>::infinity() : 1.0 / static_cast<double>(size);

    const auto code = codes[t];
    // Checking every code here lets the pair counting below index the dense table and form sparse
    // keys without further checks.
    if (code < 0 || static_cast<std::size_t>(code) >= n_labels) {
      throw std::out_of_range("set_statistics: label code out of range");
    }
    const auto c = static_cast<std::size_t>(code);
    // A row counts as covered only when its label has a position and that position occurs among
    // the set's items.
    if (has_position[c] &&
        std::find(items.begin() + static_cast<std::ptrdiff_t>(key.begin),
                  items.begin() + static_cast<std::ptrdiff_t>(key.end),
                  position[c]) != items.begin() + static_cast<std::ptrdiff_t>(key.end)) {
      ++out.covered;
    }
  }
  out.mean_reciprocal = numpy_mean(reciprocal.data(), n);
  // Walking the counts in index order makes `sizes` ascend and skips sizes that no row has.
  for (std::size_t s = 0; s < size_count.size(); ++s) {
    if (size_count[s] == 0) continue;
    out.sizes.push_back(s);
    out.size_counts.push_back(size_count[s]);
  }

  // Ascending set order: lexicographic on the positions, a prefix before its extensions.
  const std::size_t n_sets = first.size();
  std::vector<std::size_t> by_order(n_sets);
  for (std::size_t s = 0; s < n_sets; ++s) by_order[s] = s;
  // lexicographical_compare places a prefix before its extensions, for example {0} before {0, 2}
  // before {1}.
  std::sort(by_order.begin(), by_order.end(), [&](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(items.begin() + static_cast<std::ptrdiff_t>(first[a].begin),
                                        items.begin() + static_cast<std::ptrdiff_t>(first[a].end),
                                        items.begin() + static_cast<std::ptrdiff_t>(first[b].begin),
                                        items.begin() + static_cast<std::ptrdiff_t>(first[b].end));
  });
  // rank maps a set's first-appearance number to its place in sorted order. Distinct sets are
  // appended in that order, and each pushed offset closes one set after the initial 0.
  std::vector<std::size_t> rank(n_sets);
  for (std::size_t r = 0; r < n_sets; ++r) {
    rank[by_order[r]] = r;
    const SetKey k = first[by_order[r]];
    out.distinct.items.insert(out.distinct.items.end(),
                              items.begin() + static_cast<std::ptrdiff_t>(k.begin),
                              items.begin() + static_cast<std::ptrdiff_t>(k.end));
    out.distinct.offsets.push_back(out.distinct.items.size());
  }

  // Counts per (label, set): a dense table while it is small, else a hash map then a sort.
  if (n_labels == 0 || n_sets <= (std::size_t{1} << 24) / n_labels) {
    std::vector<std::size_t> dense(n_labels * n_sets, 0);
    for (std::size_t t = 0; t < n; ++t) {
      ++dense[static_cast<std::size_t>(codes[t]) * n_sets + rank[row_set[t]]];
    }
    // Walking label-major, then by set, emits the pairs already in (label, set) order.
    for (std::size_t l = 0; l < n_labels; ++l) {
      for (std::size_t s = 0; s < n_sets; ++s) {
        const std::size_t count = dense[l * n_sets + s];
        if (count > 0) out.pairs.push_back({l, s, count});
      }
    }
  } else {
    std::unordered_map<std::uint64_t, std::size_t> sparse;
    for (std::size_t t = 0; t < n; ++t) {
      // The key is code * n_sets + rank, decoded below with / and %. With 5 sets, label 2 and set
      // 3 give 13, which decodes to 13 / 5 = 2 and 13 % 5 = 3.
      ++sparse[static_cast<std::uint64_t>(codes[t]) * n_sets + rank[row_set[t]]];
    }
    out.pairs.reserve(sparse.size());
    for (const auto& [key, count] : sparse) {
      out.pairs.push_back(
          {static_cast<std::size_t>(key / n_sets), static_cast<std::size_t>(key % n_sets), count});
    }
    // The hash map's iteration order is unspecified, so the pairs are sorted into the order the
    // dense branch produces.
    std::sort(out.pairs.begin(), out.pairs.end(), [](const PairCount& a, const PairCount& b) {
      return a.label != b.label ? a.label < b.label : a.set < b.set;
    });
  }
  return out;
}

}  // namespace velto
