// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/async_request_header.h"

#include <stdexcept>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/util/crc.h"

namespace stglib::pod::protocol {

// Builds, writes and reads the record that precedes an answer, guarded by a checksum over id, size
// and success flag. The constructor stores the checksum once and writing sends that stored value,
// so a covered field changed afterwards makes the reader refuse the record. Reading fills a
// default-built header field by field, then recomputes the checksum from it.
SAsyncRequestHeader::SAsyncRequestHeader(std::uint64_t requestId, std::uint32_t size,
                                         std::shared_ptr<std::exception> error)
    : requestId(requestId), size(size), error(std::move(error)) {
  crc = CalcCrc();
}

std::uint32_t SAsyncRequestHeader::CalcCrc() const {
  // The flag is derived from the presence of an error, not its text, and the values are chained in
  // wire order: 8 + 4 + 1 = 13 bytes.
  const std::uint8_t success = error ? 0 : 1;
  std::uint32_t value = util::crc32_update(0, &requestId, sizeof(requestId));
  value = util::crc32_update(value, &size, sizeof(size));
  return util::crc32_update(value, &success, sizeof(success));
}

void SAsyncRequestHeader::Serialize(io::binary_stream_tt& stream) const {
  stream.WriteValue(requestId);
  stream.WriteValue(size);
  stream.WriteValue(static_cast<std::uint8_t>(error ? 0 : 1));
  if (error) stream.WriteString(std::string(error->what() ? error->what() : ""));
  stream.WriteValue(crc);
}

std::shared_ptr<SAsyncRequestHeader> SAsyncRequestHeader::Deserialize(io::binary_stream_tt& stream) {
  auto header = std::make_shared<SAsyncRequestHeader>();
  stream.ReadValue(header->requestId);
  stream.ReadValue(header->size);
  if (stream.ReadValue<std::uint8_t>() == 0) {
    const auto length = stream.ReadValue<std::uint32_t>();
    if (length > kMaxErrorTextLength)
      throw exc::runtime_exc_t("Async request header error text length [%1] exceeds the maximum [%2].", length,
                               kMaxErrorTextLength);
    std::string text;
    io::read_bounded(stream, length, text, &io::throw_short_string_read);
    // Set even for an empty text, because CalcCrc below hashes flag 0 only when an error is
    // present.
    header->error = std::make_shared<std::runtime_error>(text);
  }
  stream.ReadValue(header->crc);
  if (header->crc != header->CalcCrc())
    throw exc::runtime_exc_t("Failed to deserialize async request header: CRC error");
  return header;
}

}  // namespace stglib::pod::protocol
