// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/array.h"
#include "io/message/message.h"

namespace io::message {

// A message of class 1: one serialised exception (an exception blob), so a
// failure on one side can be raised again on the other. Immutable.
// Body: u32 length n, then the n blob bytes.
class CExceptionMessage : public IMessage {
 public:
  using blob_t = cnt::array_t<char>;
  // Largest exception blob accepted from a peer; an exception is a few text
  // lines and attributes.
  static constexpr std::uint32_t kMaxBlobLength = 16 * 1024 * 1024;

  CExceptionMessage(std::shared_ptr<blob_t> exception, std::uint64_t sequence);

  // The exception serialised with the common exception serialisers.
  static std::shared_ptr<CExceptionMessage> Create(const std::exception& e, std::uint64_t sequence);
  // As Create for a standard runtime error with the text.
  static std::shared_ptr<CExceptionMessage> CreateFromText(const std::string& text, std::uint64_t sequence);
  static std::shared_ptr<CExceptionMessage> Read(binary_stream_tt& stream, std::uint64_t sequence);

  const std::shared_ptr<blob_t>& GetBlob() const { return m_exception; }
  std::shared_ptr<exc::exc_base_t> GetException() const;
  // Throws the carried exception as its own type, or the blob's own error,
  // with a trace line naming the message.
  [[noreturn]] void Rethrow() const;

  std::uint32_t GetClass() const override { return kClassException; }
  SMessageHeader GetHeader() const override { return {kClassException, m_sequence}; }
  void Serialize(binary_stream_tt& stream) const override;

 private:
  std::shared_ptr<blob_t> m_exception;
  std::uint64_t m_sequence;
};

}  // namespace io::message
