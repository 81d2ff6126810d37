#include "io/message/exception_message.h"

#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"
#include "io/binary_stream.h"
#include "io/message/device_read.h"

namespace io::message {

CExceptionMessage::CExceptionMessage(std::shared_ptr<blob_t> exception, std::uint64_t sequence)
    : m_exception(exception ? std::move(exception) : std::make_shared<blob_t>()), m_sequence(sequence) {}

std::shared_ptr<CExceptionMessage> CExceptionMessage::Read(binary_stream_tt& stream, std::uint64_t sequence) {
  const auto length = stream.ReadValue<std::uint32_t>();
  if (length > kMaxBlobLength)
    throw exc::runtime_exc_t("Exception message length (%1) exceeds the maximum (%2).", length, kMaxBlobLength);
  auto blob = std::make_shared<blob_t>();
  detail::read_growing(stream, length, [&blob](std::uint64_t n) {
    blob->resize(static_cast<std::size_t>(n));
    return reinterpret_cast<std::uint8_t*>(blob->data());
  });
  return std::make_shared<CExceptionMessage>(std::move(blob), sequence);
}

void CExceptionMessage::Serialize(binary_stream_tt& stream) const {
  stream.WriteValue(util::checked_cast<std::uint32_t>(m_exception->size()));
  stream.WriteExact(m_exception->data(), m_exception->size());
}

}  // namespace io::message
