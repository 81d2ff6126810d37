// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/util/rangeset.h"

namespace rctapi {

// A set of half-open byte ranges. Merged sets are sorted by begin and hold
// no empty, overlapping or touching ranges; every operation below that
// merges gives one, whatever the order of its inputs. Inputs are never
// changed, and an empty pointer reads as an empty set.
using range_set_t = std::shared_ptr<std::vector<util::rangeset_t>>;

range_set_t MakeEmptyRangeSet();
range_set_t CopyRanges(const range_set_t& set);
range_set_t SortRanges(const range_set_t& set);
range_set_t MergeRanges(const range_set_t& set);
range_set_t UniteRanges(const range_set_t& a, const range_set_t& b);
range_set_t UniteRanges(const range_set_t& a, const util::rangeset_t& range);
// The bytes of a that are not in b.
range_set_t SubtractRanges(const range_set_t& a, const range_set_t& b);
range_set_t SubtractRanges(const range_set_t& a, const util::rangeset_t& range);
range_set_t IntersectRanges(const range_set_t& a, const range_set_t& b);
// Every range moved by delta, order and shape kept. A move that would take
// any range below 0 or past 2^64 - 1 is refused.
range_set_t ShiftRanges(const range_set_t& set, std::int64_t delta);
std::uint64_t GetRangesLength(const range_set_t& set);

}  // namespace rctapi
