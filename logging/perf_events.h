// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/perf/event_ids.h"
#include "logging/perf_log.h"

namespace perf {

// Event ids, kPipelineProcessorEvtCnt among them, are in the registry
// (core/perf/event_ids.h).

// The name of a group-0x20 id ("EPipelineProcessorEvtCnt" for 2); an id
// without a name gives its value in decimal.
std::string GetPipelineEventName(std::int32_t id);
// base + index * 2.
std::int32_t GetProcessorEventId(std::int32_t baseId, std::int32_t processorIndex);

// The options that enable event groups.
struct perf_profile_flags_t {
  bool collectFileStat = false;
  bool collectRestoreStat = false;
  bool collectTapeStat = false;
  bool collectBackupStat = false;
  bool collectWanEvents = false;
  bool collectSocketEvents = false;
  bool collectDDBoostStat = false;
  bool collectCloudEvents = false;
  bool collectLatencyThrottlingPerfData = false;
  bool collectNfsStat = false;
  bool collectNasBackupStat = false;
  bool collectMsgChannelStat = false;
  bool collectStoreOnceStat = false;
};

// Empty the mask, then enable the groups of each option that is set; a
// non-empty result also gets the logger's own, agent command, memory and
// processor workload events.
void ApplyOptionsProfile(perf_event_mask_t& mask, const perf_profile_flags_t& flags);
void ApplyWanProfile(perf_event_mask_t& mask);

// The flags from an options object with the getters of the agent options.
template <class Options>
perf_profile_flags_t ProfileFlagsFromOptions(const Options& o) {
  perf_profile_flags_t f;
  f.collectFileStat = o.IsCollectFileStat();
  f.collectRestoreStat = o.IsCollectRestoreStat();
  f.collectTapeStat = o.IsCollectTapeStat();
  f.collectBackupStat = o.IsCollectBackupStat();
  f.collectWanEvents = o.IsCollectWanEvents();
  f.collectSocketEvents = o.IsCollectSocketEvents();
  f.collectDDBoostStat = o.IsCollectDDBoostStat();
  f.collectCloudEvents = o.IsCollectCloudEvents();
  f.collectLatencyThrottlingPerfData = o.IsCollectLatencyThrottlingPerfData();
  f.collectNfsStat = o.IsCollectNfsStat();
  f.collectNasBackupStat = o.IsCollectNasBackupStat();
  f.collectMsgChannelStat = o.IsCollectMsgChannelStat();
  f.collectStoreOnceStat = o.IsCollectStoreOnceStat();
  return f;
}

// Starts the performance log from the options profile when it enables
// anything; failures are logged and swallowed.
template <class Options>
void InitPerfLog(const Options& options) {
  const perf_profile_flags_t flags = ProfileFlagsFromOptions(options);
  CPerfLogger::Instance().InitFromProfile([&flags](perf_event_mask_t& mask) { ApplyOptionsProfile(mask, flags); },
                                          options.GetPerfBufSize());
}

}  // namespace perf
