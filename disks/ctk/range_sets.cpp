// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/range_sets.h"

#include <algorithm>

#include "core/exc/exceptions.h"

namespace rctapi {

namespace {

// Does set arithmetic on lists of half-open ranges, building a new list for each result. Merging
// is the base: union appends and merges, subtraction merges both sides and sweeps them together,
// and intersection is two subtractions. Copying, sorting, shifting and measuring take the list as
// it is, so GetRangesLength counts overlapping bytes twice unless the set was merged. Inputs are
// read through ranges_of, which turns a null pointer into an empty list.
const std::vector<util::rangeset_t>& ranges_of(const range_set_t& set) {
  static const std::vector<util::rangeset_t> kNone;
  return set ? *set : kNone;
}

}  // namespace

range_set_t MakeEmptyRangeSet() { return std::make_shared<std::vector<util::rangeset_t>>(); }

range_set_t CopyRanges(const range_set_t& set) { return std::make_shared<std::vector<util::rangeset_t>>(ranges_of(set)); }

range_set_t SortRanges(const range_set_t& set) {
  range_set_t sorted = CopyRanges(set);
  std::sort(sorted->begin(), sorted->end(),
            [](const util::rangeset_t& x, const util::rangeset_t& y) { return x.begin < y.begin; });
  return sorted;
}

range_set_t MergeRanges(const range_set_t& set) {
  const range_set_t sorted = SortRanges(set);
  range_set_t merged = MakeEmptyRangeSet();
  bool open = false;
  util::rangeset_t current;
  for (const util::rangeset_t& range : *sorted) {
    // Empty and reversed ranges are dropped here, so they can neither open a range nor bridge a
    // gap.
    if (range.end <= range.begin) continue;
    if (!open) {
      current = range;
      open = true;
    } else if (range.begin > current.end) {
      merged->push_back(current);
      current = range;
    } else if (range.end > current.end) {
      current.end = range.end;
    }
  }
  // The last range is still open when the loop ends, and no later gap will push it.
  if (open) merged->push_back(current);
  return merged;
}

range_set_t UniteRanges(const range_set_t& a, const range_set_t& b) {
  range_set_t all = CopyRanges(a);
  all->insert(all->end(), ranges_of(b).begin(), ranges_of(b).end());
  return MergeRanges(all);
}

range_set_t UniteRanges(const range_set_t& a, const util::rangeset_t& range) {
  range_set_t all = CopyRanges(a);
  all->push_back(range);
  return MergeRanges(all);
}

range_set_t SubtractRanges(const range_set_t& a, const range_set_t& b) {
  // Both merged: one sweep over sorted, disjoint ranges gives the same bytes
  // as cutting every range of a by every range of b.
  const range_set_t from = MergeRanges(a);
  const range_set_t cut = MergeRanges(b);
  range_set_t result = MakeEmptyRangeSet();
  std::size_t j = 0;
  for (const util::rangeset_t& w : *from) {
    std::uint64_t begin = w.begin;
    while (j < cut->size() && (*cut)[j].end <= begin) ++j;
    // j passes only cuts that end at or before this begin, which later ranges cannot meet either.
    // k scans on from there without moving j, because one cut may reach into the next range as
    // well.
    std::size_t k = j;
    while (begin < w.end) {
      if (k == cut->size() || (*cut)[k].begin >= w.end) {
        result->push_back({begin, w.end});
        break;
      }
      // Keeps the piece before the cut: {0,100} less {10,20} and {50,60} gives {0,10}, {20,50},
      // {60,100}.
      if ((*cut)[k].begin > begin) result->push_back({begin, (*cut)[k].begin});
      begin = std::max(begin, (*cut)[k].end);
      ++k;
    }
  }
  return result;
}

range_set_t SubtractRanges(const range_set_t& a, const util::rangeset_t& range) {
  return SubtractRanges(a, std::make_shared<std::vector<util::rangeset_t>>(1, range));
}

// For a = {0,10} and b = {5,20}, the inner step leaves {0,5} and the outer one {5,10}.
range_set_t IntersectRanges(const range_set_t& a, const range_set_t& b) { return SubtractRanges(a, SubtractRanges(a, b)); }

range_set_t ShiftRanges(const range_set_t& set, std::int64_t delta) {
  range_set_t shifted = CopyRanges(set);
  if (delta == 0 || shifted->empty()) return shifted;
  // Every range is tested, not only the outer ones: an unsorted set must
  // not wrap in its middle.
  if (delta < 0) {
    // Negating in unsigned arithmetic also works for the lowest int64 value, giving 2^63.
    const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(delta);
    for (const util::rangeset_t& range : *shifted) {
      if (std::min(range.begin, range.end) < magnitude)
        throw exc::runtime_exc_t(
            "Failed to shift rangeset to left: Left side of rangeset out of a left limit (0)");
    }
    for (util::rangeset_t& range : *shifted) {
      range.begin -= magnitude;
      range.end -= magnitude;
    }
    return shifted;
  }
  const std::uint64_t magnitude = static_cast<std::uint64_t>(delta);
  for (const util::rangeset_t& range : *shifted) {
    // Tested by subtraction, since the sum itself could wrap. The larger bound is taken because a
    // range may be reversed.
    if (std::max(range.begin, range.end) > ~std::uint64_t{0} - magnitude)
      throw exc::runtime_exc_t(
          "Failed to shift rangeset to right: Right side of rangeset out of a right limit (2^64-1)");
  }
  for (util::rangeset_t& range : *shifted) {
    range.begin += magnitude;
    range.end += magnitude;
  }
  return shifted;
}

std::uint64_t GetRangesLength(const range_set_t& set) {
  std::uint64_t length = 0;
  for (const util::rangeset_t& range : ranges_of(set)) {
    if (range.end > range.begin) length += range.end - range.begin;
  }
  return length;
}

}  // namespace rctapi
