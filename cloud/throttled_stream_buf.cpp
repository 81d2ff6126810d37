// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/throttled_stream_buf.h"

#include <limits>
#include <stdexcept>

#include "core/exc/exceptions.h"

namespace cpprest {

using buf_t = CThrottledStreamBufBase<unsigned char>;

// Implements the HTTP library's stream buffer on a memory device: reads and writes pass through a
// throttled device that wraps it, while seeks, positions and the size go to the memory device
// directly. The asynchronous calls do their work at once and return finished tasks. Reads end in
// ReadBytes and writes in WriteBytes, which also count the bytes moved. Peeks read and then seek
// back, since one position serves them all. The limit and the counter are atomic because other
// threads may use them during a transfer.
buf_t::CThrottledStreamBufBase(std::shared_ptr<cnt::array_t<char>> buffer, std::ios_base::openmode mode,
                               std::shared_ptr<io::CNetworkTrottlingCtx> throttling)
    : base_t(mode),
      m_memDev(std::make_shared<mem_dev_t>(std::move(buffer))),
      m_throttledDev(std::make_shared<io::CThrottledArchiveIoDev>(m_memDev, throttling)),
      m_throttling(std::move(throttling)),
      m_maxBytes(std::numeric_limits<std::uint64_t>::max()) {
  if ((mode & std::ios_base::in) && (mode & std::ios_base::out))
    throw std::invalid_argument("this combination of modes on raw pointer stream not supported");
}

// The member order matters: the throttled device gets its copy of the context before the next
// member moves it away. Without a limit m_maxBytes is the largest 64-bit value, so WriteBytes
// needs no special case.
buf_t::CThrottledStreamBufBase(std::shared_ptr<io::CNetworkTrottlingCtx> throttling,
                               std::optional<std::uint64_t> maxBytes)
    : base_t(std::ios_base::out),
      m_memDev(std::make_shared<mem_dev_t>()),
      m_throttledDev(std::make_shared<io::CThrottledArchiveIoDev>(m_memDev, throttling)),
      m_throttling(std::move(throttling)),
      m_maxBytes(maxBytes.value_or(std::numeric_limits<std::uint64_t>::max())) {}

buf_t::~CThrottledStreamBufBase() {
  m_throttling.reset();
  m_throttledDev.reset();
  m_memDev.reset();
}

void buf_t::LowerLimit(std::uint64_t maxBytes) {
  std::uint64_t current = m_maxBytes.load();
  // A failed exchange reloads current, so the loop ends once another thread has set an equal or
  // smaller limit: of two calls with 50 and 30 on a limit of 100, 30 remains in either order.
  while (maxBytes < current && !m_maxBytes.compare_exchange_weak(current, maxBytes)) {
  }
}

std::uint64_t buf_t::Length() const { return m_memDev->get_buffer()->size(); }

size_t buf_t::in_avail() const {
  const std::uint64_t length = Length();
  const std::uint64_t chunk = m_throttling ? m_throttling->GetNetworkReadChunk(length) : length;
  return static_cast<size_t>(std::min(length, chunk));
}

pplx::task<void> buf_t::close(std::ios_base::openmode mode) {
  if (mode & std::ios_base::in) _close_read().get();
  if (mode & std::ios_base::out) _close_write().get();
  return pplx::task_from_result();
}

buf_t::pos_type buf_t::getpos(std::ios_base::openmode direction) const {
  if ((direction == std::ios_base::in && can_read()) || (direction == std::ios_base::out && can_write()))
    return static_cast<pos_type>(m_memDev->get_position());
  return Eof();
}

utility::size64_t buf_t::size() const { return Length(); }

buf_t::pos_type buf_t::seekpos(pos_type pos, std::ios_base::openmode direction) {
  if (static_cast<off_type>(pos) < 0) return Eof();
  if (((direction & std::ios_base::in) && can_read()) || ((direction & std::ios_base::out) && can_write())) {
    m_memDev->seek(static_cast<std::uint64_t>(static_cast<off_type>(pos)));
    return pos;
  }
  return Eof();
}

buf_t::pos_type buf_t::seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode direction) {
  off_type target = 0;
  if (way == std::ios_base::beg) {
    target = offset;
  } else if (way == std::ios_base::cur) {
    target = static_cast<off_type>(m_memDev->get_position()) + offset;
  } else if (way == std::ios_base::end) {
    target = static_cast<off_type>(Length()) + offset;
  } else {
    return Eof();
  }
  // seekpos turns down a target before the start: at position 0 an offset of -1 from the current
  // place gives eof, which _ungetc relies on. From the end, length 100 and offset -10 give 90.
  return seekpos(static_cast<pos_type>(target), direction);
}

// False tells the library that direct access to the memory is not offered, so it has to copy
// instead; a pointer handed out here would let bytes bypass the throttled device.
bool buf_t::acquire(unsigned char*& ptr, size_t& count) {
  ptr = nullptr;
  count = 0;
  return false;
}

std::uint64_t buf_t::ReadBytes(void* ptr, std::uint64_t count) {
  const std::uint64_t read = m_throttledDev->Read(ptr, count);
  // The device reports its own failures with an impossible count.
  if (read > count) throw exc::runtime_exc_t("Failed to read data from throttled archive device.");
  m_movedBytes.fetch_add(read, std::memory_order_relaxed);
  return read;
}

buf_t::int_type buf_t::ReadByte() {
  unsigned char byte = 0;
  return ReadBytes(&byte, 1) == 1 ? static_cast<int_type>(byte) : traits::eof();
}

buf_t::int_type buf_t::PeekByte() {
  const std::uint64_t position = m_memDev->get_position();
  const int_type byte = ReadByte();
  m_memDev->seek(position);
  return byte;
}

std::uint64_t buf_t::WriteBytes(const void* ptr, std::uint64_t count) {
  const std::uint64_t maxBytes = m_maxBytes.load();
  const std::uint64_t position = m_memDev->get_position();
  // The first test keeps maxBytes - count from wrapping. With a limit of 100 at position 90, 10
  // bytes pass (90 > 90 is false) and 11 fail (90 > 89); a block that does not fit is refused
  // whole, before any of it is written.
  if (count > maxBytes || position > maxBytes - count)
    throw exc::runtime_exc_t("The response body is larger than its limit of %1 bytes.", maxBytes);
  const std::uint64_t written = m_throttledDev->Write(ptr, count);
  if (written > count) throw exc::runtime_exc_t("Failed to write data into throttled archive device.");
  m_movedBytes.fetch_add(written, std::memory_order_relaxed);
  return written;
}

// Writes fail through their task, not by a throw: the HTTP library writes
// bodies from its own handlers and fails the receive through the task.
pplx::task<buf_t::int_type> buf_t::_putc(unsigned char ch) {
  try {
    return pplx::task_from_result(WriteBytes(&ch, 1) == 1 ? static_cast<int_type>(ch) : traits::eof());
  } catch (...) {
    return pplx::task_from_exception<int_type>(std::current_exception());
  }
}

pplx::task<size_t> buf_t::_putn(const unsigned char* ptr, size_t count) {
  try {
    return pplx::task_from_result(static_cast<size_t>(WriteBytes(ptr, count)));
  } catch (...) {
    return pplx::task_from_exception<size_t>(std::current_exception());
  }
}

pplx::task<buf_t::int_type> buf_t::_bumpc() { return pplx::task_from_result(ReadByte()); }

buf_t::int_type buf_t::_sbumpc() { return ReadByte(); }

pplx::task<buf_t::int_type> buf_t::_getc() { return pplx::task_from_result(PeekByte()); }

buf_t::int_type buf_t::_sgetc() { return PeekByte(); }

pplx::task<buf_t::int_type> buf_t::_nextc() {
  if (m_memDev->get_remaining() == 0) return pplx::task_from_result<int_type>(traits::eof());
  // Consumes the current byte so that the peek sees the one after it: on "ABC" at A the result is
  // B and the position stays on B. On the last byte the peek gives eof.
  ReadByte();
  return pplx::task_from_result(PeekByte());
}

pplx::task<buf_t::int_type> buf_t::_ungetc() {
  if (seekoff(-1, std::ios_base::cur, std::ios_base::in) == Eof())
    return pplx::task_from_result<int_type>(traits::eof());
  // getc only peeks, so the position stays on the byte returned and the next read yields it again.
  return getc();
}

pplx::task<size_t> buf_t::_getn(unsigned char* ptr, size_t count) {
  try {
    return pplx::task_from_result(static_cast<size_t>(ReadBytes(ptr, count)));
  } catch (...) {
    return pplx::task_from_exception<size_t>(std::current_exception());
  }
}

size_t buf_t::_scopy(unsigned char* ptr, size_t count) {
  const std::uint64_t position = m_memDev->get_position();
  const std::uint64_t copied = ReadBytes(ptr, count);
  // Puts the position back, so the copy consumes nothing and the next read delivers the same
  // bytes.
  m_memDev->seek(position);
  return static_cast<size_t>(copied);
}

CThrottledStreamBuf<unsigned char>::CThrottledStreamBuf(std::shared_ptr<io::CNetworkTrottlingCtx> throttling,
                                                        std::optional<std::uint64_t> maxBytes)
    : Concurrency::streams::streambuf<unsigned char>(
          std::shared_ptr<buf_t>(new buf_t(std::move(throttling), maxBytes))) {}

// The array is shared and not copied, so its owner must leave it unchanged while the body is being
// read.
CThrottledStreamBuf<unsigned char>::CThrottledStreamBuf(std::shared_ptr<cnt::array_t<char>> buffer,
                                                        std::shared_ptr<io::CNetworkTrottlingCtx> throttling)
    : Concurrency::streams::streambuf<unsigned char>(
          std::shared_ptr<buf_t>(new buf_t(std::move(buffer), std::ios_base::in, std::move(throttling)))) {}

}  // namespace cpprest
