// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/buf_reader.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/util/core_options.h"

namespace {

// Reads numbers, blocks and texts one after another from a shared byte buffer, and receives
// further buffers from a channel. Reads from the buffer go through Take, which checks the bytes
// left and advances m_position; for blocks and texts TakeCounted first reads a 32-bit length and
// holds it against m_maxDataSize. Received buffers do not touch the position: ReadAttachedBuffers
// appends them to m_attached, and ReadBufferPtr hands them out in that order.
std::uint32_t configured_max_data_size() { return util::get_core_options()->GetBufReaderMaxDataSize(); }

// Copies instead of casting, because a value may start at any offset, for example right after a
// one-byte bool, and need not be aligned for T. The bytes are taken in the machine's own order.
template <class T>
T load(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

// Reads throw until SetBuffer supplies a buffer; attached buffers can be received without one.
CBufReader::CBufReader() : m_maxDataSize(configured_max_data_size()) {}

CBufReader::CBufReader(std::shared_ptr<buffer_t> buffer)
    : m_maxDataSize(configured_max_data_size()), m_buffer(std::move(buffer)) {}

CBufReader::CBufReader(std::shared_ptr<cnt::IBufAllocator> allocator)
    : m_maxDataSize(configured_max_data_size()), m_allocator(std::move(allocator)) {}

// Reading restarts at offset 0, while the attached buffers and the place among them are kept.
// Pointers into the previous buffer last only as long as someone else holds it.
void CBufReader::SetBuffer(std::shared_ptr<buffer_t> buffer) {
  m_buffer = std::move(buffer);
  m_position = 0;
}

const char* CBufReader::Take(std::uint64_t size) {
  if (!m_buffer) throw exc::runtime_exc_t("CBufReader buffer not initialized.");
  const std::uint64_t total = m_buffer->size();
  // The array is shared; another holder may have shortened it below the position.
  const std::uint64_t left = m_position < total ? total - m_position : 0;
  // Compares with what is left instead of adding size to the position, a sum that could wrap for a
  // huge size. With 10 bytes and position 8, a 4-byte read finds 2 left and throws, and the
  // position stays 8.
  if (left < size)
    throw exc::runtime_exc_t("Out of the buffer, buffer size '%1', struct size '%2', buffer pointer '%3'.", total, size,
                             m_position);
  const char* bytes = m_buffer->data() + m_position;
  m_position += size;
  return bytes;
}

std::span<const char> CBufReader::TakeCounted(const char* invalidLengthFormat) {
  const auto length = load<std::uint32_t>(Take(sizeof(std::uint32_t)));
  // A length equal to the maximum is accepted. Passing this test is not enough: a length of 10
  // with 6 bytes left is refused by the second Take, with the position already 4 further on.
  if (length > m_maxDataSize) throw exc::runtime_exc_t(invalidLengthFormat, length);
  return {Take(length), length};
}

std::int32_t CBufReader::ReadInt32() {
  try {
    return load<std::int32_t>(Take(sizeof(std::int32_t)));
  } catch (const std::exception& e) {
    // This call must not return, since no value follows it; the other read methods rely on the
    // same.
    exc::rethrow_with_trace("Failed to extract integer value from buffer.", e);
  }
}

std::uint32_t CBufReader::ReadUInt32() {
  try {
    return load<std::uint32_t>(Take(sizeof(std::uint32_t)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to extract unsigned integer value from buffer.", e);
  }
}

std::int64_t CBufReader::ReadInt64() {
  try {
    return load<std::int64_t>(Take(sizeof(std::int64_t)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to extract integer value from buffer.", e);
  }
}

bool CBufReader::ReadBool() {
  try {
    return *Take(1) != 0;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to extract boolean value from buffer.", e);
  }
}

std::uint32_t CBufReader::ReadBinary(void* destination, std::uint64_t capacity) {
  try {
    const auto block = TakeCounted("Invalid length of the binary data '%1'.");
    // The block has been taken by now, so after this refusal the next read starts behind it.
    if (block.size() > capacity)
      throw exc::runtime_exc_t("Binary data of length '%1' does not fit the destination of '%2' bytes.",
                               std::uint64_t(block.size()), capacity);
    // For an empty block the destination is not touched.
    if (!block.empty()) std::memcpy(destination, block.data(), block.size());
    return static_cast<std::uint32_t>(block.size());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to extract binary content from buffer.", e);
  }
}

void CBufReader::ReadBinary(std::vector<char>& block) {
  try {
    const auto bytes = TakeCounted("Invalid length of the binary data '%1'.");
    block.assign(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to extract binary content from buffer.", e);
  }
}

std::span<const char> CBufReader::ReadBinaryPtr() {
  try {
    return TakeCounted("Invalid length of the binary data '%1'.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to extract binary content from buffer.", e);
  }
}

std::string CBufReader::ReadMbString() {
  try {
    const auto bytes = TakeCounted("Invalid length of the string '%1'.");
    // An empty text skips the search. A length of 5 with the bytes a, b, 0, c, 0 gives "ab", and
    // the position moves by 4 + 5 = 9.
    const void* zero = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
    const std::size_t length = zero ? static_cast<const char*>(zero) - bytes.data() : bytes.size();
    return std::string(bytes.data(), length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to extract multi-byte string from buffer .", e);
  }
}

// The address follows from the position alone, so it may be unaligned for the layout read there.
// Errors of Take reach the caller without an added text.
const char* CBufReader::GetStructPtr(std::uint64_t size) { return Take(size); }

std::shared_ptr<CBufReader::buffer_t> CBufReader::ReadBufferPtr() {
  if (m_nextAttached >= m_attached.size()) throw exc::runtime_exc_t("ReadBufferPtr: index out of range");
  // The list keeps its own reference, so GetAttachedCount still counts buffers already handed out.
  return m_attached[m_nextAttached++];
}

std::shared_ptr<CBufReader::buffer_t> CBufReader::AllocateBuffer(std::uint64_t length) {
  if (m_allocator) return m_allocator->Allocate(length);
  return std::make_shared<buffer_t>(length);
}

void CBufReader::ReadAttachedBuffers(cnt::IBufRecvChannel& channel, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    // One Receive has to bring the whole amount; a shorter result is thrown, not continued. If the
    // third buffer fails, the first two stay attached.
    const std::uint64_t got = channel.Receive(&length, sizeof(length), kLengthWaitLimit);
    if (got != sizeof(length)) io::throw_short_read(got, sizeof(length));
    // The length comes from the peer: refuse it before it sizes an allocation.
    if (length > m_maxDataSize) throw exc::runtime_exc_t("Invalid length of the binary data '%1'.", length);
    auto buffer = AllocateBuffer(length);
    // An allocator may return a larger array than asked for. Null or a shorter one is refused,
    // because Receive is about to write `length` bytes into it.
    if (!buffer || buffer->size() < length)
      throw exc::runtime_exc_t("Attached buffer of %1 bytes could not be allocated.", length);
    // A zero length means no second Receive, but its array is still attached, so count and order
    // stay as sent.
    const std::uint64_t received = length == 0 ? 0 : channel.Receive(buffer->data(), length, kDataWaitLimit);
    if (received != length) io::throw_short_read(received, length);
    m_attached.push_back(std::move(buffer));
  }
}
