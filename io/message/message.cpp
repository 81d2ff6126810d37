// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/message/message.h"

#include <map>

#include "core/util/format.h"
#include "io/message/message_keys.h"

namespace io::message {

// Accepts whatever number arrives, so error texts can be built for classes without a factory. The
// named values are 0, 1 and 100 to 107; 2, for example, gives "Unknown message class (2)".
std::string GetMessageClassName(std::uint32_t message_class) {
  switch (message_class) {
    case kClassGeneric:
      return "Generic message";
    case kClassException:
      return "Exception message";
    case kClassNasMainExtent:
      return "NAS Main extent message";
    case kClassNasMainMetaExtent:
      return "NAS Main Meta extent message";
    case kClassNasMainDataExtent:
      return "NAS Main Data extent message";
    case kClassNasSecondaryExtent:
      return "NAS Secondary extent message";
    case kClassNasSecondaryMetaExtent:
      return "NAS Secondary Meta extent message";
    case kClassNasSecondaryDataExtent:
      return "NAS Secondary Data extent message";
    case kClassNasProxy:
      return "NAS Proxy message";
    case kClassNasMaster:
      return "NAS Master message";
    default:
      return util::str_format("Unknown message class (%1)", message_class);
  }
}

// Works for each message class through the virtual GetHeader. An exception message with sequence 7
// gives "Class: Exception message, Sequence: 7"; a generic message shows sequence 0, because its
// header always carries 0.
std::string IMessage::ToString() const {
  const SMessageHeader header = GetHeader();
  return util::str_format("Class: %1, Sequence: %2", GetMessageClassName(header.message_class), header.sequence);
}

// The names serve for display, as in the error texts of CGenericMessage. A key added to the keys
// namespace needs an entry here too, or it shows up as unknown.
std::string GetKeyName(std::uint32_t key) {
  // A function-local static is built once, under the runtime's own lock.
  static const std::map<std::uint32_t, std::string> kNames = {
      {keys::MessageId, "MessageId"},
      {keys::MessageType, "MessageType"},
      {keys::State, "State"},
      {keys::Offset, "Offset"},
      {keys::Length, "Length"},
      {keys::ResLen, "ResLen"},
      {keys::Buffer, "Buffer"},
      {keys::BufPos, "BufPos"},
      {keys::RemoteFilePath, "RemoteFilePath"},
      {keys::TargetFileId, "TargetFileId"},
      {keys::BlockId, "BlockId"},
      {keys::AbortFlag, "AbortFlag"},
      {keys::ShutdownFlag, "ShutdownFlag"},
      {keys::CliSrvCommand, "CliSrvCommand"},
      {keys::BackupFileId, "BackupFileId"},
      {keys::FilePathInBackup, "FilePathInBackup"},
      {keys::FileSize, "FileSize"},
      {keys::FileMeta, "FileMeta"},
      {keys::AsyncAccessorId, "AsyncAccessorId"},
      {keys::Scsi_Id, "Scsi_Id"},
      {keys::Scsi_MessageId, "Scsi_MessageId"},
      {keys::ItemPath, "ItemPath"},
      {keys::WorkerId, "WorkerId"},
      {keys::NAS_MessageType, "NAS_MessageType"},
      {keys::NAS_SenderMessageType, "NAS_SenderMessageType"},
      {keys::NAS_MetaSectionId, "NAS_MetaSectionId"},
      {keys::NAS_ProcId, "NAS_ProcId"},
      {keys::NAS_ProtocolVersion, "NAS_ProtocolVersion"},
      {keys::NAS_Exception, "NAS_Exception"},
      {keys::NAS_Message, "NAS_Message"},
      {keys::NAS_CompressedMessage, "NAS_CompressedMessage"},
      {keys::NAS_RawData, "NAS_RawData"},
      {keys::NAS_CompressedRawData, "NAS_CompressedRawData"},
  };
  // Lookup by find leaves the map unchanged, so after the first call has built it, threads can
  // search it at the same time without a lock.
  const auto found = kNames.find(key);
  if (found != kNames.end()) return found->second;
  // The number stays in the text, so an error about an unlisted key still tells which key it was.
  return "Unknown[0x" + util::to_hex_digits(key) + "]";
}

}  // namespace io::message
