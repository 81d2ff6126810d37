// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace io::message {

// group << 24 | (a & 0xF) << 20 | (b & 0xF) << 16 | index.
constexpr std::uint32_t MakeKeyId(std::uint8_t group, std::uint8_t a, std::uint8_t b, std::uint16_t index) {
  return static_cast<std::uint32_t>(group) << 24 | static_cast<std::uint32_t>(a & 0xF) << 20 |
         static_cast<std::uint32_t>(b & 0xF) << 16 | index;
}

// Key ids of the device-message protocols. Their names serve diagnostics only.
namespace keys {
inline constexpr std::uint32_t MessageId = 0x09540001;
inline constexpr std::uint32_t MessageType = 0x09540002;
inline constexpr std::uint32_t State = 0x09540003;
inline constexpr std::uint32_t Offset = 0x09540004;
inline constexpr std::uint32_t Length = 0x09540005;
inline constexpr std::uint32_t ResLen = 0x09540006;
inline constexpr std::uint32_t Buffer = 0x09540007;
inline constexpr std::uint32_t BufPos = 0x09540008;
inline constexpr std::uint32_t RemoteFilePath = 0x09540009;
inline constexpr std::uint32_t TargetFileId = 0x0954000A;
inline constexpr std::uint32_t BlockId = 0x0954000B;
inline constexpr std::uint32_t AbortFlag = 0x0954000C;
inline constexpr std::uint32_t ShutdownFlag = 0x0954000D;
inline constexpr std::uint32_t CliSrvCommand = 0x0954000E;
inline constexpr std::uint32_t BackupFileId = 0x0954000F;
inline constexpr std::uint32_t FilePathInBackup = 0x09540010;
inline constexpr std::uint32_t FileSize = 0x09540011;
inline constexpr std::uint32_t FileMeta = 0x09540012;
inline constexpr std::uint32_t AsyncAccessorId = 0x09540013;
inline constexpr std::uint32_t Scsi_Id = 0x09540014;
inline constexpr std::uint32_t Scsi_MessageId = 0x09540015;
inline constexpr std::uint32_t ItemPath = 0x09540016;
inline constexpr std::uint32_t WorkerId = 0x09540017;
inline constexpr std::uint32_t NAS_MessageType = 0x0A000001;
inline constexpr std::uint32_t NAS_SenderMessageType = 0x0A000002;
inline constexpr std::uint32_t NAS_MetaSectionId = 0x0A000003;
inline constexpr std::uint32_t NAS_ProcId = 0x0A000004;
inline constexpr std::uint32_t NAS_ProtocolVersion = 0x0A000005;
inline constexpr std::uint32_t NAS_Exception = 0x0A000006;
inline constexpr std::uint32_t NAS_Message = 0x0A000007;
inline constexpr std::uint32_t NAS_CompressedMessage = 0x0A000008;
inline constexpr std::uint32_t NAS_RawData = 0x0A000009;
inline constexpr std::uint32_t NAS_CompressedRawData = 0x0A00000A;
}  // namespace keys

// The key's name, or "Unknown[0x" + eight lower-case hex digits + "]".
// Any thread; the table is built once on first use.
std::string GetKeyName(std::uint32_t key);

}  // namespace io::message
