// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/util/readable.h"

namespace ddboost {

// A size in binary groups with the exact size, as the client's lines write
// sizes: 1536 gives "1 Kb,512 (1536)", 0 gives "(0)".
inline std::string SizeText(std::uint64_t size) { return size == 0 ? "(0)" : util::size_to_breakdown_str(size); }

}  // namespace ddboost
