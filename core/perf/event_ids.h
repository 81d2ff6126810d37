#pragma once

#include <cstdint>

namespace perf {

// Ids logged by the POSIX file layer: enter and exit of each operation.
inline constexpr std::int32_t kEvtFileSeekEnter = 0x101;
inline constexpr std::int32_t kEvtFileSeekExit = 0x102;
inline constexpr std::int32_t kEvtFileReadEnter = 0x103;
inline constexpr std::int32_t kEvtFileReadExit = 0x104;
inline constexpr std::int32_t kEvtFileWriteEnter = 0x105;
inline constexpr std::int32_t kEvtFileWriteExit = 0x106;
inline constexpr std::int32_t kEvtFileFlushEnter = 0x107;
inline constexpr std::int32_t kEvtFileFlushExit = 0x108;
inline constexpr std::int32_t kEvtFileSetSizeEnter = 0x109;
inline constexpr std::int32_t kEvtFileSetSizeExit = 0x10A;
inline constexpr std::int32_t kEvtFileCloseEnter = 0x205;
inline constexpr std::int32_t kEvtFileCloseExit = 0x206;

}  // namespace perf
