// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The library's side of the binding: the signatures the binding resolves by
// name and the byte layouts of the records that cross. Pointers are 8 bytes
// and little-endian in every layout.
namespace disklib::vddk::api::impl::abi {

using vix_error_t = std::uint64_t;
using log_fn_t = void (*)(const char* format, va_list args);
using completion_fn_t = void (*)(void* data, vix_error_t error);

// The asynchronous calls answer this when the operation completes later.
inline constexpr vix_error_t kAsyncPending = 25000;
// Credentials are always a user name and a password.
inline constexpr std::uint32_t kCredentialsUserName = 1;
// Capacity in sectors (u64) at this offset of the disk information record.
inline constexpr std::size_t kInfoCapacityOffset = 24;
// A block list: u32 count, then the extents {u64 offset, u64 length} right after it.
inline constexpr std::size_t kBlockListCountSize = 4;
inline constexpr std::size_t kBlockListExtentSize = 16;

// Connection-parameter layouts. A (5.0) has no thumbprint and is packed;
// B (5.5, 6.0), C (6.5) and D (6.7) differ only in the zero fields at the end.
struct connect_layout_t {
  std::size_t size;
  std::size_t vmxSpec;
  std::size_t serverName;
  std::size_t thumbPrint;  // kAbsent in layout A
  std::size_t credentialType;
  std::size_t userName;
  std::size_t password;
  std::size_t thirdCredential;
  std::size_t port;
};
inline constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
inline constexpr connect_layout_t kLayoutA = {48, 0, 8, kAbsent, 16, 20, 28, 36, 44};
inline constexpr connect_layout_t kLayoutB = {64, 0, 8, 16, 28, 32, 40, 48, 56};
inline constexpr connect_layout_t kLayoutC = {72, 0, 8, 16, 28, 32, 40, 48, 56};
inline constexpr connect_layout_t kLayoutD = {116, 0, 8, 16, 28, 32, 40, 48, 56};
inline constexpr std::size_t kMaxConnectSize = 116;

// The bytes handed to the connection calls; zero-filled before the fields are set.
struct connect_bytes_t {
  alignas(8) std::array<std::uint8_t, kMaxConnectSize> bytes{};
  const void* data() const { return bytes.data(); }
};

using InitEx_t = vix_error_t (*)(std::uint32_t major, std::uint32_t minor, log_fn_t log, log_fn_t warn, log_fn_t panic,
                                 const char* libDir, const char* configFile);
using Exit_t = void (*)();
using ListTransportModes_t = const char* (*)();
using PrepareForAccess_t = vix_error_t (*)(const void* params, const char* identity);
using ConnectEx_t = vix_error_t (*)(const void* params, char readOnly, const char* snapshotRef,
                                    const char* transportModes, void** connection);
using Disconnect_t = vix_error_t (*)(void* connection);
using EndAccess_t = vix_error_t (*)(const void* params, const char* identity);
using Cleanup_t = vix_error_t (*)(const void* params, std::uint32_t* cleaned, std::uint32_t* remaining);
using Open_t = vix_error_t (*)(void* connection, const char* path, std::uint32_t flags, void** disk);
using GetInfo_t = vix_error_t (*)(void* disk, void** info);
using FreeInfo_t = void (*)(void* info);
using GetTransportMode_t = const char* (*)(void* disk);
using Close_t = vix_error_t (*)(void* disk);
using Read_t = vix_error_t (*)(void* disk, std::uint64_t startSector, std::uint64_t sectorCount, std::uint8_t* buffer);
using Write_t = vix_error_t (*)(void* disk, std::uint64_t startSector, std::uint64_t sectorCount,
                                const std::uint8_t* buffer);
using GetErrorText_t = char* (*)(vix_error_t error, const char* locale);
using FreeErrorText_t = void (*)(char* text);
using ReadAsync_t = vix_error_t (*)(void* disk, std::uint64_t startSector, std::uint64_t sectorCount,
                                    std::uint8_t* buffer, completion_fn_t completion, void* data);
using WriteAsync_t = vix_error_t (*)(void* disk, std::uint64_t startSector, std::uint64_t sectorCount,
                                     const std::uint8_t* buffer, completion_fn_t completion, void* data);
using QueryAllocatedBlocks_t = vix_error_t (*)(void* disk, std::uint64_t startSector, std::uint64_t sectorCount,
                                               std::uint64_t chunkSectors, void** blockList);
using FreeBlockList_t = vix_error_t (*)(void* blockList);

}  // namespace disklib::vddk::api::impl::abi
