#pragma once

#include <cstdint>

namespace perf {

// A processing thread of the pipeline's digest or compression pool starts
// (group 5, after the area reader's 0x501 and 0x502).
inline constexpr std::int32_t kEvtDigestCalcThreadEnter = 0x503;
inline constexpr std::int32_t kEvtCompressorThreadEnter = 0x504;

}  // namespace perf
