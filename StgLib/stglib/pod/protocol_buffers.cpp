// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/protocol_buffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/exc/exceptions.h"
#include "logging/channels.h"

namespace stglib::pod::protocol {

namespace {

// The size a (re)allocation for `length` bytes takes; a length whose slack would not fit is
// refused as memory that cannot be had.
std::uint64_t reservation_for(std::uint64_t length) {
  // Subtracting the slack from the limit keeps the test itself from wrapping. With a 64-bit
  // size_t, a length of 2^64 - 1 plus 0x4000 would wrap to 0x3FFF and yield a block far shorter
  // than its stated length. Zero can stand for refusal because an accepted length gives at least
  // kSlack.
  if (length > std::numeric_limits<std::size_t>::max() - CFastBuffer::kSlack) return 0;
  return length + CFastBuffer::kSlack;
}

}  // namespace

CFastBuffer::CFastBuffer(std::uint64_t length) {
  const std::uint64_t reservation = reservation_for(length);
  // Even length 0 takes 0x4000 bytes, so a constructed buffer has a non-null block. When this
  // throws, the destructor does not run, and there is no block to free.
  m_memory = reservation ? static_cast<char*>(std::malloc(static_cast<std::size_t>(reservation))) : nullptr;
  if (!m_memory) throw exc::runtime_exc_t("Unable to allocate memory buffer. Requested size: [%1].", length);
  m_reservation = reservation;
  m_length = length;
}

CFastBuffer::~CFastBuffer() { std::free(m_memory); }

void CFastBuffer::Resize(std::uint64_t n) {
  // Compared with the reservation, not the length: a buffer created with length 0 reserves 16384
  // bytes, so Resize(16384) only sets the length, while Resize(16385) reallocates to 32769.
  if (n > m_reservation) {
    const std::uint64_t reservation = reservation_for(n);
    // The result goes into a separate pointer because a failed realloc leaves the old block
    // allocated, and m_memory must still own it. After a success, pointers taken earlier from
    // GetData are invalid.
    char* moved =
        reservation ? static_cast<char*>(std::realloc(m_memory, static_cast<std::size_t>(reservation))) : nullptr;
    if (!moved) throw exc::runtime_exc_t("Failed to resize buffer. New size: [%1].", n);
    m_memory = moved;
    m_reservation = reservation;
  }
  m_length = n;
}

CFastBufferIoDev::CFastBufferIoDev() : m_buffer(std::make_shared<CFastBuffer>(0)) {}

// No buffer reads as an empty one.
CFastBufferIoDev::CFastBufferIoDev(fast_buffer_ptr_t buffer)
    : m_buffer(buffer ? std::move(buffer) : std::make_shared<CFastBuffer>(0)) {}

std::uint64_t CFastBufferIoDev::Read(void* buffer, std::uint64_t size) {
  // Comparing with what remains avoids adding position and size, a sum that could wrap. A refused
  // read leaves the position where it was.
  if (size > GetRemaining()) throw exc::runtime_exc_t("Attempted to read beyond buffer boundary.");
  if (size != 0) std::memcpy(buffer, m_buffer->GetData() + m_position, static_cast<std::size_t>(size));
  m_position += size;
  return size;
}

std::uint64_t CFastBufferIoDev::Write(const void* buffer, std::uint64_t size) {
  // A wrapped end would look small, skip the Resize below and let the copy run past the block.
  if (size > std::numeric_limits<std::uint64_t>::max() - m_position)
    throw exc::runtime_exc_t("Failed to resize buffer. New size: [%1].", m_position);
  const std::uint64_t end = m_position + size;
  // Resize comes before GetData because it may move the block; if it throws, the position has not
  // moved. Writing 20 bytes at position 10 of a 100-byte buffer keeps the length at 100 and ends
  // at position 30.
  if (end > m_buffer->GetSize()) m_buffer->Resize(end);
  if (size != 0) std::memcpy(m_buffer->GetData() + m_position, buffer, static_cast<std::size_t>(size));
  m_position = end;
  return size;
}

std::uint64_t CFastBufferIoDev::GetRemaining() const {
  // The buffer is shared, so another holder may shorten it below the position. With length 10 and
  // position 30 this gives 10 - 10 = 0, where a plain subtraction would wrap to a huge count.
  return m_buffer->GetSize() - std::min(m_position, m_buffer->GetSize());
}

CFastBufferStream::CFastBufferStream() : io::binary_stream_tt(std::make_shared<CFastBufferIoDev>()) {}

CFastBufferStream::CFastBufferStream(const fast_buffer_ptr_t& buffer)
    : io::binary_stream_tt(std::make_shared<CFastBufferIoDev>(buffer)) {}

const CFastBufferIoDev& CFastBufferStream::Device() const {
  const auto* device = dynamic_cast<const CFastBufferIoDev*>(get_stream_device().get());
  if (!device) throw exc::runtime_exc_t("Failed to cast binary stream device to memory RW device object.");
  return *device;
}

fast_buffer_ptr_t CFastBufferStream::GetBuffer() const { return Device().GetBuffer(); }

std::uint64_t CFastBufferStream::GetRemaining() const { return Device().GetRemaining(); }

COptimizedBufferIoDev::COptimizedBufferIoDev(std::shared_ptr<io::io_dev_t> target)
    : m_target(std::move(target)), m_pending(std::make_shared<CFastBufferIoDev>()) {}

COptimizedBufferIoDev::~COptimizedBufferIoDev() {
  try {
    const auto& pending = m_pending->GetBuffer();
    if (pending->GetSize() != 0) m_target->Write(pending->GetData(), pending->GetSize());
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("Failed to flush fast buffer data.", e);
  }
}

std::uint64_t COptimizedBufferIoDev::Read(void* buffer, std::uint64_t size) {
  // Gathered bytes must leave before the read, or the peer could be waiting for a request that
  // still sits in memory while this side waits for its answer.
  Flush();
  return m_target->Read(buffer, size);
}

std::uint64_t COptimizedBufferIoDev::Write(const void* buffer, std::uint64_t size) {
  // Writes of 100, 1535 and 1536 bytes hand the target 1635 gathered bytes first and then the 1536
  // directly.
  if (size < kDirectWriteSize) return m_pending->Write(buffer, size);
  Flush();
  return m_target->Write(buffer, size);
}

void COptimizedBufferIoDev::Flush() {
  // Taken out first: bytes that failed to go must not go again from the destructor.
  const auto pending = std::exchange(m_pending, std::make_shared<CFastBufferIoDev>())->GetBuffer();
  // The local pointer is a copy, so the bytes outlive the device that was swapped out. With
  // nothing pending the target is not touched.
  if (pending->GetSize() != 0) io::write_exact(*m_target, pending->GetData(), pending->GetSize());
}

COptimizedBufferedStream::COptimizedBufferedStream(std::shared_ptr<io::io_dev_t> target)
    : io::binary_stream_tt(std::make_shared<COptimizedBufferIoDev>(std::move(target))) {}

void COptimizedBufferedStream::Flush() {
  auto* device = dynamic_cast<COptimizedBufferIoDev*>(get_stream_device().get());
  if (!device) throw exc::runtime_exc_t("Failed to cast binary stream device to buffered device object.");
  device->Flush();
}

}  // namespace stglib::pod::protocol
