// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/perf_events.h"

#include <iterator>
#include <map>

#include "core/util/format.h"

namespace perf {
namespace {

const std::map<std::int32_t, const char*>& PipelineNames() {
  static const std::map<std::int32_t, const char*> names = [] {
    std::map<std::int32_t, const char*> n = {
        {2, "EPipelineProcessorEvtCnt"},
        {0x2001, "ETaskStart"},
        {0x2002, "ETaskFinish"},
        {0x2003, "ETaskGenerateRequestEnter"},
        {0x2004, "ETaskGenerateRequestExit"},
        {0x2005, "ETaskAddResponseEnter"},
        {0x2006, "ETaskAddResponseExit"},
        {0x2007, "ETaskCompleteEnter"},
        {0x2008, "ETaskCompleteExit"},
        {0x2009, "ETaskPopResourceTaskEnter"},
        {0x200A, "ETaskPopResourceTaskExit"},
        // The two ends of one operation, sixteen apart.
        {0x2035, "EPipeBuildSliceChunkEnter"},
        {0x2045, "EPipeBuildSliceChunkExit"},
        {0x2050, "EPipeReadChunkEnter"},
        {0x2051, "EPipeReadChunkExit"},
        {0x2052, "EPipeCompletePendingBlobEnter"},
        {0x2053, "EPipeCompletePendingBlobExit"},
        {0x2054, "EPipeCreateWriteBlobTaskEnter"},
        {0x2055, "EPipeCreateWriteBlobTaskExit"},
        {0x2056, "EPipeGetBlobEnter"},
        {0x2057, "EPipeGetBlobExit"},
        {0x2058, "EPipeOpenFileEnter"},
        {0x2059, "EPipeOpenFileExit"},
        {0x205A, "EPipeReadSecurityChunkEnter"},
        {0x205B, "EPipeReadSecurityChunkExit"},
        {0x205C, "EPipeAllocateBlobEnter"},
        {0x205D, "EPipeBlobAcquired"},
        {0x205E, "EPipeAllocateBlobExit"},
        {0x2070, "ESectionJournalFileOpenEnter"},
        {0x2071, "ESectionJournalFileOpenExit"},
        {0x2080, "EPipelineStarted"},
        {0x2081, "EPipelineFinished"},
        {0x2082, "EPipelineProducerItemEnter"},
        {0x2083, "EPipelineProducerItemExit"},
        {0x2084, "EPipelineConsumerItemEnter"},
        {0x2085, "EPipelineConsumerItemExit"},
        {0x209E, "EPipelineAsyncItemCallbackEnter"},
        {0x209F, "EPipelineAsyncItemCallbackExit"},
        {0x20A0, "EQuotaAllocateEnter"},
        {0x20A1, "EQuotaAllocateExit"},
        {0x20B0, "ECompressDataEnter"},
        {0x20B1, "ECompressDataExit"},
        {0x20B2, "EDecompressDataEnter"},
        {0x20B3, "EDecompressDataExit"},
        {0x20B4, "EEncryptDataEnter"},
        {0x20B5, "EEncryptDataExit"},
        {0x20B6, "EDecryptDataEnter"},
        {0x20B7, "EDecryptDataExit"},
        {0x20C0, "ERequestBlobMeta"},
        {0x20C1, "ELoadBlobMeta"},
        {0x20D0, "EMetaFileCreateEnter"},
        {0x20D1, "EMetaFileCreateExit"},
        {0x20D2, "EMetaFileOpenEnter"},
        {0x20D3, "EMetaFileOpenExit"},
        {0x20D4, "EMetaFileCloseEnter"},
        {0x20D5, "EMetaFileCloseExit"},
        {0x20D6, "EMetaFileReadEnter"},
        {0x20D7, "EMetaFileReadExit"},
        {0x20D8, "EMetaFileWriteEnter"},
        {0x20D9, "EMetaFileWriteExit"},
        {0x20DA, "EMetaFileFlushEnter"},
        {0x20DB, "EMetaFileFlushExit"},
        {0x20DC, "EMetaFileIoControlEnter"},
        {0x20DD, "EMetaFileIoControlExit"},
        {0x20DE, "EMetaFileGetSizeEnter"},
        {0x20DF, "EMetaFileGetSizeExit"},
        {0x20E0, "EMetaFileSeekEnter"},
        {0x20E1, "EMetaFileSeekExit"},
        {0x20E2, "EMetaFileSetSizeEnter"},
        {0x20E3, "EMetaFileSetSizeExit"},
        {0x20E4, "EMetaFileGetCurOffsetEnter"},
        {0x20E5, "EMetaFileGetCurOffsetExit"},
        {0x20F0, "EDataFileCreateEnter"},
        {0x20F1, "EDataFileCreateExit"},
        {0x20F2, "EDataFileOpenEnter"},
        {0x20F3, "EDataFileOpenExit"},
        {0x20F4, "EDataFileCloseEnter"},
        {0x20F5, "EDataFileCloseExit"},
        {0x20F6, "EDataFileReadEnter"},
        {0x20F7, "EDataFileReadExit"},
        {0x20F8, "EDataFileWriteEnter"},
        {0x20F9, "EDataFileWriteExit"},
        {0x20FA, "EDataFileFlushEnter"},
        {0x20FB, "EDataFileFlushExit"},
        {0x20FC, "EDataFileGetSizeEnter"},
        {0x20FD, "EDataFileGetSizeExit"},
    };
    static const char* const processorNames[] = {
        "EPipelineProcessorItemEnter_0", "EPipelineProcessorItemExit_0",   "EPipelineProcessorItemEnter_1",
        "EPipelineProcessorItemExit_1",  "EPipelineProcessorItemEnter_2",  "EPipelineProcessorItemExit_2",
        "EPipelineProcessorItemEnter_3", "EPipelineProcessorItemExit_3",   "EPipelineProcessorItemEnter_4",
        "EPipelineProcessorItemExit_4",  "EPipelineProcessorItemEnter_5",  "EPipelineProcessorItemExit_5",
        "EPipelineProcessorItemEnter_6", "EPipelineProcessorItemExit_6",   "EPipelineProcessorItemEnter_7",
        "EPipelineProcessorItemExit_7",  "EPipelineProcessorItemEnter_8",  "EPipelineProcessorItemExit_8",
        "EPipelineProcessorItemEnter_9", "EPipelineProcessorItemExit_9",   "EPipelineProcessorItemEnter_10",
        "EPipelineProcessorItemExit_10", "EPipelineProcessorItemEnter_11", "EPipelineProcessorItemExit_11",
    };
    constexpr std::int32_t kProcessorIds = kPipelineProcessorCount * kPipelineProcessorEvtCnt;
    static_assert(std::size(processorNames) == kProcessorIds);
    for (std::int32_t i = 0; i < kProcessorIds; ++i) n[kPipelineProcessorItemEnter0 + i] = processorNames[i];
    return n;
  }();
  return names;
}

void EnableGroups(perf_event_mask_t& mask, std::initializer_list<std::int32_t> groups) {
  for (std::int32_t group : groups) mask.EnableGroup(group << 8);
}

void EnableIndexes(perf_event_mask_t& mask, std::int32_t group, std::int32_t first, std::int32_t last) {
  for (std::int32_t i = first; i <= last; ++i) mask.Enable((group << 8) | i);
}

}  // namespace

std::string GetPipelineEventName(std::int32_t id) {
  const auto& names = PipelineNames();
  const auto found = names.find(id);
  return found != names.end() ? found->second : util::to_str(id);
}

std::int32_t GetProcessorEventId(std::int32_t baseId, std::int32_t processorIndex) {
  return baseId + processorIndex * kPipelineProcessorEvtCnt;
}

void ApplyOptionsProfile(perf_event_mask_t& mask, const perf_profile_flags_t& f) {
  mask.Clear();
  if (f.collectFileStat) EnableGroups(mask, {0x01, 0x02});
  if (f.collectRestoreStat) {
    EnableIndexes(mask, 0x05, 1, 4);
    EnableIndexes(mask, 0x00, 1, 2);
    EnableGroups(mask, {0x01, 0x02});
    EnableIndexes(mask, 0x06, 0, 11);
    EnableGroups(mask, {0x00});
  }
  if (f.collectTapeStat) EnableGroups(mask, {0x16, 0x1B});
  if (f.collectBackupStat) {
    EnableIndexes(mask, 0x05, 1, 4);
    EnableGroups(mask, {0x00, 0x01, 0x02});
    EnableIndexes(mask, 0x06, 0, 11);
    EnableIndexes(mask, 0x07, 1, 4);
    EnableIndexes(mask, 0x08, 1, 2);
    EnableGroups(mask, {0x17});
  }
  if (f.collectWanEvents) EnableGroups(mask, {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x00, 0x11, 0x14, 0x13});
  if (f.collectSocketEvents) EnableGroups(mask, {0x15, 0x1D});
  if (f.collectDDBoostStat) EnableGroups(mask, {0x18});
  if (f.collectCloudEvents) EnableGroups(mask, {0x1E, 0x1F});
  if (f.collectLatencyThrottlingPerfData) EnableIndexes(mask, 0x19, 0, 7);
  if (f.collectNfsStat) EnableGroups(mask, {0x1A, 0x24});
  if (f.collectNasBackupStat) EnableGroups(mask, {0x20, 0x21});
  if (f.collectMsgChannelStat) EnableGroups(mask, {0x22});
  if (f.collectStoreOnceStat) EnableGroups(mask, {0x1C});
  if (!mask.IsEmpty()) {
    EnableGroups(mask, {0x12, 0x04, 0x0A});
    mask.Enable(0x901);
  }
}

void ApplyWanProfile(perf_event_mask_t& mask) {
  mask.Clear();
  EnableGroups(mask, {0x00, 0x01, 0x02, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x17,
                      0x1E, 0x1F});
  EnableIndexes(mask, 0x05, 1, 4);
  EnableIndexes(mask, 0x06, 0, 11);
  EnableIndexes(mask, 0x07, 1, 4);
  EnableIndexes(mask, 0x08, 1, 2);
  mask.Enable(0x901);
}

}  // namespace perf
