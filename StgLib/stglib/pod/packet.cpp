// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/packet.h"

#include "StgLib/stglib/kolvafs_exceptions.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/util/checked_cast.h"

namespace stglib::pod::protocol {

namespace {

// Turns requests, replies and exceptions into packets and back over a device. Write and Read
// mirror each other, and the kind, sent first, decides which fields follow. An exception travels
// as a blob made by a registry of serializers, and the receiver needs a registry with the same ids
// to rebuild it. Reading such a packet does not raise the carried exception; that happens when
// ThrowIfException is called.
template <class Serializer>
void add_serializer(exc::exception_serializers_t& registry) {
  registry.add(std::make_shared<Serializer>(), std::make_shared<Serializer>());
}

}  // namespace

std::shared_ptr<exc::exception_serializers_t> CreateExceptionSerializers() {
  auto registry = exc::make_exception_serializers();
  // The order of these calls fixes the type ids, so a new serializer belongs at the end; inserted
  // earlier, it would shift the ids after it and the peer would rebuild the wrong class.
  add_serializer<tstg::CMetaCorruptedExc::CSerializer>(*registry);
  add_serializer<tstg::CTStgNotInitExc::CSerializer>(*registry);
  add_serializer<tstg::CTStgNotUpgraded::CSerializer>(*registry);
  add_serializer<kolvafs::stg_corrupted_exc_t::CSerializer>(*registry);
  add_serializer<kolvafs::incompat_backupver_exc_t::CSerializer>(*registry);
  return registry;
}

std::shared_ptr<CPacket> CPacket::CreateRequest(const std::string& command, args_ptr_t args) {
  auto packet = std::make_shared<CPacket>();
  packet->m_kind = ERequest;
  packet->m_command = command;
  packet->m_args = std::move(args);
  return packet;
}

std::shared_ptr<CPacket> CPacket::CreateReply(args_ptr_t args) {
  auto packet = std::make_shared<CPacket>();
  packet->m_kind = EReply;
  packet->m_args = std::move(args);
  return packet;
}

std::shared_ptr<CPacket> CPacket::CreateException(const std::exception& e) {
  auto packet = std::make_shared<CPacket>();
  packet->m_kind = EException;
  packet->m_blob = exc::serialize_exception(*CreateExceptionSerializers(), e);
  return packet;
}

std::shared_ptr<CPacket> CPacket::ReadFrom(const std::shared_ptr<io::io_dev_t>& device) {
  auto packet = std::make_shared<CPacket>();
  packet->m_args = std::make_shared<CArgsContainer>();
  packet->Read(device);
  return packet;
}

void CPacket::Write(const std::shared_ptr<io::io_dev_t>& device) const {
  COptimizedBufferedStream stream(device);
  stream.WriteValue(m_kind);
  if (m_kind == EException) {
    // A missing blob is sent as length 0, so the reader still finds the length field.
    const std::uint64_t length = m_blob ? m_blob->size() : 0;
    stream.WriteValue(util::checked_cast<std::uint32_t>(length));
    if (length != 0) stream.WriteExact(m_blob->data(), length);
  } else {
    // Null arguments are written as an empty container, since the reader expects one in a request
    // or reply.
    if (m_kind == ERequest) stream.WriteString(m_command);
    (m_args ? *m_args : CArgsContainer()).Serialize(stream);
  }
  stream.Flush();
}

void CPacket::Read(const std::shared_ptr<io::io_dev_t>& device) {
  io::binary_stream_tt stream(device);
  // An existing container is kept and added to, so reading into a used packet leaves its
  // differently named arguments in place.
  if (!m_args) m_args = std::make_shared<CArgsContainer>();
  stream.ReadValue(m_kind);
  if (m_kind == EException) {
    const auto length = stream.ReadValue<std::uint32_t>();
    if (length > kMaxExceptionBlobLength)
      throw exc::runtime_exc_t("Exception blob length [%1] exceeds the maximum [%2].", length, kMaxExceptionBlobLength);
    // Grown as the bytes arrive; a short blob is a short read, never a blob padded with zeros.
    auto blob = std::make_shared<exc::blob_t>();
    io::read_bounded(stream, length, *blob);
    m_blob = std::move(blob);
    // No container follows the blob; going on to Deserialize would consume bytes of whatever comes
    // next.
    return;
  }
  if (m_kind == ERequest) {
    m_command.clear();
    const auto length = stream.ReadValue<std::uint32_t>();
    // The limit itself is accepted: 65536 passes, 65537 is refused.
    if (length > kMaxCommandLength)
      throw exc::runtime_exc_t("Command name length [%1] exceeds the maximum [%2].", length, kMaxCommandLength);
    io::read_bounded(stream, length, m_command, &io::throw_short_string_read);
  }
  m_args->Deserialize(stream);
}

void CPacket::ThrowIfException() const {
  if (m_kind != EException) return;
  // Read sets a blob even for length 0, so this catches a packet that never received one.
  if (!m_blob) throw exc::runtime_exc_t("Invalid packet");
  exc::throw_exception_from_blob(*CreateExceptionSerializers(), m_blob);
}

}  // namespace stglib::pod::protocol
