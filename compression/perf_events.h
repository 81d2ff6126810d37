#pragma once

#include <cstdint>

// Performance-log ids of the digests and codecs. In each codec's group of
// four: compress enter (input size), compress exit (output size), decompress
// enter (input size), decompress exit (decompressed size).
namespace alglib {

inline constexpr std::int32_t kEvtZlibCompressEnter = 1536;
inline constexpr std::int32_t kEvtZlibCompressExit = 1537;
inline constexpr std::int32_t kEvtZlibDecompressEnter = 1538;
inline constexpr std::int32_t kEvtZlibDecompressExit = 1539;
inline constexpr std::int32_t kEvtLz4CompressEnter = 1540;
inline constexpr std::int32_t kEvtLz4CompressExit = 1541;
inline constexpr std::int32_t kEvtLz4DecompressEnter = 1542;
inline constexpr std::int32_t kEvtLz4DecompressExit = 1543;
inline constexpr std::int32_t kEvtRleCompressEnter = 1544;
inline constexpr std::int32_t kEvtRleCompressExit = 1545;
inline constexpr std::int32_t kEvtRleDecompressEnter = 1546;
inline constexpr std::int32_t kEvtRleDecompressExit = 1547;
// Around the LZ4 block checksum, without payload.
inline constexpr std::int32_t kEvtLz4CrcEnter = 1548;
inline constexpr std::int32_t kEvtLz4CrcExit = 1549;
// Around one block digest.
inline constexpr std::int32_t kEvtDigestEnter = 2049;
inline constexpr std::int32_t kEvtDigestExit = 2050;

}  // namespace alglib
