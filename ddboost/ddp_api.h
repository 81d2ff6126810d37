// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// The calls of the DD Boost client library as this client makes them, and the
// records it exchanges with it. The library is bound at run time by name, so
// nothing here comes from the library's own headers: every prototype follows
// from the arguments the client passes, and each record is laid out byte by
// byte, in the host's order, as the library reads and writes it.
namespace ddboost {

using ddp_status_t = std::int32_t;

// Statuses the client tells apart; every other non-zero status is an error.
inline constexpr ddp_status_t kDdpTooManyConnections = 5002;
inline constexpr ddp_status_t kDdpEndOfDirectory = 5003;
inline constexpr ddp_status_t kDdpNotFound = 5004;
inline constexpr ddp_status_t kDdpNoMoreEntries = 5006;
inline constexpr ddp_status_t kDdpAlreadyExists = 5056;

// A file or directory: the storage unit, then the path inside it.
struct ddp_path_t {
  const char* unit;
  const char* path;
};
static_assert(sizeof(ddp_path_t) == 16);

// The client record of ddp_instance_create.
inline constexpr std::size_t kClientRecordSize = 132;
inline constexpr std::size_t kClientKindOffset = 0;
inline constexpr std::size_t kClientNameOffset = 4;
inline constexpr std::size_t kClientNameSize = 128;
inline constexpr std::int32_t kClientKind = 1;
inline constexpr std::uint32_t kInstanceCreateFlags = 0x8000000;

// The version record of ddp_get_version: four numbers, then a text. The
// text's room is ours to choose; the record is zero-filled and its last byte
// is never read, so a text that fills it still ends.
inline constexpr std::size_t kVersionRecordSize = 260;
inline constexpr std::size_t kVersionTextOffset = 4;

// The connect configuration of ddp_connect_with_config.
inline constexpr std::size_t kConnectConfigSize = 4264;
inline constexpr std::size_t kConnectUserOffset = 0;
inline constexpr std::size_t kConnectUserSize = 32;
inline constexpr std::size_t kConnectPasswordOffset = 32;
inline constexpr std::size_t kConnectPasswordSize = 64;
inline constexpr std::size_t kConnectEncryptionOffset = 100;
inline constexpr std::size_t kConnectKindOffset = 104;
inline constexpr std::uint32_t kConnectKind = 3;
inline constexpr std::size_t kConnectTailOffset = 4212;
inline constexpr std::uint32_t kConnectTail = 16;

// The system information record of ddp_get_system_info.
inline constexpr std::size_t kSystemInfoSize = 224;
inline constexpr std::size_t kSystemInfoNumbers = 4;
inline constexpr std::size_t kSystemModelOffset = 32;
inline constexpr std::size_t kSystemSerialOffset = 96;
inline constexpr std::size_t kSystemVersionOffset = 160;
inline constexpr std::size_t kSystemTextSize = 64;

// The storage-unit information record: four numbers.
inline constexpr std::size_t kUnitInfoSize = 32;

// The unit list of ddp_get_storage_units_list: the room (in) and the number
// of units (out), then a buffer of that many names.
struct ddp_unit_list_t {
  std::uint32_t count;
  char* names;
};
inline constexpr std::size_t kUnitNameSize = 51;
inline constexpr std::uint32_t kUnitsCountRoom = 20;

// The file status record of ddp_stat64 and ddp_fstat64.
inline constexpr std::size_t kStatRecordSize = 88;
inline constexpr std::size_t kStatModeOffset = 20;
inline constexpr std::size_t kStatSizeOffset = 40;
inline constexpr std::size_t kStatTime3Offset = 64;
inline constexpr std::size_t kStatTime1Offset = 72;
inline constexpr std::size_t kStatTime2Offset = 80;
inline constexpr std::uint32_t kModeTypeMask = 0xF000;
inline constexpr std::uint32_t kModeDirectory = 0x4000;
inline constexpr std::uint32_t kModeRegular = 0x8000;
inline constexpr std::uint32_t kMkdirMode = 0775;

// The directory entry of ddp_readdir: the name starts at offset 10. The
// record's size is ours to choose: room for a name of 1023 bytes and its
// end; the last byte is never read, so a name always ends inside it.
inline constexpr std::size_t kDirEntryNameOffset = 10;
inline constexpr std::size_t kDirEntrySize = kDirEntryNameOffset + 1024;

using ddp_log_callback_t = void (*)(void* context, const char* message, std::int32_t level);

// Prototypes, by function name.
using ddp_errstr_fn = const char* (*)(ddp_status_t code);
using ddp_init_fn = ddp_status_t (*)(const char* name);
using ddp_get_version_fn = ddp_status_t (*)(void* record);
using ddp_instance_create_fn = ddp_status_t (*)(std::uint32_t flags, const void* client, std::uint32_t* instance);
using ddp_log_init_fn = ddp_status_t (*)(std::uint32_t instance, void* context, ddp_log_callback_t callback);
using ddp_instance_destroy_fn = ddp_status_t (*)(std::uint32_t instance);
using ddp_shutdown_fn = ddp_status_t (*)();
using ddp_connect_with_user_pwd_fn = ddp_status_t (*)(std::uint32_t instance, const char* storage, std::uint32_t flags,
                                                      const char* user, const char* password, std::int32_t* connection);
using ddp_connect_with_config_fn = ddp_status_t (*)(std::uint32_t instance, const char* storage, std::uint32_t flags,
                                                    std::uint32_t kind, const void* config, std::int32_t* connection);
using ddp_disconnect_fn = ddp_status_t (*)(std::int32_t connection);
using ddp_get_system_info_fn = ddp_status_t (*)(std::int32_t connection, void* record);
using ddp_get_capability_fn = ddp_status_t (*)(std::int32_t connection, std::uint32_t* capabilities);
using ddp_get_storage_unit_info_fn = ddp_status_t (*)(std::int32_t connection, const char* unit, void* record);
using ddp_get_storage_units_list_fn = ddp_status_t (*)(std::int32_t connection, ddp_unit_list_t* list);
using ddp_mkdir_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* path, std::uint32_t mode);
using ddp_access_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* path, std::uint32_t mode);
using ddp_stat64_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* path, void* record);
using ddp_unlink_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* path);
using ddp_rename_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* from, const ddp_path_t* to);
using ddp_rmdir_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* path);
using ddp_rmdir_rf_start_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* path, std::uint64_t* token);
using ddp_rmdir_rf_status_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* path, std::uint64_t token,
                                                std::uint32_t timeoutSec, std::uint32_t* done);
using ddp_open_dir_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* path, std::uint32_t* directory);
using ddp_close_dir_fn = ddp_status_t (*)(std::uint32_t directory);
using ddp_readdir_fn = ddp_status_t (*)(std::uint32_t directory, void* entry);
using ddp_seekdir_fn = ddp_status_t (*)(std::uint32_t directory, std::uint64_t offset);
using ddp_telldir_fn = ddp_status_t (*)(std::uint32_t directory, std::uint64_t* offset);
// The block calls, cached by the API handle; their callers come with the files.
using ddp_read_fn = ddp_status_t (*)(std::int32_t file, void* buffer, std::uint64_t size, std::uint64_t offset,
                                     std::uint64_t* done);
using ddp_write_fn = ddp_status_t (*)(std::int32_t file, const void* buffer, std::uint64_t size, std::uint64_t offset,
                                      std::uint64_t* done);
// One range of a synthesis: from the source's offset, this many bytes.
struct ddp_extent_t {
  std::uint64_t offset;
  std::uint64_t length;
  std::uint32_t reserved;
};
using ddp_synthesize_file_fn = ddp_status_t (*)(std::int32_t source, std::int32_t file, std::uint64_t targetOffset,
                                                std::uint32_t flags, std::uint32_t count, const ddp_extent_t* extents,
                                                std::uint32_t options, std::uint64_t* result);
using ddp_get_active_write_stats_fn = ddp_status_t (*)(std::int32_t file, void* stats);
using ddp_get_active_read_stats_fn = ddp_status_t (*)(std::int32_t file, void* stats);
using ddp_open_file_fn = ddp_status_t (*)(std::int32_t connection, const ddp_path_t* path, std::int32_t flags,
                                          std::uint32_t mode, std::int32_t* file);
using ddp_close_file_fn = ddp_status_t (*)(std::int32_t file);
using ddp_fsync_fn = ddp_status_t (*)(std::int32_t file);
using ddp_fstat64_fn = ddp_status_t (*)(std::int32_t file, void* record);
using ddp_ftruncate_fn = ddp_status_t (*)(std::int32_t file, std::uint64_t size);

}  // namespace ddboost
