// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/util/core_options.h"

// The options table: one row per option, in the order in which they are
// read from the settings source and logged, each read, logged and set by
// name through the rows of option_rows.h.
//
// X(row, key, type, default, log label, field, getter, kind, by name)
//   log label: the label of the "%1: %2" line, or nullptr for the
//     "Non-default option '%1': %2" line under the key.
//   field: the member (m_ + field) that holds the value.
//   kind: plain - own field, getter returns it;
//         custom - own field, getter written by hand (a conversion, a
//           reference, or none);
//         optional - the field is set only when the source holds the key;
//         shared - read into the field of an earlier row, no getter.
//   by name: whether SetOptionByName sets the option, matching the key
//     without regard to ASCII case: unset, or by_name(line, text) with the
//     line that follows the change (logging::option_set_line_t) and its text.
//     The text converts as the field's type says (option_rows.h); row 117
//     takes GiB for the limit in MiB that it shares with row 116.
// The string defaults are UTF-8.
// clang-format off
#define EXTRACT_AGENT_OPTIONS(X) \
  X(1, CollectRestoreStat, bool, false, "COLLECT RESTORE STAT", CollectRestoreStat, IsCollectRestoreStat, plain, unset) \
  X(2, CollectBackupStat, bool, false, "COLLECT BACKUP STAT", CollectBackupStat, IsCollectBackupStat, plain, by_name(kWhenTrue, "Perflog: collecting backup statistics: enabled.")) \
  X(3, CollectTapeStat, bool, false, "COLLECT TAPE STAT", CollectTapeStat, IsCollectTapeStat, plain, unset) \
  X(4, CollectDDBoostStat, bool, false, "COLLECT DDBOOST STAT", CollectDDBoostStat, IsCollectDDBoostStat, plain, unset) \
  X(5, CollectStoreOnceStat, bool, false, "COLLECT STOREONCE STAT", CollectStoreOnceStat, IsCollectStoreOnceStat, plain, unset) \
  X(6, CollectNfsStat, bool, false, "COLLECT NFS STAT", CollectNfsStat, IsCollectNfsStat, plain, unset) \
  X(7, CollectFileStat, bool, false, "COLLECT FILE STAT", CollectFileStat, IsCollectFileStat, plain, unset) \
  X(8, CollectNasBackupStat, bool, false, "COLLECT NASBACKUP STAT", CollectNasBackupStat, IsCollectNasBackupStat, plain, unset) \
  X(9, CollectMsgChannelStat, bool, false, "COLLECT MESSAGE CHANNEL STAT", CollectMsgChannelStat, IsCollectMsgChannelStat, plain, unset) \
  X(10, CollectLatencyThrottlingPerfData, bool, false, "COLLECT LATENCY THROTTLING STAT", CollectLatencyThrottlingPerfData, IsCollectLatencyThrottlingPerfData, plain, unset) \
  X(11, CollectWanEvents, bool, false, "COLLECT WAN EVENTS", CollectWanEvents, IsCollectWanEvents, plain, unset) \
  X(12, WanLiveTargetRedirectRead, bool, false, "Wan live target redirect read", WanLiveTargetRedirectRead, IsWanLiveTargetRedirectRead, plain, unset) \
  X(13, WanDumpCorruptBlocks, bool, false, "Wan target corrupt blocks dump", WanDumpCorruptBlocks, IsWanDumpCorruptBlocks, plain, unset) \
  X(14, IsLoopbackFastPathEnabled, bool, false, "Loopback fast path", IsLoopbackFastPathEnabled, IsLoopbackFastPathEnabled, plain, unset) \
  X(15, CollectSocketEvents, bool, false, "COLLECT SOCKET EVENTS", CollectSocketEvents, IsCollectSocketEvents, plain, unset) \
  X(16, CollectCloudEvents, bool, false, "Collect cloud events", CollectCloudEvents, IsCollectCloudEvents, plain, unset) \
  X(17, PerfBufSize, std::uint32_t, 20971520u, nullptr, PerfBufSize, GetPerfBufSize, plain, unset) \
  X(18, BufReaderMaxDataSize, std::uint32_t, util::kDefaultBufReaderMaxDataSize, "BufReader MAX DATA SIZE", BufReaderMaxDataSize, GetBufReaderMaxDataSize, plain, unset) \
  X(19, NetLibRpcPacketMaxSize, std::uint32_t, 524288000u, "NetLib MAX RPC PACKET MAX SIZE", NetLibRpcPacketMaxSize, GetNetLibRpcPacketMaxSize, plain, unset) \
  X(20, AgentDebugMode, bool, false, "DEBUG MODE", AgentDebugMode, IsAgentDebugMode, plain, unset) \
  X(21, MaxRwFlushCntr, std::int32_t, util::kDefaultMaxRwFlushCntr, nullptr, MaxRwFlushCntr, GetMaxRwFlushCntr, plain, unset) \
  X(22, CheckLZ4, bool, false, "LZ4 DECOMPRESSION TEST", CheckLZ4, IsCheckLZ4, plain, unset) \
  X(23, DumpCorruptedTraffic, bool, false, "CORRUPTED TRAFFIC DUMP", DumpCorruptedTraffic, IsDumpCorruptedTraffic, plain, by_name(kNone, nullptr)) \
  X(24, EnableTrafficControl, bool, true, "TRAFFIC CONTROL", EnableTrafficControl, IsEnableTrafficControl, plain, by_name(kNone, nullptr)) \
  X(25, MiniDumpModeType, std::string, util::kDefaultMiniDumpModeType, "MINIDUMP MODE TYPE", MiniDumpModeType, GetMiniDumpModeType, plain, unset) \
  X(26, MiniDumpModeMask, std::uint32_t, util::kDefaultMiniDumpModeMask, "MINIDUMP MODE MASK", MiniDumpModeMask, GetMiniDumpModeMask, plain, unset) \
  X(27, RepoBusyTimeoutSec, std::int32_t, 300, "REPOSITORY BUSY TIMEOUT,SEC", RepoBusyTimeoutSec, GetRepoBusyTimeoutMs, custom, by_name(kValue, "Repository busy timeout, seconds: '%1'.")) \
  X(28, MtaThreadMaxIdleDays, std::int32_t, util::kDefaultMtaThreadMaxIdleDays, "MTA THREAD MAX IDLE,DAYS", MtaThreadMaxIdleDays, GetMtaThreadMaxIdleMs, custom, unset) \
  X(29, PipelineTimeoutSecs, std::int32_t, 1800, "PIPELINE TIMEOUT, SEC", PipelineTimeoutSecs, GetPipelineTimeoutSecs, plain, unset) \
  X(30, TerminateAfterPipelineTimeouts, std::int32_t, 8, "TERMINATE AFTER PIPELINE TIMEOUTS", TerminateAfterPipelineTimeouts, GetTerminateAfterPipelineTimeouts, plain, unset) \
  X(31, PipelineMaxSparseSizeMb, std::uint32_t, 10240u, "Pipeline Max Sparse Size, MiB", PipelineMaxSparseSizeMb, GetPipelineMaxSparseSizeMb, plain, unset) \
  X(32, NotificationTimeoutSec, std::int32_t, 60, "NOTIFICATION TIMEOUT,SEC", NotificationTimeoutSec, GetNotificationTimeoutSec, plain, by_name(kValue, "Notification timeout, seconds: '%1'.")) \
  X(33, TFS12637DelayMs, std::int32_t, 0, nullptr, TFS12637DelayMs, GetTFS12637DelayMs, plain, unset) \
  X(34, TFS12637PeriodGb, std::int32_t, 2, nullptr, TFS12637PeriodGb, GetTFS12637PeriodGb, plain, unset) \
  X(35, WorkaroundPollDefaultCallbackWorkCrash, bool, true, nullptr, WorkaroundPollDefaultCallbackWorkCrash, IsWorkaroundPollDefaultCallbackWorkCrash, plain, unset) \
  X(36, Nfs4LibLogLevel, std::uint32_t, 2u, nullptr, Nfs4LibLogLevel, GetNfs4LibLogLevel, plain, unset) \
  X(37, Nfs4MaxSessionsPerHost, std::uint32_t, 1u, nullptr, Nfs4MaxSessionsPerHost, GetNfs4MaxSessionsPerHost, plain, unset) \
  X(38, NetUseShareAccess, bool, false, "NET USE SHARE ACCESS", NetUseShareAccess, IsNetUseShareAccess, plain, unset) \
  X(39, VmfsSanPreReadBufSize, std::uint32_t, 4194304u, "VMFS SAN PREREAD BUFFER SIZE", VmfsSanPreReadBufSize, GetVmfsSanPreReadBufSize, plain, unset) \
  X(40, VmfsSanPreReadQueueDepth, std::uint32_t, 4u, "VMFS SAN PREREAD QUEUE DEPTH", VmfsSanPreReadQueueDepth, GetVmfsSanPreReadQueueDepth, plain, unset) \
  X(41, HardDiskPreReadBufSize, std::uint32_t, 4194304u, "HARDDISK PREREAD BUFFER SIZE", HardDiskPreReadBufSize, GetHardDiskPreReadBufSize, plain, unset) \
  X(42, HardDiskPreReadQueueDepth, std::uint32_t, 8u, "HARDDISK PREREAD QUEUE DEPTH", HardDiskPreReadQueueDepth, GetHardDiskPreReadQueueDepth, plain, unset) \
  X(43, VhdDiskPreRead, bool, true, "VHD DISK ASYNCHRONOUS PREREAD", VhdDiskPreRead, IsVhdDiskPreRead, plain, unset) \
  X(44, VhdDiskPreReadBufSize, std::uint32_t, 0u, "VHD DISK PREREAD BUFFER SIZE", VhdDiskPreReadBufSize, GetVhdDiskPreReadBufSize, plain, unset) \
  X(45, VhdDiskPreReadQueueDepth, std::uint32_t, 8u, "VHD DDISK PREREAD QUEUE DEPTH", VhdDiskPreReadQueueDepth, GetVhdDiskPreReadQueueDepth, plain, unset) \
  X(46, VhdxDiskPreRead, bool, true, "VHDX DISK ASYNCHRONOUS PREREAD", VhdxDiskPreRead, IsVhdxDiskPreRead, plain, unset) \
  X(47, VhdxDiskPreReadBufSize, std::uint32_t, 0u, "VHDX DISK PREREAD BUFFER SIZE", VhdxDiskPreReadBufSize, GetVhdxDiskPreReadBufSize, plain, unset) \
  X(48, VhdxDiskPreReadQueueDepth, std::uint32_t, 8u, "VHDX DISK PREREAD QUEUE DEPTH", VhdxDiskPreReadQueueDepth, GetVhdxDiskPreReadQueueDepth, plain, unset) \
  X(49, TapeCatalogXmlBufSize, std::uint32_t, 1048576u, "TAPE CATALOG XML BUFFER SIZE", TapeCatalogXmlBufSize, GetTapeCatalogXmlBufSize, plain, unset) \
  X(50, TapeMinFileSizeWithCompressionAndMultistreaming, std::uint32_t, 128u, "TAPE MINIMUM FILE SIZE WITH COMPRESSION AND MULTISTREAMING IN MB", TapeMinFileSizeWithCompressionAndMultistreaming, GetTapeMinFileSizeWithCompressionAndMultistreaming, plain, unset) \
  X(51, TapeSoftwareEOMInMb, std::uint32_t, 5120u, "TAPE SOFTWARE EOM", TapeSoftwareEOMInMb, GetTapeSoftwareEOMInMb, plain, unset) \
  X(52, TapeDetectSoftwareEOMEveryMb, std::uint32_t, 2048u, "TAPE DETECT SOFTWARE EOM EVERY MB", TapeDetectSoftwareEOMEveryMb, GetTapeDetectSoftwareEOMEveryMb, plain, unset) \
  X(53, TapeTimeOutForOpening, std::uint32_t, 60u, "TAPE TIMEOUT FOR OPENING DEVICE", TapeTimeOutForOpening, GetTapeTimeOutForOpening, plain, unset) \
  X(54, MaxFbCacheSizeMb, std::uint32_t, 100u, "MAX FB CACHE SIZE, MiB", MaxFbCacheSizeMb, GetMaxFbCacheSizeMb, plain, unset) \
  X(55, FsrPathTimeoutMs, std::uint32_t, 300000u, "FSR PATH TIMEOUT", FsrPathTimeoutMs, GetFsrPathTimeoutMs, plain, unset) \
  X(56, TapeCheckBlockHeaderCrc, bool, true, "TAPE VERIFY CommonBlockHeader CHECKSUM", TapeCheckBlockHeaderCrc, IsTapeCheckBlockHeaderCrc, plain, unset) \
  X(57, UseLongEraseTapeOnFormat, bool, false, "TAPE USE LONG ERASE TAPE ON FORMAT", UseLongEraseTapeOnFormat, IsUseLongEraseTapeOnFormat, plain, unset) \
  X(58, TraceBindRetries, bool, false, "TRACE BIND RETRIES", TraceBindRetries, IsTraceBindRetries, plain, unset) \
  X(59, AgentEmulateTapeAlerts, bool, false, "TAPE ALERTS EMULATOR", AgentEmulateTapeAlerts, IsAgentEmulateTapeAlerts, plain, unset) \
  X(60, TapeIgnoreSoftwareEom, bool, false, "TAPE IGNORE SOFTWARE EOM", TapeIgnoreSoftwareEom, IsTapeIgnoreSoftwareEom, plain, unset) \
  X(61, TapePartitionType, std::int32_t, 3, "TAPE CREATE PARTITION ON FORMAT", TapePartitionType, GetTapePartitionType, plain, unset) \
  X(62, TapeRetryCountPerOperation, std::int32_t, 5, "TAPE RETRY COUNT PER OPERATION", TapeRetryCountPerOperation, GetTapeRetryCountPerOperation, plain, unset) \
  X(63, TapeAgentIORetries, bool, false, "TAPE RETRY COUNT PER OPERATION", TapeAgentIORetries, IsTapeAgentIORetries, plain, unset) \
  X(64, TapeRetrySleepInMs, std::int32_t, 100, "TAPE RETRY SLEEP", TapeRetrySleepInMs, GetTapeRetrySleepInMs, plain, unset) \
  X(65, TapeMaximumSkippingBlocksTimeSpanInSec, std::int32_t, 120, "TAPE MAXIMUM SKIPPING BLOCKS TIME SPAN IN SEC", TapeMaximumSkippingBlocksTimeSpanInSec, GetTapeMaximumSkippingBlocksTimeSpanInSec, plain, unset) \
  X(66, NdmpBackupSocketTimeoutInMin, std::uint64_t, 10ull, "Timeout for ndmp backup socket in min", NdmpBackupSocketTimeoutInMin, GetNdmpBackupSocketTimeoutSec, custom, unset) \
  X(67, RpcRetryDelayMs, std::uint32_t, 10000u, "RPC retry delay", RpcRetryDelayMs, GetRpcRetryDelayMs, plain, unset) \
  X(68, RpcRetryCount, std::uint32_t, 10u, "RPC retry count", RpcRetryCount, GetRpcRetryCount, plain, unset) \
  X(69, RpcRetryConnect, bool, false, "RPC retry connect", RpcRetryConnect, IsRpcRetryConnect, plain, unset) \
  X(70, RpcUniqueBindingDisable, bool, false, "RPC unique binding disable", RpcUniqueBindingDisable, IsRpcUniqueBindingDisable, plain, unset) \
  X(71, RpcInvokerCountWarning, std::uint32_t, 512u, "RPC invokers count warning", RpcInvokerCountWarning, GetRpcInvokerCountWarning, plain, unset) \
  X(72, RpcInvokerDefaultStrategy, bool, false, "Use old strategy, without confirm results", RpcInvokerDefaultStrategy, IsRpcInvokerDefaultStrategy, plain, unset) \
  X(73, RpcSerialInvokerEnableLog, bool, false, "Log serial invoker calls", RpcSerialInvokerEnableLog, IsRpcSerialInvokerEnableLog, plain, unset) \
  X(74, RpcFileHandleIdleHours, std::uint32_t, 1u, "Installer keep file handle timeout, HOUR", RpcFileHandleIdleHours, GetRpcFileHandleIdleHours, plain, unset) \
  X(75, HotAddIgnoreLockedVolumes, bool, false, "Ignore locked volumes (hot-add)", HotAddIgnoreLockedVolumes, IsHotAddIgnoreLockedVolumes, plain, unset) \
  X(76, WaitForMultipleObjectsTimeoutSec, std::int32_t, 0, nullptr, WaitForMultipleObjectsTimeoutSec, GetWaitForMultipleObjectsTimeoutSec, plain, unset) \
  X(77, VDLOpenTimeoutSec, std::uint32_t, 1800u, nullptr, VDLOpenTimeoutSec, GetVDLOpenTimeoutSec, plain, unset) \
  X(78, SmbKeepAliveEnabled, bool, false, "SMB KEEP ALIVE", SmbKeepAliveEnabled, IsSmbKeepAliveEnabled, plain, unset) \
  X(79, SmbKeepAliveSec, std::int32_t, 480, nullptr, SmbKeepAliveSec, GetSmbKeepAliveSec, plain, unset) \
  X(80, VddkOpTimeoutSec, std::int32_t, 3600, "VDDK operation timeout", VddkOpTimeoutSec, GetVddkOpTimeoutSec, plain, unset) \
  X(81, XDRBufInitialSize, std::int32_t, 128, "XDR Buffer initial size", XDRBufInitialSize, GetXDRBufInitialSize, plain, unset) \
  X(82, VddkNonUniqueUuidPatch, bool, false, nullptr, VddkNonUniqueUuidPatch, IsVddkNonUniqueUuidPatch, plain, by_name(kEnabled, "VddkNonUniqueUuidPatch: %1")) \
  X(83, VMwareSetAutomountDisable, bool, true, nullptr, VMwareSetAutomountDisable, IsVMwareSetAutomountDisable, plain, unset) \
  X(84, VddkConfigPath, std::string, "", "VDDK configuration path", VddkConfigPath, GetVddkConfigPath, custom, unset) \
  X(85, VddkVmSearchPatch, bool, true, nullptr, VddkVmSearchPatch, IsVddkVmSearchPatch, plain, by_name(kEnabled, "VDDK VmSearch patch: %1")) \
  X(86, VddkLibCurlDnsInitMethod, std::int32_t, 1, nullptr, VddkLibCurlDnsInitMethod, GetVddkLibCurlDnsInitMethod, plain, unset) \
  X(87, VddkHotaddSyncTimeoutMs, std::uint32_t, 1800000u, nullptr, VddkHotaddSyncTimeoutMs, GetVddkHotaddSyncTimeoutMs, plain, unset) \
  X(88, VddkLogonRetryLimit, std::uint32_t, 5u, nullptr, VddkLogonRetryLimit, GetVddkLogonRetryLimit, plain, unset) \
  X(89, VddkPreReadQueueDepth, std::uint32_t, 2u, nullptr, VddkPreReadQueueDepth, GetVddkPreReadQueueDepth, plain, unset) \
  X(90, VddkVersion, std::uint32_t, 393216u, nullptr, VddkVersion, GetVddkVersion, plain, unset) \
  X(91, VddkExtraFlags, std::uint32_t, 0u, nullptr, VddkExtraFlags, GetVddkExtraFlags, plain, unset) \
  X(92, VddkAioPatchEnabled, bool, false, nullptr, VddkAioPatchEnabled, IsVddkAioPatchEnabled, plain, unset) \
  X(93, VddkAsyncNfcBlocked, bool, false, nullptr, VddkAsyncNfcBlocked, IsVddkAsyncNfcBlocked, plain, by_name(kEnabled, "VddkAsyncNfcBlocked: %1")) \
  X(94, VddkAsyncTimeout, std::uint32_t, 0u, nullptr, VddkAsyncTimeout, GetVddkAsyncTimeout, plain, unset) \
  X(95, VddkAsyncNbdBufferLimit, std::uint32_t, 0u, nullptr, VddkAsyncNbdBufferLimit, GetVddkAsyncNbdBufferLimit, plain, unset) \
  X(96, VddkGlobalUuidPatch, bool, false, nullptr, VddkGlobalUuidPatch, IsVddkGlobalUuidPatch, plain, by_name(kEnabled, "VddkUuidInitPatch: %1")) \
  X(97, VmcQueryEscapeEnabled, bool, true, nullptr, VmcQueryEscapeEnabled, IsVmcQueryEscapeEnabled, plain, unset) \
  X(98, BlockSizeForCorruptedDiskArea, std::uint32_t, 65536u, nullptr, BlockSizeForCorruptedDiskArea, GetBlockSizeForCorruptedDiskArea, plain, unset) \
  X(99, NfcMaxSectors2ReadWriteOnce, std::uint32_t, 2048u, nullptr, NfcMaxSectors2ReadWriteOnce, GetNfcMaxSectors2ReadWriteOnce, plain, unset) \
  X(100, FsAwareCacheBlockSize, std::uint32_t, 0u, nullptr, FsAwareCacheBlockSize, GetFsAwareCacheBlockSize, plain, unset) \
  X(101, FsAwareCacheBlockNum, std::uint32_t, 0u, nullptr, FsAwareCacheBlockNum, GetFsAwareCacheBlockNum, plain, unset) \
  X(102, FsAwareItemToDeleteMinSize, std::uint64_t, 0ull, nullptr, FsAwareItemToDeleteMinSize, GetFsAwareItemToDeleteMinSize, plain, by_name(kText, "FsAware file size limit: %1")) \
  X(103, FsAwareMetaTimeoutMs, std::uint32_t, 1800000u, nullptr, FsAwareMetaTimeoutMs, GetFsAwareMetaTimeoutMs, plain, unset) \
  X(104, OutOfProcDumpGen, bool, util::kDefaultOutOfProcDumpGen, "Out of process dump generator", OutOfProcDumpGen, IsOutOfProcDumpGen, plain, unset) \
  X(105, DisablePatchPrefetcher, bool, false, nullptr, DisablePatchPrefetcher, IsDisablePatchPrefetcher, plain, unset) \
  X(106, UseTLSv12ForNfc, std::uint32_t, 1u, nullptr, UseTLSv12ForNfc, GetUseTLSv12ForNfc, plain, unset) \
  X(107, MaxTapeBlockSize, std::uint32_t, 16777216u, "MAX TAPE BLOCK SIZE", MaxTapeBlockSize, GetMaxTapeBlockSize, plain, unset) \
  X(108, TapeTransferBlockSize, std::uint32_t, 2097152u, "TAPE TRANSFER BLOCK SIZE", TapeTransferBlockSize, GetTapeTransferBlockSize, plain, unset) \
  X(109, TapeHwEncryption, bool, true, "TAPE HW ENCRYPTION", TapeHwEncryption, IsTapeHwEncryption, plain, unset) \
  X(110, TapeForceHwEncryption, bool, false, "TAPE FORCE HW ENCRYPTION", TapeForceHwEncryption, IsTapeForceHwEncryption, plain, unset) \
  X(111, NtfCliSrvExcTimeoutMs, std::uint32_t, 30000u, nullptr, NtfCliSrvExcTimeoutMs, GetNtfCliSrvExcTimeoutMs, plain, unset) \
  X(112, AzureReconnectsCount, std::int32_t, 100, nullptr, AzureReconnectsCount, GetAzureReconnectsCount, plain, unset) \
  X(113, AsyncExtentRead, bool, true, "ASYNC EXTENT READ", AsyncExtentRead, IsAsyncExtentRead, plain, unset) \
  X(114, TapeBlockSize, std::uint32_t, 65536u, "TAPE BLOCK SIZE", TapeBlockSize, GetTapeBlockSize, plain, unset) \
  X(115, WaitForSequenceReaderCreationSec, std::uint32_t, std::nullopt, "WAIT FOR SEQUENCE READER CREATION (SEC)", WaitForSequenceReaderCreationSec, GetWaitForSequenceReaderCreationSec, optional, unset) \
  X(116, StgOversizeMbLimit, std::int32_t, 15728640, nullptr, StgOversizeLimitMb, GetStgOversizeLimitMb, custom, unset) \
  X(117, StgOversizeGbLimit, std::int32_t, 0, nullptr, StgOversizeLimitMb, GetStgOversizeLimitMb, shared, by_name(kValue, "Storage oversize limit: '%1' MiB.")) \
  X(118, MaxUploadStopTimeoutMs, std::int32_t, 7200000, "MAX UPLOAD TIMEOUT (ms)", MaxUploadStopTimeoutMs, GetMaxUploadStopTimeoutMs, plain, unset) \
  X(119, SrvSessionConnAwaitTimeoutMs, std::int32_t, 3600000, "SERVER SESSIONS AWAIT TIMEOUT (ms)", SrvSessionConnAwaitTimeoutMs, GetSrvSessionConnAwaitTimeoutMs, plain, unset) \
  X(120, IscsiMountTimeoutMs, std::uint32_t, 300000u, nullptr, IscsiMountTimeoutMs, NoGetter, custom, unset) \
  X(121, VmfsLogEnabled, bool, false, "VMFS logging", VmfsLogEnabled, IsVmfsLogEnabled, plain, unset) \
  X(122, VmfsCachedBlockSize, std::uint32_t, 512u, nullptr, VmfsCachedBlockSize, GetVmfsCachedBlockSize, plain, unset) \
  X(123, VmfsCachedBlocksCount, std::uint32_t, 512u, nullptr, VmfsCachedBlocksCount, GetVmfsCachedBlocksCount, plain, unset) \
  X(124, OverallBanksLimit, std::uint32_t, 0u, "Overall metadata banks limit", OverallBanksLimit, GetOverallBanksLimit, plain, unset) \
  X(125, DirtyBanksLimit, std::uint32_t, 0u, "Dirty metadata banks limit", DirtyBanksLimit, GetDirtyBanksLimit, plain, unset) \
  X(126, CleanBanksLimit, std::uint32_t, 0u, "Clean metadata banks limit", CleanBanksLimit, GetCleanBanksLimit, plain, unset) \
  X(127, DedupeIndexLimit, std::uint32_t, 0u, "Dedupe index limit", DedupeIndexLimit, GetDedupeIndexLimit, plain, unset) \
  X(128, DisableIncrementalMetaFlush, bool, false, "Incremental metadata flush disabled", DisableIncrementalMetaFlush, IsDisableIncrementalMetaFlush, plain, unset) \
  X(129, DisableStgKeyValidation, bool, false, nullptr, DisableStgKeyValidation, IsDisableStgKeyValidation, plain, by_name(kNone, nullptr)) \
  X(130, DisableStgDelayLoading, bool, false, nullptr, DisableStgDelayLoading, IsDisableStgDelayLoading, plain, by_name(kText, "DisableStgDelayLoading: %1")) \
  X(131, RestoreCachedBlocksCount, std::uint32_t, 40u, "Count of cached blocks for restore", RestoreCachedBlocksCount, GetRestoreCachedBlocksCount, plain, unset) \
  X(132, IRReadCachePerDiskMB, std::uint32_t, 4294967295u, "Restore cache size, MB", IRReadCachePerDiskMB, GetIRReadCachePerDiskMB, plain, unset) \
  X(133, VDSRescanEnumerateOnly, bool, false, "In VDS.Rescan command do enumerating new devices only", VDSRescanEnumerateOnly, IsVDSRescanEnumerateOnly, plain, unset) \
  X(134, VDSRescanProvidersOnly, bool, false, "In VDS.Rescan command do rescanning hardware providers only", VDSRescanProvidersOnly, IsVDSRescanProvidersOnly, plain, unset) \
  X(135, VDSSvcRescanDelayMs, std::uint32_t, 5000u, nullptr, VDSSvcRescanDelayMs, GetVDSSvcRescanDelayMs, plain, unset) \
  X(136, VDSSvcRescanTimeoutMs, std::uint32_t, 1800000u, nullptr, VDSSvcRescanTimeoutMs, GetVDSSvcRescanTimeoutMs, plain, unset) \
  X(137, DiskMakeWritableCompareControllerInquery, bool, false, "In MakeWriteableDiskInquery command compare controller inquery", DiskMakeWritableCompareControllerInquery, IsDiskMakeWritableCompareControllerInquery, plain, unset) \
  X(138, DisableTargetDedup, bool, false, "Disable storage deduplication (target deduplication)", DisableTargetDedup, IsDisableTargetDedup, plain, unset) \
  X(139, ThrottlingAsyncSyncPercent, std::int32_t, 45, nullptr, ThrottlingAsyncSyncPercent, GetThrottlingAsyncSyncRatio, custom, unset) \
  X(140, ThrottlingMaxPercent, std::int32_t, 90, nullptr, ThrottlingMaxPercent, GetThrottlingMaxRatio, custom, unset) \
  X(141, TempDrvCacheDir, std::string, "", nullptr, TempDrvCacheDir, GetTempDrvCacheDir, plain, unset) \
  X(142, WriteCacheDirectory, std::string, "", nullptr, WriteCacheDirectory, GetWriteCacheDirectory, plain, unset) \
  X(143, IscsiForceBindAny, bool, false, "Force iSCSI target to bind to ANY interface in addition to resolved IP addresses", IscsiForceBindAny, IsIscsiForceBindAny, plain, unset) \
  X(144, VdkMutexWaitTimeoutSec, std::uint32_t, 3600u, nullptr, VdkMutexWaitTimeoutSec, GetVdkMutexWaitTimeoutSec, plain, unset) \
  X(145, PosixFileWriteRetryCount, std::uint32_t, util::kDefaultPosixFileWriteRetryCount, nullptr, PosixFileWriteRetryCount, GetPosixFileWriteRetryCount, plain, unset) \
  X(146, WinFileWriteRetryCount, std::uint32_t, util::kDefaultWinFileWriteRetryCount, nullptr, WinFileWriteRetryCount, GetWinFileWriteRetryCount, plain, unset) \
  X(147, WinFileWriteRetryMaxTimeoutMsec, std::uint32_t, util::kDefaultWinFileWriteRetryMaxTimeoutMsec, nullptr, WinFileWriteRetryMaxTimeoutMsec, GetWinFileWriteRetryMaxTimeoutMsec, plain, unset) \
  X(148, S3MultipartUploadMinParts, std::uint32_t, 2u, nullptr, S3MultipartUploadMinParts, GetS3MultipartUploadMinParts, plain, by_name(kText, "S3MultipartUploadMinParts: %1")) \
  X(149, S3ConcurrentTaskLimit, std::uint32_t, 64u, nullptr, S3ConcurrentTaskLimit, GetS3ConcurrentTaskLimit, plain, by_name(kValue, "S3ConcurrentTaskLimit: %1")) \
  X(150, S3RequestTimeoutSec, std::uint32_t, 120u, nullptr, S3RequestTimeoutSec, GetS3RequestTimeoutSec, plain, unset) \
  X(151, S3RequestRetryTotalTimeoutSec, std::uint32_t, 1800u, nullptr, S3RequestRetryTotalTimeoutSec, GetS3RequestRetryTotalTimeoutSec, plain, by_name(kValue, "S3RequestRetryTotalTimeoutSec: %1")) \
  X(152, S3ForceVirtualHostedStyle, bool, false, nullptr, S3ForceVirtualHostedStyle, IsS3ForceVirtualHostedStyle, plain, unset) \
  X(153, S3MultiObjectDeleteLimit, std::uint32_t, 1000u, nullptr, S3MultiObjectDeleteLimit, GetS3MultiObjectDeleteLimit, plain, unset) \
  X(154, AzureConcurrentTaskLimit, std::uint32_t, 64u, nullptr, AzureConcurrentTaskLimit, GetAzureConcurrentTaskLimit, plain, by_name(kValue, "AzureConcurrentTaskLimit: %1")) \
  X(155, DiskLvidRetryCount, std::uint32_t, 10u, nullptr, DiskLvidRetryCount, GetDiskLvidRetryCount, plain, unset) \
  X(156, DiskLvidRetryTimeoutMs, std::uint32_t, 1000u, nullptr, DiskLvidRetryTimeoutMs, GetDiskLvidRetryTimeoutMs, plain, unset) \
  X(157, NfcMaxSizeForRewritingRetry, std::uint32_t, 33554432u, nullptr, NfcMaxSizeForRewritingRetry, GetNfcMaxSizeForRewritingRetry, plain, by_name(kValue, "NfcMaxSizeForRewritingRetry: %1")) \
  X(158, NfcRewritingRetryCount, std::uint32_t, 10u, nullptr, NfcRewritingRetryCount, GetNfcRewritingRetryCount, plain, by_name(kValue, "NfcRewritingRetryCount: %1")) \
  X(159, NfcRewritingRetryTimeoutMs, std::uint32_t, 5000u, nullptr, NfcRewritingRetryTimeoutMs, GetNfcRewritingRetryTimeoutMs, plain, by_name(kValue, "NfcRewritingRetryTimeoutMs: %1")) \
  X(160, NfcWritingRetryCount, std::uint32_t, 4u, nullptr, NfcWritingRetryCount, GetNfcWritingRetryCount, plain, by_name(kNone, nullptr)) \
  X(161, NfcWritingRetryTimeoutMs, std::uint32_t, 200u, nullptr, NfcWritingRetryTimeoutMs, GetNfcWritingRetryTimeoutMs, plain, by_name(kNone, nullptr)) \
  X(162, PipeMessageQueueMaxSize, std::uint32_t, 1024u, nullptr, PipeMessageQueueMaxSize, GetPipeMessageQueueMaxSize, plain, unset) \
  X(163, IsSparseWriteDisabled, bool, false, nullptr, IsSparseWriteDisabled, IsSparseWriteDisabled, plain, unset) \
  X(164, DebugShiftTimeInMinutes, std::uint32_t, 0u, nullptr, DebugShiftTimeInMinutes, GetDebugShiftTimeInMinutes, plain, unset) \
  X(165, DebugShiftTimeInMinutes_EnabledForAgent, bool, false, nullptr, DebugShiftTimeInMinutes_EnabledForAgent, IsDebugShiftTimeInMinutes_EnabledForAgent, plain, unset) \
  X(166, CustomTempDirPath, std::string, "", nullptr, CustomTempDirPath, GetCustomTempDirPath, plain, unset) \
  X(167, IsSingleFileCloudMetadataEnabled, bool, false, nullptr, IsSingleFileCloudMetadataEnabled, IsSingleFileCloudMetadataEnabled, plain, unset) \
  X(168, LongTermUseStandardTier, bool, false, nullptr, LongTermUseStandardTier, IsLongTermUseStandardTier, plain, unset) \
  X(169, PluginsCrlCheckMode, std::uint32_t, 0u, nullptr, PluginsCrlCheckMode, GetPluginsCrlCheckMode, plain, unset) \
  X(170, S3ListObjectsCompatibility, bool, true, nullptr, S3ListObjectsCompatibility, IsS3ListObjectsCompatibility, plain, unset) \
  X(171, SharedMemBufferSizeKb, std::uint32_t, 512u, nullptr, SharedMemBufferSizeKb, GetSharedMemBufferSize, custom, unset) \
  X(172, StgAsyncRead, bool, false, nullptr, StgAsyncRead, IsStgAsyncRead, plain, unset) \
  X(173, IsS3RequestCounterEnabled, bool, false, nullptr, IsS3RequestCounterEnabled, IsS3RequestCounterEnabled, plain, unset) \
  X(174, TapeSyntheticReadMode, std::uint32_t, 1u, nullptr, TapeSyntheticReadMode, GetTapeSyntheticReadMode, plain, unset) \
  X(175, IRReadCacheBlockSize, std::uint32_t, 524288u, nullptr, IRReadCacheBlockSize, GetIRReadCacheBlockSize, plain, unset) \
  X(176, IRReadCachePerDiskMB, std::uint32_t, 4294967295u, nullptr, IRReadCachePerDiskMB, GetIRReadCachePerDiskMB, shared, unset) \
  X(177, NfsConcurrencyLevel, std::uint32_t, 8u, nullptr, NfsConcurrencyLevel, GetNfsConcurrencyLevel, plain, unset) \
  X(178, DevicePreReadBufSize, std::uint32_t, 4194304u, "Device preread buffer size", DevicePreReadBufSize, GetDevicePreReadBufSize, plain, unset) \
  X(179, DevicePreReadQueueDepth, std::uint32_t, 8u, "Device preread queue depth", DevicePreReadQueueDepth, GetDevicePreReadQueueDepth, plain, unset) \
  X(180, MaxQuotaAllocationSize, std::uint64_t, 2147483648ull, "Maximum quota allocation size in bytes", MaxQuotaAllocationSize, GetMaxQuotaAllocationSize, plain, by_name(kText, "MaxQuotaAllocationSize: %1")) \
  X(181, CloudListingMaxPages, std::uint32_t, 100000u, nullptr, CloudListingMaxPages, GetCloudListingMaxPages, plain, unset) \
  X(182, CloudListingMaxEntries, std::uint32_t, 1000000u, nullptr, CloudListingMaxEntries, GetCloudListingMaxEntries, plain, unset) \
  X(183, S3RequestDeadlineSec, std::uint32_t, 0u, nullptr, S3RequestDeadlineSec, GetS3RequestDeadlineSec, plain, unset)

// The settings that Load does not read, only SetOptionByName sets: the
// same columns, without a row of the table or a log label.
#define EXTRACT_AGENT_SETTINGS(X) \
  X(0, NetworkIdleTimeout, std::int32_t, 24, nullptr, networkIdleTimeoutHours, GetNetworkIdleTimeoutHours, plain, by_name(kValue, "Traffic control timeout, hours: '%1'.")) \
  X(0, NumaForceClientsUseSameNode, bool, false, nullptr, numaForceClientsUseSameNode, IsNumaForceClientsUseSameNode, plain, by_name(kText, "NumaForceClientsUseSameNode: %1"))
// clang-format on
