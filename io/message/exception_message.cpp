// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/message/exception_message.h"

#include <stdexcept>

#include "core/exc/exception_serializers.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"

namespace io::message {

// A null blob is replaced by an empty one, because Serialize dereferences m_exception without a
// test; such a message has the body length 0.
CExceptionMessage::CExceptionMessage(std::shared_ptr<blob_t> exception, std::uint64_t sequence)
    : m_exception(exception ? std::move(exception) : std::make_shared<blob_t>()), m_sequence(sequence) {}

std::shared_ptr<CExceptionMessage> CExceptionMessage::Create(const std::exception& e, std::uint64_t sequence) {
  return std::make_shared<CExceptionMessage>(exc::serialize_exception(*exc::make_exception_serializers(), e), sequence);
}

std::shared_ptr<CExceptionMessage> CExceptionMessage::CreateFromText(const std::string& text, std::uint64_t sequence) {
  return Create(std::runtime_error(text), sequence);
}

std::shared_ptr<exc::exc_base_t> CExceptionMessage::GetException() const {
  return exc::deserialize_exception(*exc::make_exception_serializers(), m_exception);
}

// Decoding happens inside the try, so a standard exception raised by an unreadable blob gets the
// same trace line as the carried one.
void CExceptionMessage::Rethrow() const {
  try {
    exc::throw_exception_from_blob(*exc::make_exception_serializers(), m_exception);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Regenerating unhandled exception (from remote side). Message sequence number: [%1]",
                            m_sequence, e);
  }
}

// The body does not hold the sequence number, so the caller must supply it.
std::shared_ptr<CExceptionMessage> CExceptionMessage::Read(binary_stream_tt& stream, std::uint64_t sequence) {
  const auto length = stream.ReadValue<std::uint32_t>();
  // Tested before the buffer is sized from it: 16777216 bytes pass, 16777217 throw with just the
  // four length bytes consumed.
  if (length > kMaxBlobLength)
    throw exc::runtime_exc_t("Exception message length (%1) exceeds the maximum (%2).", length, kMaxBlobLength);
  auto blob = std::make_shared<blob_t>();
  read_bounded(stream, length, [&blob](std::uint64_t n) {
    // The storage may move when it grows, so data() is taken after the resize.
    blob->resize(static_cast<std::size_t>(n));
    return reinterpret_cast<std::uint8_t*>(blob->data());
  });
  return std::make_shared<CExceptionMessage>(std::move(blob), sequence);
}

void CExceptionMessage::Serialize(binary_stream_tt& stream) const {
  // The prefix has four bytes; a plain cast could silently drop the high bits of a larger size and
  // put the reader out of step.
  stream.WriteValue(util::checked_cast<std::uint32_t>(m_exception->size()));
  stream.WriteExact(m_exception->data(), m_exception->size());
}

}  // namespace io::message
