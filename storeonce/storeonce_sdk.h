// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// The records and function signatures of the Catalyst client library, the
// one description the client and the tests' stand-in library share. Records
// whose fields the client reads at fixed offsets are byte blocks of their
// full size, read with load_le at the named offsets; the records the client
// fills field by field are structs, their sizes fixed here.
//
// Every function returns a 32-bit status, 0 for success, except
// osClt_ErrorNumToString (a NUL-terminated text) and osClt_SessionLogLevel
// (the log-level record by value).
namespace storeonce {

// A text field: a 32-bit length and a fixed character array.
inline constexpr std::size_t kSdkTextField = 256;
inline constexpr std::size_t kSdkTagListField = 512;
inline constexpr std::size_t kSdkLogNameField = 32;
inline constexpr std::size_t kSdkLogPathField = 4096;
inline constexpr std::size_t kSdkObjectKeyFilterField = 256;
// The job ids a copy-job filter holds, zero-terminated when fewer.
inline constexpr std::size_t kSdkCopyJobFilterIds = 256;

struct OSCMN_sKeyType {
  std::uint32_t length;
  char text[kSdkTextField];
};
static_assert(sizeof(OSCMN_sKeyType) == 260);

struct OSCMN_sStringType {
  std::uint32_t length;
  char text[kSdkTextField];
};
static_assert(sizeof(OSCMN_sStringType) == 260);

struct OSCMN_sAddressType {
  std::uint32_t length;
  char host[kSdkTextField];
};
static_assert(sizeof(OSCMN_sAddressType) == 260);

// Host name and TCP port; the offsets are the ones the data session settings fix.
struct OSCMN_sAddressPortType {
  std::uint32_t length;
  char host[kSdkTextField];
  std::uint32_t port;
};
static_assert(sizeof(OSCMN_sAddressPortType) == 264);
static_assert(offsetof(OSCMN_sAddressPortType, port) == 260);

struct OSCMN_sCredentialsType {
  std::uint32_t tagLength;
  char tag[kSdkTextField];
  std::uint32_t userLength;
  char user[kSdkTextField];
  std::uint32_t passwordLength;
  char password[kSdkTextField];
};
static_assert(sizeof(OSCMN_sCredentialsType) == 780);

struct OSCMN_sTagListType {
  std::uint32_t length;
  char text[kSdkTagListField];
};
static_assert(sizeof(OSCMN_sTagListType) == 516);

// Points at the client properties text; the text's holder outlives the call.
struct OSCMN_sObjectMetaType {
  std::uint32_t size;
  const char* text;
};

struct OSCMN_sObjectStorageModeType {
  std::uint32_t dedupMode;
  std::uint32_t blockSize;
};
static_assert(sizeof(OSCMN_sObjectStorageModeType) == 8);

struct OSCMN_sObjectListFilterType {
  std::uint8_t matchOnly;
  std::uint32_t length;
  char key[kSdkObjectKeyFilterField];
};
static_assert(sizeof(OSCMN_sObjectListFilterType) == 264);

struct OSCMN_sObjectStoreListFilterType {
  std::uint8_t matchOnly;
  std::uint32_t length;
  char key[kSdkObjectKeyFilterField];
};
static_assert(sizeof(OSCMN_sObjectStoreListFilterType) == 264);

struct OSCMN_sExtentType {
  std::uint64_t offset;
  std::uint64_t length;
};
static_assert(sizeof(OSCMN_sExtentType) == 16);

struct OSCMN_sCopyJobKeyFilterType {
  std::uint8_t set;
  std::uint32_t length;
  char key[kSdkTextField];
};

struct OSCMN_sObjectCopyJobListFilterType {
  std::uint64_t originJobIds[kSdkCopyJobFilterIds];
  std::uint64_t destinationJobIds[kSdkCopyJobFilterIds];
  OSCMN_sCopyJobKeyFilterType originObjectKey;
  OSCMN_sCopyJobKeyFilterType destinationObjectKey;
  std::uint8_t statusSet;
  std::uint8_t status;
};
static_assert(sizeof(OSCMN_sObjectCopyJobListFilterType) == 4632);

struct OSCLT_sLogLevelType {
  std::uint32_t level;
};

struct OSCLT_sSessionLogDescriptorType {
  std::uint32_t nameLength;
  char name[kSdkLogNameField];
  OSCLT_sLogLevelType level;
  std::uint32_t pathLength;
  char path[kSdkLogPathField];
  std::uint64_t sizeLimit;
};
static_assert(sizeof(OSCLT_sSessionLogDescriptorType) == 4152);

// Records read at offsets: byte blocks of the SDK's sizes.
template <std::size_t Size>
struct sdk_block_t {
  static constexpr std::size_t kSize = Size;
  std::uint8_t bytes[Size];
};

using OSCLT_sSessionOptionsType = sdk_block_t<21944>;
using OSCLT_sClientPropertiesType = sdk_block_t<400>;
using OSCLT_sCombinedCapabilitiesType = sdk_block_t<124>;
using OSCMN_sServerPropertiesType = sdk_block_t<1608>;
using OSCMN_sObjectStoreInfoType = sdk_block_t<18032>;
using OSCMN_sObjectInfoType = sdk_block_t<968>;
using OSCMN_sObjectCopyJobType = sdk_block_t<10504>;
// The continuation block of store and object listings, and of copy-job listings.
using OSCMN_sListCursorType = sdk_block_t<2584>;
using OSCMN_sCopyJobListCursorType = sdk_block_t<40>;
// The 16-byte output of an object listing.
using OSCMN_sListOutputType = sdk_block_t<16>;

namespace sdk {

// Session options.
inline constexpr std::size_t kOptionsCompressionDisabled = 0;
inline constexpr std::size_t kOptionsChecksumsDisabled = 17186;

// Client properties: the client version text (NUL-terminated within its
// field), then the capabilities block.
inline constexpr std::size_t kClientVersion = 0;
inline constexpr std::size_t kClientVersionField = 256;
inline constexpr std::size_t kClientCapabilities = 260;

// Combined capabilities.
inline constexpr std::size_t kCombinedLowBandwidthMode1 = 7;
inline constexpr std::size_t kCombinedLowBandwidthMode2 = 16;
inline constexpr std::size_t kCombinedLowBandwidthMode0 = 25;
inline constexpr std::size_t kCombinedBufferLower = 84;
inline constexpr std::size_t kCombinedBufferUpper = 88;
inline constexpr std::size_t kCombinedLowBandwidthBufferLower = 92;
inline constexpr std::size_t kCombinedLowBandwidthBufferUpper = 96;

// Server properties.
inline constexpr std::size_t kServerOsName = 4;
inline constexpr std::size_t kServerSerial = 264;
inline constexpr std::size_t kServerTextField = 256;
inline constexpr std::size_t kServerFreeCmdSessions = 792;
inline constexpr std::size_t kServerFreeDataSessions = 816;
inline constexpr std::size_t kServerMaxDataSessions = 824;
inline constexpr std::size_t kServerResourcesUnavailable = 832;
inline constexpr std::size_t kServerCopiedValue = 880;
inline constexpr std::size_t kServerFreeSpace = 888;
inline constexpr std::size_t kServerCapabilities = 904;
inline constexpr std::size_t kServerMaxListObjects = 1048;
inline constexpr std::size_t kServerMaxOpenParents = 1120;
inline constexpr std::size_t kServerMaxCmdSessions = 1144;

// Store information.
inline constexpr std::size_t kStoreValue = 0;
inline constexpr std::size_t kStoreName = 16;
inline constexpr std::size_t kStoreNameField = 256;
inline constexpr std::size_t kStoreAllowsMode1 = 564;
inline constexpr std::size_t kStoreAllowsMode2 = 565;
inline constexpr std::size_t kStoreAllowsMode0 = 566;
inline constexpr std::size_t kStoreFlagsBlock = 564;
inline constexpr std::size_t kStoreCapabilities = 576;
inline constexpr std::size_t kStoreValue584 = 584;
inline constexpr std::size_t kStoreValue592 = 592;
inline constexpr std::size_t kStoreByte632 = 632;
inline constexpr std::size_t kStoreValue17880 = 17880;
inline constexpr std::size_t kStoreValue17888 = 17888;

// Object information.
inline constexpr std::size_t kObjectValue = 0;
inline constexpr std::size_t kObjectName = 16;
inline constexpr std::size_t kObjectNameField = 256;
inline constexpr std::size_t kObjectSize = 280;
inline constexpr std::size_t kObjectValue288 = 288;
inline constexpr std::size_t kObjectTime1 = 296;
inline constexpr std::size_t kObjectTime2 = 312;

// Copy-job record.
inline constexpr std::size_t kCopyJobStatistics = 4288;
inline constexpr std::size_t kCopyJobStatisticsCount = 21;

}  // namespace sdk

// The signatures, in the client's calling order of arguments. Session
// handles are passed by the address of their slot.
using session_slot_t = void*;
using osClt_ErrorNumToString_t = const char* (*)(std::int32_t number);
using osClt_GetClientProperties_t = std::int32_t (*)(OSCLT_sClientPropertiesType* properties);
using osClt_SessionLogLevel_t = OSCLT_sLogLevelType (*)(std::int32_t level);
using osClt_CombineCapabilities_t = std::int32_t (*)(const void* clientCapabilities, const void* serverCapabilities,
                                                     const void* storeFlags, const void* storeCapabilities,
                                                     OSCLT_sCombinedCapabilitiesType* result);
using osCltCmd_OpenCommandSession_t = std::int32_t (*)(const OSCLT_sSessionLogDescriptorType* log,
                                                       const OSCLT_sSessionOptionsType* options,
                                                       const OSCMN_sAddressPortType* address,
                                                       const OSCMN_sCredentialsType* credentials,
                                                       session_slot_t* session);
using osCltCmd_CloseCommandSession_t = std::int32_t (*)(session_slot_t* session);
using osCltCmd_GetServerProperties_t = std::int32_t (*)(session_slot_t* session,
                                                        OSCMN_sServerPropertiesType* properties);
using osCltCmd_ListObjectStores_t = std::int32_t (*)(session_slot_t* session,
                                                     const OSCMN_sObjectStoreListFilterType* filter,
                                                     std::uint32_t pageSize, OSCMN_sObjectStoreInfoType* records,
                                                     void* reserved, OSCMN_sListCursorType* cursor,
                                                     std::uint8_t* more, std::uint32_t* count);
using osCltCmd_ListObjects_t = std::int32_t (*)(session_slot_t* session, const OSCMN_sKeyType* store,
                                                const OSCMN_sObjectListFilterType* filter, std::uint64_t reserved1,
                                                std::uint8_t reserved2, std::uint32_t pageSize,
                                                OSCMN_sObjectInfoType* records, void* reserved3,
                                                OSCMN_sListOutputType* output, OSCMN_sListCursorType* cursor,
                                                std::uint8_t* more, std::uint32_t* count);
using osCltCmd_CreateObject_t = std::int32_t (*)(session_slot_t* session, const OSCMN_sKeyType* store,
                                                 const OSCMN_sKeyType* object,
                                                 const OSCMN_sObjectStorageModeType* mode,
                                                 const OSCMN_sTagListType* tags, const OSCMN_sObjectMetaType* meta);
using osCltCmd_ModifyObjectMeta_t = std::int32_t (*)(session_slot_t* session, const OSCMN_sKeyType* store,
                                                     const OSCMN_sKeyType* object, const OSCMN_sTagListType* tags,
                                                     const OSCMN_sObjectMetaType* meta);
using osCltCmd_DeleteObject_t = std::int32_t (*)(session_slot_t* session, const OSCMN_sKeyType* store,
                                                 const OSCMN_sKeyType* object);
using osCltCmd_QueueObjectCopyJob_t = std::int32_t (*)(
    session_slot_t* session, const OSCMN_sKeyType* sourceStore, const OSCMN_sKeyType* sourceObject,
    const OSCMN_sExtentType* extent, const OSCMN_sAddressType* destinationHost, std::uint16_t commandPort,
    std::uint16_t dataPort, const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* destinationStore,
    const OSCMN_sKeyType* destinationObject, std::uint64_t further, const OSCMN_sStringType* reference,
    std::uint64_t* jobId);
// A read or write request: the byte count (a read's is replaced by what
// the library delivered), then the caller's buffer.
struct OSCLT_sTransferType {
  std::uint32_t count;
  std::uint32_t reserved;
  void* buffer;
};
static_assert(offsetof(OSCLT_sTransferType, buffer) == 8);

// A clone request: the source object's key, where to start in it and how much.
struct OSCLT_sCloneExtentType {
  std::uint32_t length;
  char key[kSdkTextField];
  std::uint32_t reserved;
  std::uint64_t offset;
  std::uint64_t size;
};
static_assert(sizeof(OSCLT_sCloneExtentType) == 280);
static_assert(offsetof(OSCLT_sCloneExtentType, offset) == 264);

// The client's throughput statistics, passed through unread.
using OSCLT_sThroughputStatisticsType = sdk_block_t<256>;
// Result areas the data calls fill and nothing reads.
using OSCLT_sCloseDataResultType = sdk_block_t<8920>;
using OSCLT_sFlushResultType = sdk_block_t<6032>;
using OSCLT_sFlushResult2Type = sdk_block_t<976>;
using OSCLT_sCloneResultType = sdk_block_t<280>;

using osCltData_OpenObjectDataSession_t = std::int32_t (*)(
    const OSCLT_sSessionLogDescriptorType* log, const OSCLT_sSessionOptionsType* options,
    const OSCMN_sAddressPortType* address, const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* store,
    const OSCMN_sKeyType* object, const OSCMN_sStringType* jobReference, session_slot_t* session,
    OSCMN_sServerPropertiesType* serverProperties, OSCMN_sObjectStoreInfoType* storeInfo,
    OSCMN_sObjectInfoType* objectInfo, std::uint64_t* value);
using osCltData_CloseObjectDataSession_t = std::int32_t (*)(session_slot_t* session,
                                                            OSCLT_sCloseDataResultType* result);
using osCltData_Flush_t = std::int32_t (*)(session_slot_t* session, std::uint64_t* size, std::uint64_t* value,
                                           OSCLT_sFlushResultType* result, OSCLT_sFlushResult2Type* result2);
using osCltData_WriteBytes_t = std::int32_t (*)(session_slot_t* session, const OSCLT_sTransferType* request);
using osCltData_ReadBytes_t = std::int32_t (*)(session_slot_t* session, OSCLT_sTransferType* request);
using osCltData_SeekToReadBytes_t = std::int32_t (*)(session_slot_t* session, std::uint64_t offset, std::uint8_t flag,
                                                     std::uint32_t bufferSize);
using osCltData_SeekToWriteBytes_t = std::int32_t (*)(session_slot_t* session, std::uint64_t offset,
                                                      std::uint8_t setEnd, std::uint8_t lowBandwidth,
                                                      std::uint32_t bufferSize);
using osCltData_InsertWIPExtent_t = std::int32_t (*)(session_slot_t* session, const OSCMN_sExtentType* extent);
using osCltData_CheckWIPManifest_t = std::int32_t (*)(session_slot_t* session, std::uint64_t* value);
using osCltData_GetClientThroughputStatistics_t = std::int32_t (*)(session_slot_t* session,
                                                                   OSCLT_sThroughputStatisticsType* statistics,
                                                                   std::uint64_t reserved1, std::uint64_t reserved2);
using osCltData_SeekToCloneExtents_t = std::int32_t (*)(session_slot_t* session, std::uint64_t offset,
                                                        std::uint8_t flag, std::uint32_t cache);
using osCltData_OpenParent_t = std::int32_t (*)(session_slot_t* session, const OSCMN_sKeyType* parent,
                                                OSCMN_sObjectInfoType* result);
using osCltData_CloneExtent_t = std::int32_t (*)(session_slot_t* session, const OSCLT_sCloneExtentType* request,
                                                 std::uint64_t* value, OSCLT_sCloneResultType* result);
using osCltData_CloseParent_t = std::int32_t (*)(session_slot_t* session, const OSCMN_sKeyType* parent);
using osCltData_CheckParentWIPManifest_t = std::int32_t (*)(session_slot_t* session, const OSCMN_sKeyType* parent,
                                                            std::uint64_t* value);
using osCltData_VerifyExtent_t = std::int32_t (*)(session_slot_t* session, std::uint64_t a, std::uint32_t b,
                                                  std::uint64_t c);

using osCltCmd_CancelObjectCopyJob_t = std::int32_t (*)(session_slot_t* session, const OSCMN_sKeyType* store,
                                                        std::uint64_t jobId);
using osCltCmd_ListOriginObjectCopyJobs_t = std::int32_t (*)(
    session_slot_t* session, const OSCMN_sKeyType* store, const OSCMN_sObjectCopyJobListFilterType* filter,
    std::uint32_t reserved, std::uint32_t pageSize, OSCMN_sObjectCopyJobType* records,
    OSCMN_sCopyJobListCursorType* cursor, std::uint8_t* more, std::uint32_t* count, std::uint32_t* further);
using osCltCmd_ListDestinationObjectCopyJobs_t = std::int32_t (*)(
    session_slot_t* session, const OSCMN_sKeyType* store, const OSCMN_sObjectCopyJobListFilterType* filter,
    std::uint32_t reserved, std::uint32_t pageSize, OSCMN_sObjectCopyJobType* records,
    OSCMN_sCopyJobListCursorType* cursor, std::uint8_t* more, std::uint32_t* count);

// The 68 names the loader resolves, in its order.
inline constexpr const char* kSdkFunctionNames[] = {
    "osClt_ErrorNumToString",
    "osClt_CombineCapabilities",
    "osClt_SessionLogLevel",
    "osClt_GetClientProperties",
    "osClt_SetBlackoutNow",
    "osClt_ListConnectedCoFCServers",
    "osClt_FreeCoFCServerArray",
    "osCltCmd_OpenCommandSession",
    "osCltCmd_OpenTeamedCommandSession",
    "osCltCmd_CloseCommandSession",
    "osCltCmd_GetServerProperties",
    "osCltCmd_SetServerProperties",
    "osCltCmd_SetClientPermissionsChecking",
    "osCltCmd_ListClientPermissions",
    "osCltCmd_CreateClientPermissions",
    "osCltCmd_ModifyClientPermissions",
    "osCltCmd_ModifyClientPassword",
    "osCltCmd_DeleteClientPermissions",
    "osCltCmd_ListObjectStoreClientPermissions",
    "osCltCmd_AddObjectStoreClientPermission",
    "osCltCmd_RemoveObjectStoreClientPermission",
    "osCltCmd_ListObjectStores",
    "osCltCmd_CreateObjectStore",
    "osCltCmd_ModifyObjectStore",
    "osCltCmd_DeleteObjectStore",
    "osCltCmd_TeamedExpandObjectStore",
    "osCltCmd_TeamedContractObjectStore",
    "osCltCmd_ListObjects",
    "osCltCmd_ListObjectsCount",
    "osCltCmd_CreateObject",
    "osCltCmd_ModifyObjectMeta",
    "osCltCmd_DeleteObject",
    "osCltCmd_TeamedExpandObject",
    "osCltCmd_TeamedContractObject",
    "osCltCmd_ListObjectDataJobs",
    "osCltCmd_ListObjectDataJobsCount",
    "osCltCmd_ListOriginObjectCopyJobs",
    "osCltCmd_ListOriginObjectCopyJobsCount",
    "osCltCmd_ListDestinationObjectCopyJobs",
    "osCltCmd_ListDestinationObjectCopyJobsCount",
    "osCltCmd_QueueObjectCopyJob",
    "osCltCmd_CancelOriginObjectCopyJob",
    "osCltCmd_CancelDestinationObjectCopyJob",
    "osCltData_OpenObjectDataSession",
    "osCltData_OpenTeamedObjectDataSession",
    "osCltData_CloseObjectDataSession",
    "osCltData_SeekToWriteBytes",
    "osCltData_SeekToWriteBytesVarFix",
    "osCltData_SeekToReadBytes",
    "osCltData_WriteBytes",
    "osCltData_ReadBytes",
    "osCltData_SeekToWriteSections",
    "osCltData_SeekToReadSections",
    "osCltData_MatchSectionManifest",
    "osCltData_StoreSection",
    "osCltData_GetSectionManifest",
    "osCltData_GetSectionChunks",
    "osCltData_SeekToCloneExtents",
    "osCltData_CloneExtent",
    "osCltData_OpenParent",
    "osCltData_CloseParent",
    "osCltData_Flush",
    "osCltData_GetClientThroughputStatistics",
    "osCltData_TeamedObjectGetExtentRegions",
    "osCltData_InsertWIPExtent",
    "osCltData_CheckWIPManifest",
    "osCltData_CheckParentWIPManifest",
    "osCltData_VerifyExtent",
};
static_assert(sizeof(kSdkFunctionNames) / sizeof(kSdkFunctionNames[0]) == 68);

}  // namespace storeonce
