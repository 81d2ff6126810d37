// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The one registry of performance-log event ids, for every layer: a row per
// event, so two events can never be given one id (the build fails).
// Group = id >> 8, index = id & 0xFF. A layer that names an event again
// (a report, a codec) refers to the row here instead of repeating the number.
//
// X(name, id)
// clang-format off
#define EXTRACT_PERF_EVENTS(X) \
  /* Storage metadata (group 0): bank cache limits and statistics, a metadata commit (enter, exit), */ \
  /* a bank's reload (enter, exit) */ \
  /* and its CRC check (enter, exit), banks per kind in a banks pool, the block count of a blocks */ \
  /* store every so many block operations. */ \
  X(kEvtBankCacheLimits, 3) \
  X(kEvtBankCacheStats, 4) \
  X(kEvtMetaCommitEnter, 6) \
  X(kEvtMetaCommitExit, 7) \
  X(kEvtBankReloadEnter, 8) \
  X(kEvtBankReloadExit, 9) \
  X(kEvtBanksPoolStats, 11) \
  X(kEvtBlocksStoreStats, 12) \
  X(kEvtBankCrcEnter, 13) \
  X(kEvtBankCrcExit, 14) \
  /* File layers of both builds: enter and exit of each operation (groups 1 and 2); the Windows */ \
  /* file's opens: create (size, path; also the switch of every open event), open an existing file */ \
  /* (path), open or create (path), then after any open the path and the handle. */ \
  X(kEvtFileSeekEnter, 0x101) \
  X(kEvtFileSeekExit, 0x102) \
  X(kEvtFileReadEnter, 0x103) \
  X(kEvtFileReadExit, 0x104) \
  X(kEvtFileWriteEnter, 0x105) \
  X(kEvtFileWriteExit, 0x106) \
  X(kEvtFileFlushEnter, 0x107) \
  X(kEvtFileFlushExit, 0x108) \
  X(kEvtFileSetSizeEnter, 0x109) \
  X(kEvtFileSetSizeExit, 0x10A) \
  X(kEvtFileCreateEnter, 0x201) \
  X(kEvtFileOpenExistingEnter, 0x202) \
  X(kEvtFileOpenOrCreateEnter, 0x203) \
  X(kEvtFileCreateOrOpenExit, 0x204) \
  X(kEvtFileCloseEnter, 0x205) \
  X(kEvtFileCloseExit, 0x206) \
  /* Agent commands (group 4): enter and exit with the command name, then its arguments. */ \
  X(kEvtAgentCommandEnter, 0x401) \
  X(kEvtAgentCommandExit, 0x402) \
  X(kEvtAgentCommandArgs, 0x405) \
  /* The asynchronous area reader's thread (group 5). */ \
  X(kEvtAreaReaderEnter, 0x501) \
  X(kEvtAreaReaderExit, 0x502) \
  /* A processing thread of the transmission pipeline's digest or compression pool starts. */ \
  X(kEvtDigestCalcThreadEnter, 0x503) \
  X(kEvtCompressorThreadEnter, 0x504) \
  /* Codecs (group 6), four per codec: compress enter (input size), compress exit (output size), */ \
  /* decompress enter (input size), decompress exit (decompressed size); then the LZ4 block checksum. */ \
  X(kEvtZlibCompressEnter, 0x600) \
  X(kEvtZlibCompressExit, 0x601) \
  X(kEvtZlibDecompressEnter, 0x602) \
  X(kEvtZlibDecompressExit, 0x603) \
  X(kEvtLz4CompressEnter, 0x604) \
  X(kEvtLz4CompressExit, 0x605) \
  X(kEvtLz4DecompressEnter, 0x606) \
  X(kEvtLz4DecompressExit, 0x607) \
  X(kEvtRleCompressEnter, 0x608) \
  X(kEvtRleCompressExit, 0x609) \
  X(kEvtRleDecompressEnter, 0x60A) \
  X(kEvtRleDecompressExit, 0x60B) \
  X(kEvtLz4CrcEnter, 0x60C) \
  X(kEvtLz4CrcExit, 0x60D) \
  /* One block digest (group 8). */ \
  X(kEvtDigestEnter, 0x801) \
  X(kEvtDigestExit, 0x802) \
  /* The performance logger's own opening records (group 0x12). */ \
  X(kEvtPerfLogDateTime, 0x1201) \
  X(kEvtPerfLogTicksPerSecond, 0x1202) \
  X(kEvtPerfLogVersion, 0x1203) \
  /* REST requests with retries (group 0x1F): an attempt succeeded or failed (method, URI), a retry */ \
  /* is scheduled and its wait ended (method, URI, delay in ms). */ \
  /* One S3 request (group 0x1F): its start (method, URI), then per attempt the request handed to */ \
  /* the HTTP client (method, URI), its status and headers, and its whole body (method, URI, status). */ \
  X(kEvtS3RequestStart, 0x1F01) \
  X(kEvtRestAttemptSucceeded, 0x1F02) \
  X(kEvtRestAttemptFailed, 0x1F03) \
  X(kEvtS3RequestSent, 0x1F04) \
  X(kEvtS3ResponseHeaders, 0x1F05) \
  X(kEvtS3ResponseBody, 0x1F06) \
  X(kEvtRestRetryScheduled, 0x1F0A) \
  X(kEvtRestRetryStarted, 0x1F0B) \
  /* Storage pipeline (group 0x20): the first processor's item events; processor i logs */ \
  /* base + kPipelineProcessorEvtCnt * i, up to kPipelineProcessorCount (range checked below). */ \
  X(kPipelineProcessorItemEnter0, 0x2086) \
  X(kPipelineProcessorItemExit0, 0x2087)
// clang-format on

namespace perf {

#define EXTRACT_PERF_EVENT_ID(name, id) inline constexpr std::int32_t name = id;
EXTRACT_PERF_EVENTS(EXTRACT_PERF_EVENT_ID)
#undef EXTRACT_PERF_EVENT_ID

// Processors of the storage pipeline that have item events of their own,
// and the ids each takes after those of the one before it.
inline constexpr std::int32_t kPipelineProcessorCount = 12;
inline constexpr std::int32_t kPipelineProcessorEvtCnt = 2;

namespace detail {

#define EXTRACT_PERF_EVENT_VALUE(name, id) id,
inline constexpr std::int32_t kRegisteredEventIds[] = {EXTRACT_PERF_EVENTS(EXTRACT_PERF_EVENT_VALUE)};
#undef EXTRACT_PERF_EVENT_VALUE

}  // namespace detail

constexpr bool EventIdsAreDistinct(std::span<const std::int32_t> ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      if (ids[i] == ids[j]) return false;
    }
  }
  return true;
}

constexpr bool EventIdsAvoidRange(std::span<const std::int32_t> ids, std::int32_t first, std::int32_t last) {
  for (std::int32_t id : ids) {
    if (id >= first && id <= last) return false;
  }
  return true;
}

static_assert(EventIdsAreDistinct(detail::kRegisteredEventIds), "two performance events share an id");
// The ids of pipeline processors 1 and up belong to no row.
static_assert(EventIdsAvoidRange(detail::kRegisteredEventIds, kPipelineProcessorItemExit0 + 1,
                                 kPipelineProcessorItemEnter0 + kPipelineProcessorEvtCnt * kPipelineProcessorCount - 1),
              "an event id lies in the pipeline processors' range");

}  // namespace perf
