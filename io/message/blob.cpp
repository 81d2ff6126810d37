// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/message/blob.h"

#include <cstdlib>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "io/bad_alloc.h"

namespace io::message {

namespace {

// Runs before memory is requested, so a refused size leaves the blob as it was. A size of exactly
// kMaxSize passes; one more throws. The text must take the limit as %1 and the refused size as %2.
void CheckSize(const char* text, std::uint64_t size) {
  if (size > Blob::kMaxSize) throw exc::runtime_exc_t(text, Blob::kMaxSize, size);
}

constexpr const char* kCreateText = "Failed to create blob. Max blob size: [%1], New blob size: [%2]";

// A negative prefix is taken as its sign-extended 64-bit value without sign,
// so it fails the size test with that huge number.
std::uint64_t PrefixAsSize(std::int32_t length) {
  // A prefix of -1 becomes 18446744073709551615, while a plain 5 stays 5.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(length));
}

}  // namespace

Blob::Blob(std::uint64_t size, bool /*zero_fill*/) {
  CheckSize(kCreateText, size);
  Allocate(size);
}

Blob::Blob(std::uint64_t size, std::uint8_t fill_byte) {
  CheckSize(kCreateText, size);
  Allocate(size);
  // With size 0 the pointer is still null, and memset must not be given a null pointer even for
  // zero bytes.
  if (size != 0) std::memset(m_data, fill_byte, size);
}

Blob::Blob(const void* data, std::uint64_t size) {
  CheckSize(kCreateText, size);
  Allocate(size);
  if (size != 0) std::memcpy(m_data, data, size);
}

Blob::~Blob() { std::free(m_data); }

// For constructors only: it overwrites m_data without freeing it, so the blob must not own a
// buffer yet. Size 0 leaves a null pointer with length and capacity 0.
void Blob::Allocate(std::uint64_t size) {
  if (size == 0) return;
  m_data = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (m_data == nullptr)
    throw exc::CBadAlloc(util::str_format("Unable to allocate memory buffer. Requested size: [%1].", size));
  m_length = size;
  m_capacity = size;
}

void Blob::Resize(std::uint64_t n) {
  CheckSize("Failed to resize buffer. Max blob size: [%1], New blob size: [%2]", n);
  if (n > m_capacity) {
    // The result is held apart until it is checked, because a failed realloc leaves the old block
    // valid and still owned by m_data. On a null m_data realloc acts as malloc, so an empty blob
    // grows the same way.
    auto* grown = static_cast<std::uint8_t*>(std::realloc(m_data, n));
    if (grown == nullptr)
      throw exc::CBadAlloc(util::str_format("Unable to reallocate memory buffer. Requested size: [%1].", n));
    m_data = grown;
    m_capacity = n;
  }
  m_length = n;
}

// Changes capacity only; m_length stays, so the added bytes are not part of the content until
// Resize exposes them.
void Blob::Reserve(std::uint64_t n) {
  CheckSize("Failed to reserve buffer. Max blob size: [%1], Reserve size: [%2]", n);
  if (m_capacity >= n) return;
  auto* grown = static_cast<std::uint8_t*>(std::realloc(m_data, n));
  if (grown == nullptr) throw exc::CBadAlloc(util::str_format("Failed to reserve buffer. New size: [%1].", n));
  m_data = grown;
  m_capacity = n;
}

// The destructor then frees a null pointer, which does nothing. The new owner must release the
// buffer with std::free.
void Blob::Detach() {
  m_data = nullptr;
  m_length = 0;
  m_capacity = 0;
}

void Blob::Serialize(CSerializationStream& stream) const {
  // The cast keeps the value because m_length is at most kMaxSize. A blob of 5 bytes writes 9, an
  // empty one just the 4 prefix bytes.
  const auto length = static_cast<std::int32_t>(m_length);
  stream.Write(&length, sizeof(length));
  if (length > 0) stream.Write(m_data, m_length);
}

void Blob::Deserialize(CSerializationStream& stream) {
  std::int32_t length = 0;
  stream.Read(&length, sizeof(length));
  const std::uint64_t size = PrefixAsSize(length);
  CheckSize("Failed to resize buffer. Max blob size: [%1], New blob size: [%2]", size);
  // Refused before the buffer grows: the length must be in the buffer.
  if (size > stream.GetRemaining()) throw_stream_underflow();
  Resize(size);
  if (size != 0) stream.Read(m_data, size);
}

void Blob::Write(io_dev_t& device) const {
  const auto length = static_cast<std::uint32_t>(m_length);
  write_exact(device, &length, sizeof(length));
  if (length > 0) write_exact(device, m_data, m_length);
}

void Blob::Read(io_dev_t& device) {
  std::int32_t length = 0;
  read_exact(device, &length, sizeof(length));
  const std::uint64_t size = PrefixAsSize(length);
  CheckSize("Failed to resize buffer. Max blob size: [%1], New blob size: [%2]", size);
  if (size == 0) {
    // A zero prefix must still drop the old content of a reused blob; its capacity stays.
    Resize(0);
    return;
  }
  // m_data is read again after each Resize, since realloc may have moved the block.
  read_bounded(device, size, [this](std::uint64_t n) {
    Resize(n);
    return m_data;
  });
}

std::string Blob::ToString() const {
  return util::str_format("(Blob) Length = %1, Capacity = %2", m_length, m_capacity);
}

CSerializationStream::CSerializationStream(std::shared_ptr<Blob> blob) : m_blob(std::move(blob)) {
  if (!m_blob)
    throw exc::runtime_exc_t("CSerializationStream::CSerializationStream(): Incorrect parameter <data: {null}>");
  // This raw pointer goes stale if the blob is reallocated, so the blob must not grow while the
  // stream is in use. The shared pointer only keeps the blob object alive.
  m_cursor = m_blob->GetData();
  // A blob never exceeds Blob::kMaxSize, so its length fits.
  m_size = static_cast<std::int32_t>(m_blob->GetLength());
}

void CSerializationStream::Write(const void* src, std::uint64_t length) {
  if (length == 0) return;
  // Keeps m_position at or below m_size, so GetRemaining cannot wrap and the narrowing cast below
  // fits.
  if (length > GetRemaining())
    throw exc::runtime_exc_t("CSerializationStream::Write(): Failed to write into buffer, not enough space");
  std::memcpy(m_cursor, src, length);
  m_cursor += length;
  m_position += static_cast<std::int32_t>(length);
}

void CSerializationStream::Read(void* dst, std::uint64_t length) {
  if (length == 0) return;
  if (length > GetRemaining()) throw_stream_underflow();
  std::memcpy(dst, m_cursor, length);
  m_cursor += length;
  m_position += static_cast<std::int32_t>(length);
}

// Shared with Blob::Deserialize, so a length prefix that runs past the buffer gives the same error
// as a plain short read.
void throw_stream_underflow() {
  throw exc::runtime_exc_t("CSerializationStream::Read(): Failed to read from buffer, not enough data");
}

}  // namespace io::message
