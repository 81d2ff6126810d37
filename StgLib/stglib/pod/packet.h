// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "StgLib/stglib/pod/args_container.h"
#include "core/exc/exception_serializers.h"

namespace io {
class io_dev_t;
}

namespace stglib::pod::protocol {

// The common exception set, then the storage exceptions that callers catch by class: ids 5 to 9
// are CMetaCorruptedExc, CTStgNotInitExc, CTStgNotUpgraded, stg_corrupted_exc_t and
// incompat_backupver_exc_t. Both ends build it in this order; built anew for each use.
std::shared_ptr<exc::exception_serializers_t> CreateExceptionSerializers();

// One unit of the exchange on a connection, little-endian:
//   u32 kind (0 request, 1 reply, 2 exception);
//   request:   u32 command length, command, argument container;
//   reply:     argument container;
//   exception: u32 blob length, blob (u32 type id, payload).
// A kind above 2 reads like a reply.
class CPacket {
 public:
  enum EKind : std::uint32_t { ERequest = 0, EReply = 1, EException = 2 };

  // Bounds of what a peer may announce, checked before anything is allocated for it.
  static constexpr std::uint32_t kMaxCommandLength = 64 * 1024;
  static constexpr std::uint32_t kMaxExceptionBlobLength = 16 * 1024 * 1024;

  static std::shared_ptr<CPacket> CreateRequest(const std::string& command, args_ptr_t args);
  static std::shared_ptr<CPacket> CreateReply(args_ptr_t args);
  // "Unable to serialize exception [%1]" when no serializer of the protocol's set takes it.
  static std::shared_ptr<CPacket> CreateException(const std::exception& e);
  static std::shared_ptr<CPacket> ReadFrom(const std::shared_ptr<io::io_dev_t>& device);

  // The whole packet leaves in one write of the device (a large value in a write of its own).
  void Write(const std::shared_ptr<io::io_dev_t>& device) const;
  void Read(const std::shared_ptr<io::io_dev_t>& device);

  std::uint32_t GetKind() const { return m_kind; }
  bool IsRequest() const { return m_kind == ERequest; }
  bool IsException() const { return m_kind == EException; }
  const std::string& GetCommand() const { return m_command; }
  const args_ptr_t& GetArgs() const { return m_args; }
  const exc::blob_ptr_t& GetExceptionBlob() const { return m_blob; }
  // Returns unless this is an exception packet; then throws what it carries ("Invalid packet"
  // without a blob).
  void ThrowIfException() const;

 private:
  std::uint32_t m_kind = ERequest;
  std::string m_command;
  exc::blob_ptr_t m_blob;
  args_ptr_t m_args;
};

using packet_ptr_t = std::shared_ptr<CPacket>;

}  // namespace stglib::pod::protocol
