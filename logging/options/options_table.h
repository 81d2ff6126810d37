// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/util/core_options.h"

// The options table: one row per option, in the order in which they are
// read from the settings source and logged.
//
// X(row, key, type, default, log label, field, getter, kind)
//   log label: the label of the "%1: %2" line, or nullptr for the
//     "Non-default option '%1': %2" line under the key.
//   field: the member (m_ + field) that holds the value.
//   kind: plain - own field, getter returns it;
//         custom - own field, getter written by hand (a conversion, a
//           reference, or none);
//         optional - the field is set only when the source holds the key;
//         shared - read into the field of an earlier row, no getter.
// The string defaults are UTF-8.
// clang-format off
#define EXTRACT_AGENT_OPTIONS(X) \
  X(1, CollectRestoreStat, bool, false, "COLLECT RESTORE STAT", CollectRestoreStat, IsCollectRestoreStat, plain) \
  X(2, CollectBackupStat, bool, false, "COLLECT BACKUP STAT", CollectBackupStat, IsCollectBackupStat, plain) \
  X(3, CollectTapeStat, bool, false, "COLLECT TAPE STAT", CollectTapeStat, IsCollectTapeStat, plain) \
  X(4, CollectDDBoostStat, bool, false, "COLLECT DDBOOST STAT", CollectDDBoostStat, IsCollectDDBoostStat, plain) \
  X(5, CollectStoreOnceStat, bool, false, "COLLECT STOREONCE STAT", CollectStoreOnceStat, IsCollectStoreOnceStat, plain) \
  X(6, CollectNfsStat, bool, false, "COLLECT NFS STAT", CollectNfsStat, IsCollectNfsStat, plain) \
  X(7, CollectFileStat, bool, false, "COLLECT FILE STAT", CollectFileStat, IsCollectFileStat, plain) \
  X(8, CollectNasBackupStat, bool, false, "COLLECT NASBACKUP STAT", CollectNasBackupStat, IsCollectNasBackupStat, plain) \
  X(9, CollectMsgChannelStat, bool, false, "COLLECT MESSAGE CHANNEL STAT", CollectMsgChannelStat, IsCollectMsgChannelStat, plain) \
  X(10, CollectLatencyThrottlingPerfData, bool, false, "COLLECT LATENCY THROTTLING STAT", CollectLatencyThrottlingPerfData, IsCollectLatencyThrottlingPerfData, plain) \
  X(11, CollectWanEvents, bool, false, "COLLECT WAN EVENTS", CollectWanEvents, IsCollectWanEvents, plain) \
  X(12, WanLiveTargetRedirectRead, bool, false, "Wan live target redirect read", WanLiveTargetRedirectRead, IsWanLiveTargetRedirectRead, plain) \
  X(13, WanDumpCorruptBlocks, bool, false, "Wan target corrupt blocks dump", WanDumpCorruptBlocks, IsWanDumpCorruptBlocks, plain) \
  X(14, IsLoopbackFastPathEnabled, bool, false, "Loopback fast path", IsLoopbackFastPathEnabled, IsLoopbackFastPathEnabled, plain) \
  X(15, CollectSocketEvents, bool, false, "COLLECT SOCKET EVENTS", CollectSocketEvents, IsCollectSocketEvents, plain) \
  X(16, CollectCloudEvents, bool, false, "Collect cloud events", CollectCloudEvents, IsCollectCloudEvents, plain) \
  X(17, PerfBufSize, std::uint32_t, 20971520u, nullptr, PerfBufSize, GetPerfBufSize, plain) \
  X(18, BufReaderMaxDataSize, std::uint32_t, util::kDefaultBufReaderMaxDataSize, "BufReader MAX DATA SIZE", BufReaderMaxDataSize, GetBufReaderMaxDataSize, plain) \
  X(19, NetLibRpcPacketMaxSize, std::uint32_t, 524288000u, "NetLib MAX RPC PACKET MAX SIZE", NetLibRpcPacketMaxSize, GetNetLibRpcPacketMaxSize, plain) \
  X(20, AgentDebugMode, bool, false, "DEBUG MODE", AgentDebugMode, IsAgentDebugMode, plain) \
  X(21, MaxRwFlushCntr, std::int32_t, util::kDefaultMaxRwFlushCntr, nullptr, MaxRwFlushCntr, GetMaxRwFlushCntr, plain) \
  X(22, CheckLZ4, bool, false, "LZ4 DECOMPRESSION TEST", CheckLZ4, IsCheckLZ4, plain) \
  X(23, DumpCorruptedTraffic, bool, false, "CORRUPTED TRAFFIC DUMP", DumpCorruptedTraffic, IsDumpCorruptedTraffic, plain) \
  X(24, EnableTrafficControl, bool, true, "TRAFFIC CONTROL", EnableTrafficControl, IsEnableTrafficControl, plain) \
  X(25, MiniDumpModeType, std::string, util::kDefaultMiniDumpModeType, "MINIDUMP MODE TYPE", MiniDumpModeType, GetMiniDumpModeType, plain) \
  X(26, MiniDumpModeMask, std::uint32_t, util::kDefaultMiniDumpModeMask, "MINIDUMP MODE MASK", MiniDumpModeMask, GetMiniDumpModeMask, plain) \
  X(27, RepoBusyTimeoutSec, std::int32_t, 300, "REPOSITORY BUSY TIMEOUT,SEC", RepoBusyTimeoutSec, GetRepoBusyTimeoutMs, custom) \
  X(28, MtaThreadMaxIdleDays, std::int32_t, util::kDefaultMtaThreadMaxIdleDays, "MTA THREAD MAX IDLE,DAYS", MtaThreadMaxIdleDays, GetMtaThreadMaxIdleMs, custom) \
  X(29, PipelineTimeoutSecs, std::int32_t, 1800, "PIPELINE TIMEOUT, SEC", PipelineTimeoutSecs, GetPipelineTimeoutSecs, plain) \
  X(30, TerminateAfterPipelineTimeouts, std::int32_t, 8, "TERMINATE AFTER PIPELINE TIMEOUTS", TerminateAfterPipelineTimeouts, GetTerminateAfterPipelineTimeouts, plain) \
  X(31, PipelineMaxSparseSizeMb, std::uint32_t, 10240u, "Pipeline Max Sparse Size, MiB", PipelineMaxSparseSizeMb, GetPipelineMaxSparseSizeMb, plain) \
  X(32, NotificationTimeoutSec, std::int32_t, 60, "NOTIFICATION TIMEOUT,SEC", NotificationTimeoutSec, GetNotificationTimeoutSec, plain) \
  X(33, TFS12637DelayMs, std::int32_t, 0, nullptr, TFS12637DelayMs, GetTFS12637DelayMs, plain) \
  X(34, TFS12637PeriodGb, std::int32_t, 2, nullptr, TFS12637PeriodGb, GetTFS12637PeriodGb, plain) \
  X(35, WorkaroundPollDefaultCallbackWorkCrash, bool, true, nullptr, WorkaroundPollDefaultCallbackWorkCrash, IsWorkaroundPollDefaultCallbackWorkCrash, plain) \
  X(36, Nfs4LibLogLevel, std::uint32_t, 2u, nullptr, Nfs4LibLogLevel, GetNfs4LibLogLevel, plain) \
  X(37, Nfs4MaxSessionsPerHost, std::uint32_t, 1u, nullptr, Nfs4MaxSessionsPerHost, GetNfs4MaxSessionsPerHost, plain) \
  X(38, NetUseShareAccess, bool, false, "NET USE SHARE ACCESS", NetUseShareAccess, IsNetUseShareAccess, plain) \
  X(39, VmfsSanPreReadBufSize, std::uint32_t, 4194304u, "VMFS SAN PREREAD BUFFER SIZE", VmfsSanPreReadBufSize, GetVmfsSanPreReadBufSize, plain) \
  X(40, VmfsSanPreReadQueueDepth, std::uint32_t, 4u, "VMFS SAN PREREAD QUEUE DEPTH", VmfsSanPreReadQueueDepth, GetVmfsSanPreReadQueueDepth, plain) \
  X(41, HardDiskPreReadBufSize, std::uint32_t, 4194304u, "HARDDISK PREREAD BUFFER SIZE", HardDiskPreReadBufSize, GetHardDiskPreReadBufSize, plain) \
  X(42, HardDiskPreReadQueueDepth, std::uint32_t, 8u, "HARDDISK PREREAD QUEUE DEPTH", HardDiskPreReadQueueDepth, GetHardDiskPreReadQueueDepth, plain) \
  X(43, VhdDiskPreRead, bool, true, "VHD DISK ASYNCHRONOUS PREREAD", VhdDiskPreRead, IsVhdDiskPreRead, plain) \
  X(44, VhdDiskPreReadBufSize, std::uint32_t, 0u, "VHD DISK PREREAD BUFFER SIZE", VhdDiskPreReadBufSize, GetVhdDiskPreReadBufSize, plain) \
  X(45, VhdDiskPreReadQueueDepth, std::uint32_t, 8u, "VHD DDISK PREREAD QUEUE DEPTH", VhdDiskPreReadQueueDepth, GetVhdDiskPreReadQueueDepth, plain) \
  X(46, VhdxDiskPreRead, bool, true, "VHDX DISK ASYNCHRONOUS PREREAD", VhdxDiskPreRead, IsVhdxDiskPreRead, plain) \
  X(47, VhdxDiskPreReadBufSize, std::uint32_t, 0u, "VHDX DISK PREREAD BUFFER SIZE", VhdxDiskPreReadBufSize, GetVhdxDiskPreReadBufSize, plain) \
  X(48, VhdxDiskPreReadQueueDepth, std::uint32_t, 8u, "VHDX DISK PREREAD QUEUE DEPTH", VhdxDiskPreReadQueueDepth, GetVhdxDiskPreReadQueueDepth, plain) \
  X(49, TapeCatalogXmlBufSize, std::uint32_t, 1048576u, "TAPE CATALOG XML BUFFER SIZE", TapeCatalogXmlBufSize, GetTapeCatalogXmlBufSize, plain) \
  X(50, TapeMinFileSizeWithCompressionAndMultistreaming, std::uint32_t, 128u, "TAPE MINIMUM FILE SIZE WITH COMPRESSION AND MULTISTREAMING IN MB", TapeMinFileSizeWithCompressionAndMultistreaming, GetTapeMinFileSizeWithCompressionAndMultistreaming, plain) \
  X(51, TapeSoftwareEOMInMb, std::uint32_t, 5120u, "TAPE SOFTWARE EOM", TapeSoftwareEOMInMb, GetTapeSoftwareEOMInMb, plain) \
  X(52, TapeDetectSoftwareEOMEveryMb, std::uint32_t, 2048u, "TAPE DETECT SOFTWARE EOM EVERY MB", TapeDetectSoftwareEOMEveryMb, GetTapeDetectSoftwareEOMEveryMb, plain) \
  X(53, TapeTimeOutForOpening, std::uint32_t, 60u, "TAPE TIMEOUT FOR OPENING DEVICE", TapeTimeOutForOpening, GetTapeTimeOutForOpening, plain) \
  X(54, MaxFbCacheSizeMb, std::uint32_t, 100u, "MAX FB CACHE SIZE, MiB", MaxFbCacheSizeMb, GetMaxFbCacheSizeMb, plain) \
  X(55, FsrPathTimeoutMs, std::uint32_t, 300000u, "FSR PATH TIMEOUT", FsrPathTimeoutMs, GetFsrPathTimeoutMs, plain) \
  X(56, TapeCheckBlockHeaderCrc, bool, true, "TAPE VERIFY CommonBlockHeader CHECKSUM", TapeCheckBlockHeaderCrc, IsTapeCheckBlockHeaderCrc, plain) \
  X(57, UseLongEraseTapeOnFormat, bool, false, "TAPE USE LONG ERASE TAPE ON FORMAT", UseLongEraseTapeOnFormat, IsUseLongEraseTapeOnFormat, plain) \
  X(58, TraceBindRetries, bool, false, "TRACE BIND RETRIES", TraceBindRetries, IsTraceBindRetries, plain) \
  X(59, AgentEmulateTapeAlerts, bool, false, "TAPE ALERTS EMULATOR", AgentEmulateTapeAlerts, IsAgentEmulateTapeAlerts, plain) \
  X(60, TapeIgnoreSoftwareEom, bool, false, "TAPE IGNORE SOFTWARE EOM", TapeIgnoreSoftwareEom, IsTapeIgnoreSoftwareEom, plain) \
  X(61, TapePartitionType, std::int32_t, 3, "TAPE CREATE PARTITION ON FORMAT", TapePartitionType, GetTapePartitionType, plain) \
  X(62, TapeRetryCountPerOperation, std::int32_t, 5, "TAPE RETRY COUNT PER OPERATION", TapeRetryCountPerOperation, GetTapeRetryCountPerOperation, plain) \
  X(63, TapeAgentIORetries, bool, false, "TAPE RETRY COUNT PER OPERATION", TapeAgentIORetries, IsTapeAgentIORetries, plain) \
  X(64, TapeRetrySleepInMs, std::int32_t, 100, "TAPE RETRY SLEEP", TapeRetrySleepInMs, GetTapeRetrySleepInMs, plain) \
  X(65, TapeMaximumSkippingBlocksTimeSpanInSec, std::int32_t, 120, "TAPE MAXIMUM SKIPPING BLOCKS TIME SPAN IN SEC", TapeMaximumSkippingBlocksTimeSpanInSec, GetTapeMaximumSkippingBlocksTimeSpanInSec, plain) \
  X(66, NdmpBackupSocketTimeoutInMin, std::uint64_t, 10ull, "Timeout for ndmp backup socket in min", NdmpBackupSocketTimeoutInMin, GetNdmpBackupSocketTimeoutSec, custom) \
  X(67, RpcRetryDelayMs, std::uint32_t, 10000u, "RPC retry delay", RpcRetryDelayMs, GetRpcRetryDelayMs, plain) \
  X(68, RpcRetryCount, std::uint32_t, 10u, "RPC retry count", RpcRetryCount, GetRpcRetryCount, plain) \
  X(69, RpcRetryConnect, bool, false, "RPC retry connect", RpcRetryConnect, IsRpcRetryConnect, plain) \
  X(70, RpcUniqueBindingDisable, bool, false, "RPC unique binding disable", RpcUniqueBindingDisable, IsRpcUniqueBindingDisable, plain) \
  X(71, RpcInvokerCountWarning, std::uint32_t, 512u, "RPC invokers count warning", RpcInvokerCountWarning, GetRpcInvokerCountWarning, plain) \
  X(72, RpcInvokerDefaultStrategy, bool, false, "Use old strategy, without confirm results", RpcInvokerDefaultStrategy, IsRpcInvokerDefaultStrategy, plain) \
  X(73, RpcSerialInvokerEnableLog, bool, false, "Log serial invoker calls", RpcSerialInvokerEnableLog, IsRpcSerialInvokerEnableLog, plain) \
  X(74, RpcFileHandleIdleHours, std::uint32_t, 1u, "Installer keep file handle timeout, HOUR", RpcFileHandleIdleHours, GetRpcFileHandleIdleHours, plain) \
  X(75, HotAddIgnoreLockedVolumes, bool, false, "Ignore locked volumes (hot-add)", HotAddIgnoreLockedVolumes, IsHotAddIgnoreLockedVolumes, plain) \
  X(76, WaitForMultipleObjectsTimeoutSec, std::int32_t, 0, nullptr, WaitForMultipleObjectsTimeoutSec, GetWaitForMultipleObjectsTimeoutSec, plain) \
  X(77, VDLOpenTimeoutSec, std::uint32_t, 1800u, nullptr, VDLOpenTimeoutSec, GetVDLOpenTimeoutSec, plain) \
  X(78, SmbKeepAliveEnabled, bool, false, "SMB KEEP ALIVE", SmbKeepAliveEnabled, IsSmbKeepAliveEnabled, plain) \
  X(79, SmbKeepAliveSec, std::int32_t, 480, nullptr, SmbKeepAliveSec, GetSmbKeepAliveSec, plain) \
  X(80, VddkOpTimeoutSec, std::int32_t, 3600, "VDDK operation timeout", VddkOpTimeoutSec, GetVddkOpTimeoutSec, plain) \
  X(81, XDRBufInitialSize, std::int32_t, 128, "XDR Buffer initial size", XDRBufInitialSize, GetXDRBufInitialSize, plain) \
  X(82, VddkNonUniqueUuidPatch, bool, false, nullptr, VddkNonUniqueUuidPatch, IsVddkNonUniqueUuidPatch, plain) \
  X(83, VMwareSetAutomountDisable, bool, true, nullptr, VMwareSetAutomountDisable, IsVMwareSetAutomountDisable, plain) \
  X(84, VddkConfigPath, std::string, "", "VDDK configuration path", VddkConfigPath, GetVddkConfigPath, custom) \
  X(85, VddkVmSearchPatch, bool, true, nullptr, VddkVmSearchPatch, IsVddkVmSearchPatch, plain) \
  X(86, VddkLibCurlDnsInitMethod, std::int32_t, 1, nullptr, VddkLibCurlDnsInitMethod, GetVddkLibCurlDnsInitMethod, plain) \
  X(87, VddkHotaddSyncTimeoutMs, std::uint32_t, 1800000u, nullptr, VddkHotaddSyncTimeoutMs, GetVddkHotaddSyncTimeoutMs, plain) \
  X(88, VddkLogonRetryLimit, std::uint32_t, 5u, nullptr, VddkLogonRetryLimit, GetVddkLogonRetryLimit, plain) \
  X(89, VddkPreReadQueueDepth, std::uint32_t, 2u, nullptr, VddkPreReadQueueDepth, GetVddkPreReadQueueDepth, plain) \
  X(90, VddkVersion, std::uint32_t, 393216u, nullptr, VddkVersion, GetVddkVersion, plain) \
  X(91, VddkExtraFlags, std::uint32_t, 0u, nullptr, VddkExtraFlags, GetVddkExtraFlags, plain) \
  X(92, VddkAioPatchEnabled, bool, false, nullptr, VddkAioPatchEnabled, IsVddkAioPatchEnabled, plain) \
  X(93, VddkAsyncNfcBlocked, bool, false, nullptr, VddkAsyncNfcBlocked, IsVddkAsyncNfcBlocked, plain) \
  X(94, VddkAsyncTimeout, std::uint32_t, 0u, nullptr, VddkAsyncTimeout, GetVddkAsyncTimeout, plain) \
  X(95, VddkAsyncNbdBufferLimit, std::uint32_t, 0u, nullptr, VddkAsyncNbdBufferLimit, GetVddkAsyncNbdBufferLimit, plain) \
  X(96, VddkGlobalUuidPatch, bool, false, nullptr, VddkGlobalUuidPatch, IsVddkGlobalUuidPatch, plain) \
  X(97, VmcQueryEscapeEnabled, bool, true, nullptr, VmcQueryEscapeEnabled, IsVmcQueryEscapeEnabled, plain) \
  X(98, BlockSizeForCorruptedDiskArea, std::uint32_t, 65536u, nullptr, BlockSizeForCorruptedDiskArea, GetBlockSizeForCorruptedDiskArea, plain) \
  X(99, NfcMaxSectors2ReadWriteOnce, std::uint32_t, 2048u, nullptr, NfcMaxSectors2ReadWriteOnce, GetNfcMaxSectors2ReadWriteOnce, plain) \
  X(100, FsAwareCacheBlockSize, std::uint32_t, 0u, nullptr, FsAwareCacheBlockSize, GetFsAwareCacheBlockSize, plain) \
  X(101, FsAwareCacheBlockNum, std::uint32_t, 0u, nullptr, FsAwareCacheBlockNum, GetFsAwareCacheBlockNum, plain) \
  X(102, FsAwareItemToDeleteMinSize, std::uint64_t, 0ull, nullptr, FsAwareItemToDeleteMinSize, GetFsAwareItemToDeleteMinSize, plain) \
  X(103, FsAwareMetaTimeoutMs, std::uint32_t, 1800000u, nullptr, FsAwareMetaTimeoutMs, GetFsAwareMetaTimeoutMs, plain) \
  X(104, OutOfProcDumpGen, bool, util::kDefaultOutOfProcDumpGen, "Out of process dump generator", OutOfProcDumpGen, IsOutOfProcDumpGen, plain) \
  X(105, DisablePatchPrefetcher, bool, false, nullptr, DisablePatchPrefetcher, IsDisablePatchPrefetcher, plain) \
  X(106, UseTLSv12ForNfc, std::uint32_t, 1u, nullptr, UseTLSv12ForNfc, GetUseTLSv12ForNfc, plain) \
  X(107, MaxTapeBlockSize, std::uint32_t, 16777216u, "MAX TAPE BLOCK SIZE", MaxTapeBlockSize, GetMaxTapeBlockSize, plain) \
  X(108, TapeTransferBlockSize, std::uint32_t, 2097152u, "TAPE TRANSFER BLOCK SIZE", TapeTransferBlockSize, GetTapeTransferBlockSize, plain) \
  X(109, TapeHwEncryption, bool, true, "TAPE HW ENCRYPTION", TapeHwEncryption, IsTapeHwEncryption, plain) \
  X(110, TapeForceHwEncryption, bool, false, "TAPE FORCE HW ENCRYPTION", TapeForceHwEncryption, IsTapeForceHwEncryption, plain) \
  X(111, NtfCliSrvExcTimeoutMs, std::uint32_t, 30000u, nullptr, NtfCliSrvExcTimeoutMs, GetNtfCliSrvExcTimeoutMs, plain) \
  X(112, AzureReconnectsCount, std::int32_t, 100, nullptr, AzureReconnectsCount, GetAzureReconnectsCount, plain) \
  X(113, AsyncExtentRead, bool, true, "ASYNC EXTENT READ", AsyncExtentRead, IsAsyncExtentRead, plain) \
  X(114, TapeBlockSize, std::uint32_t, 65536u, "TAPE BLOCK SIZE", TapeBlockSize, GetTapeBlockSize, plain) \
  X(115, WaitForSequenceReaderCreationSec, std::uint32_t, std::nullopt, "WAIT FOR SEQUENCE READER CREATION (SEC)", WaitForSequenceReaderCreationSec, GetWaitForSequenceReaderCreationSec, optional) \
  X(116, StgOversizeMbLimit, std::int32_t, 15728640, nullptr, StgOversizeLimitMb, GetStgOversizeLimitMb, custom) \
  X(117, StgOversizeGbLimit, std::int32_t, 0, nullptr, StgOversizeLimitMb, GetStgOversizeLimitMb, shared) \
  X(118, MaxUploadStopTimeoutMs, std::int32_t, 7200000, "MAX UPLOAD TIMEOUT (ms)", MaxUploadStopTimeoutMs, GetMaxUploadStopTimeoutMs, plain) \
  X(119, SrvSessionConnAwaitTimeoutMs, std::int32_t, 3600000, "SERVER SESSIONS AWAIT TIMEOUT (ms)", SrvSessionConnAwaitTimeoutMs, GetSrvSessionConnAwaitTimeoutMs, plain) \
  X(120, IscsiMountTimeoutMs, std::uint32_t, 300000u, nullptr, IscsiMountTimeoutMs, NoGetter, custom) \
  X(121, VmfsLogEnabled, bool, false, "VMFS logging", VmfsLogEnabled, IsVmfsLogEnabled, plain) \
  X(122, VmfsCachedBlockSize, std::uint32_t, 512u, nullptr, VmfsCachedBlockSize, GetVmfsCachedBlockSize, plain) \
  X(123, VmfsCachedBlocksCount, std::uint32_t, 512u, nullptr, VmfsCachedBlocksCount, GetVmfsCachedBlocksCount, plain) \
  X(124, OverallBanksLimit, std::uint32_t, 0u, "Overall metadata banks limit", OverallBanksLimit, GetOverallBanksLimit, plain) \
  X(125, DirtyBanksLimit, std::uint32_t, 0u, "Dirty metadata banks limit", DirtyBanksLimit, GetDirtyBanksLimit, plain) \
  X(126, CleanBanksLimit, std::uint32_t, 0u, "Clean metadata banks limit", CleanBanksLimit, GetCleanBanksLimit, plain) \
  X(127, DedupeIndexLimit, std::uint32_t, 0u, "Dedupe index limit", DedupeIndexLimit, GetDedupeIndexLimit, plain) \
  X(128, DisableIncrementalMetaFlush, bool, false, "Incremental metadata flush disabled", DisableIncrementalMetaFlush, IsDisableIncrementalMetaFlush, plain) \
  X(129, DisableStgKeyValidation, bool, false, nullptr, DisableStgKeyValidation, IsDisableStgKeyValidation, plain) \
  X(130, DisableStgDelayLoading, bool, false, nullptr, DisableStgDelayLoading, IsDisableStgDelayLoading, plain) \
  X(131, RestoreCachedBlocksCount, std::uint32_t, 40u, "Count of cached blocks for restore", RestoreCachedBlocksCount, GetRestoreCachedBlocksCount, plain) \
  X(132, IRReadCachePerDiskMB, std::uint32_t, 4294967295u, "Restore cache size, MB", IRReadCachePerDiskMB, GetIRReadCachePerDiskMB, plain) \
  X(133, VDSRescanEnumerateOnly, bool, false, "In VDS.Rescan command do enumerating new devices only", VDSRescanEnumerateOnly, IsVDSRescanEnumerateOnly, plain) \
  X(134, VDSRescanProvidersOnly, bool, false, "In VDS.Rescan command do rescanning hardware providers only", VDSRescanProvidersOnly, IsVDSRescanProvidersOnly, plain) \
  X(135, VDSSvcRescanDelayMs, std::uint32_t, 5000u, nullptr, VDSSvcRescanDelayMs, GetVDSSvcRescanDelayMs, plain) \
  X(136, VDSSvcRescanTimeoutMs, std::uint32_t, 1800000u, nullptr, VDSSvcRescanTimeoutMs, GetVDSSvcRescanTimeoutMs, plain) \
  X(137, DiskMakeWritableCompareControllerInquery, bool, false, "In MakeWriteableDiskInquery command compare controller inquery", DiskMakeWritableCompareControllerInquery, IsDiskMakeWritableCompareControllerInquery, plain) \
  X(138, DisableTargetDedup, bool, false, "Disable storage deduplication (target deduplication)", DisableTargetDedup, IsDisableTargetDedup, plain) \
  X(139, ThrottlingAsyncSyncPercent, std::int32_t, 45, nullptr, ThrottlingAsyncSyncPercent, GetThrottlingAsyncSyncRatio, custom) \
  X(140, ThrottlingMaxPercent, std::int32_t, 90, nullptr, ThrottlingMaxPercent, GetThrottlingMaxRatio, custom) \
  X(141, TempDrvCacheDir, std::string, "", nullptr, TempDrvCacheDir, GetTempDrvCacheDir, plain) \
  X(142, WriteCacheDirectory, std::string, "", nullptr, WriteCacheDirectory, GetWriteCacheDirectory, plain) \
  X(143, IscsiForceBindAny, bool, false, "Force iSCSI target to bind to ANY interface in addition to resolved IP addresses", IscsiForceBindAny, IsIscsiForceBindAny, plain) \
  X(144, VdkMutexWaitTimeoutSec, std::uint32_t, 3600u, nullptr, VdkMutexWaitTimeoutSec, GetVdkMutexWaitTimeoutSec, plain) \
  X(145, PosixFileWriteRetryCount, std::uint32_t, util::kDefaultPosixFileWriteRetryCount, nullptr, PosixFileWriteRetryCount, GetPosixFileWriteRetryCount, plain) \
  X(146, WinFileWriteRetryCount, std::uint32_t, util::kDefaultWinFileWriteRetryCount, nullptr, WinFileWriteRetryCount, GetWinFileWriteRetryCount, plain) \
  X(147, WinFileWriteRetryMaxTimeoutMsec, std::uint32_t, util::kDefaultWinFileWriteRetryMaxTimeoutMsec, nullptr, WinFileWriteRetryMaxTimeoutMsec, GetWinFileWriteRetryMaxTimeoutMsec, plain) \
  X(148, S3MultipartUploadMinParts, std::uint32_t, 2u, nullptr, S3MultipartUploadMinParts, GetS3MultipartUploadMinParts, plain) \
  X(149, S3ConcurrentTaskLimit, std::uint32_t, 64u, nullptr, S3ConcurrentTaskLimit, GetS3ConcurrentTaskLimit, plain) \
  X(150, S3RequestTimeoutSec, std::uint32_t, 120u, nullptr, S3RequestTimeoutSec, GetS3RequestTimeoutSec, plain) \
  X(151, S3RequestRetryTotalTimeoutSec, std::uint32_t, 1800u, nullptr, S3RequestRetryTotalTimeoutSec, GetS3RequestRetryTotalTimeoutSec, plain) \
  X(152, S3ForceVirtualHostedStyle, bool, false, nullptr, S3ForceVirtualHostedStyle, IsS3ForceVirtualHostedStyle, plain) \
  X(153, S3MultiObjectDeleteLimit, std::uint32_t, 1000u, nullptr, S3MultiObjectDeleteLimit, GetS3MultiObjectDeleteLimit, plain) \
  X(154, AzureConcurrentTaskLimit, std::uint32_t, 64u, nullptr, AzureConcurrentTaskLimit, GetAzureConcurrentTaskLimit, plain) \
  X(155, DiskLvidRetryCount, std::uint32_t, 10u, nullptr, DiskLvidRetryCount, GetDiskLvidRetryCount, plain) \
  X(156, DiskLvidRetryTimeoutMs, std::uint32_t, 1000u, nullptr, DiskLvidRetryTimeoutMs, GetDiskLvidRetryTimeoutMs, plain) \
  X(157, NfcMaxSizeForRewritingRetry, std::uint32_t, 33554432u, nullptr, NfcMaxSizeForRewritingRetry, GetNfcMaxSizeForRewritingRetry, plain) \
  X(158, NfcRewritingRetryCount, std::uint32_t, 10u, nullptr, NfcRewritingRetryCount, GetNfcRewritingRetryCount, plain) \
  X(159, NfcRewritingRetryTimeoutMs, std::uint32_t, 5000u, nullptr, NfcRewritingRetryTimeoutMs, GetNfcRewritingRetryTimeoutMs, plain) \
  X(160, NfcWritingRetryCount, std::uint32_t, 4u, nullptr, NfcWritingRetryCount, GetNfcWritingRetryCount, plain) \
  X(161, NfcWritingRetryTimeoutMs, std::uint32_t, 200u, nullptr, NfcWritingRetryTimeoutMs, GetNfcWritingRetryTimeoutMs, plain) \
  X(162, PipeMessageQueueMaxSize, std::uint32_t, 1024u, nullptr, PipeMessageQueueMaxSize, GetPipeMessageQueueMaxSize, plain) \
  X(163, IsSparseWriteDisabled, bool, false, nullptr, IsSparseWriteDisabled, IsSparseWriteDisabled, plain) \
  X(164, DebugShiftTimeInMinutes, std::uint32_t, 0u, nullptr, DebugShiftTimeInMinutes, GetDebugShiftTimeInMinutes, plain) \
  X(165, DebugShiftTimeInMinutes_EnabledForAgent, bool, false, nullptr, DebugShiftTimeInMinutes_EnabledForAgent, IsDebugShiftTimeInMinutes_EnabledForAgent, plain) \
  X(166, CustomTempDirPath, std::string, "", nullptr, CustomTempDirPath, GetCustomTempDirPath, plain) \
  X(167, IsSingleFileCloudMetadataEnabled, bool, false, nullptr, IsSingleFileCloudMetadataEnabled, IsSingleFileCloudMetadataEnabled, plain) \
  X(168, LongTermUseStandardTier, bool, false, nullptr, LongTermUseStandardTier, IsLongTermUseStandardTier, plain) \
  X(169, PluginsCrlCheckMode, std::uint32_t, 0u, nullptr, PluginsCrlCheckMode, GetPluginsCrlCheckMode, plain) \
  X(170, S3ListObjectsCompatibility, bool, true, nullptr, S3ListObjectsCompatibility, IsS3ListObjectsCompatibility, plain) \
  X(171, SharedMemBufferSizeKb, std::uint32_t, 512u, nullptr, SharedMemBufferSizeKb, GetSharedMemBufferSize, custom) \
  X(172, StgAsyncRead, bool, false, nullptr, StgAsyncRead, IsStgAsyncRead, plain) \
  X(173, IsS3RequestCounterEnabled, bool, false, nullptr, IsS3RequestCounterEnabled, IsS3RequestCounterEnabled, plain) \
  X(174, TapeSyntheticReadMode, std::uint32_t, 1u, nullptr, TapeSyntheticReadMode, GetTapeSyntheticReadMode, plain) \
  X(175, IRReadCacheBlockSize, std::uint32_t, 524288u, nullptr, IRReadCacheBlockSize, GetIRReadCacheBlockSize, plain) \
  X(176, IRReadCachePerDiskMB, std::uint32_t, 4294967295u, nullptr, IRReadCachePerDiskMB, GetIRReadCachePerDiskMB, shared) \
  X(177, NfsConcurrencyLevel, std::uint32_t, 8u, nullptr, NfsConcurrencyLevel, GetNfsConcurrencyLevel, plain) \
  X(178, DevicePreReadBufSize, std::uint32_t, 4194304u, "Device preread buffer size", DevicePreReadBufSize, GetDevicePreReadBufSize, plain) \
  X(179, DevicePreReadQueueDepth, std::uint32_t, 8u, "Device preread queue depth", DevicePreReadQueueDepth, GetDevicePreReadQueueDepth, plain) \
  X(180, MaxQuotaAllocationSize, std::uint64_t, 2147483648ull, "Maximum quota allocation size in bytes", MaxQuotaAllocationSize, GetMaxQuotaAllocationSize, plain) \
  X(181, CloudListingMaxPages, std::uint32_t, 100000u, nullptr, CloudListingMaxPages, GetCloudListingMaxPages, plain) \
  X(182, CloudListingMaxEntries, std::uint32_t, 1000000u, nullptr, CloudListingMaxEntries, GetCloudListingMaxEntries, plain) \
  X(183, S3RequestDeadlineSec, std::uint32_t, 0u, nullptr, S3RequestDeadlineSec, GetS3RequestDeadlineSec, plain)
// clang-format on
