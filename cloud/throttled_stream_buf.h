// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/astreambuf.h>

#include <atomic>
#include <cstdint>
#include <ios>
#include <memory>
#include <optional>

#include "core/io/array.h"
#include "core/io/mem_stream.h"
#include "io/throttling.h"

// The HTTP library's stream buffer over the program's own memory device:
// every byte in or out passes a throttled device metered against the
// network throttling context. Open for reading (a request body read in
// place from the caller's array) or for writing (a response body growing in
// a new array), never both. One position serves both heads. No lock: the
// HTTP library drives one body from one chain of tasks at a time.
namespace cpprest {

template <typename CharType>
class CThrottledStreamBufBase;

template <>
class CThrottledStreamBufBase<unsigned char>
    : public Concurrency::streams::details::streambuf_state_manager<unsigned char> {
 public:
  using base_t = Concurrency::streams::details::streambuf_state_manager<unsigned char>;
  using traits = base_t::traits;
  using int_type = base_t::int_type;
  using pos_type = base_t::pos_type;
  using off_type = base_t::off_type;
  using mem_dev_t = io::mem_dev_tt<cnt::array_t<char>>;

  // Reading (std::ios_base::in) over the caller's array, or writing
  // (std::ios_base::out) over it; both at once throws std::invalid_argument.
  CThrottledStreamBufBase(std::shared_ptr<cnt::array_t<char>> buffer, std::ios_base::openmode mode,
                          std::shared_ptr<io::CNetworkTrottlingCtx> throttling);
  // Writing into a new, empty array. With maxBytes, a write that would
  // grow the body past it fails naming the limit, so a peer that ignores a
  // range or never ends its answer cannot exhaust memory.
  explicit CThrottledStreamBufBase(std::shared_ptr<io::CNetworkTrottlingCtx> throttling,
                                   std::optional<std::uint64_t> maxBytes = std::nullopt);
  ~CThrottledStreamBufBase() override;

  std::shared_ptr<mem_dev_t> GetMemDev() const { return m_memDev; }
  // Tightens the limit of a writing buffer while the body may still be
  // arriving (an error answer gets a smaller cap than the result it
  // replaces); a limit is never raised.
  void LowerLimit(std::uint64_t maxBytes);
  // The most bytes the body may grow to.
  std::uint64_t MaxBytes() const { return m_maxBytes; }
  // Bytes read out or written in so far, rewinds not undone; any thread
  // (a request's deadline watches it).
  std::uint64_t MovedBytes() const { return m_movedBytes.load(std::memory_order_relaxed); }

  bool can_seek() const override { return is_open(); }
  bool has_size() const override { return is_open(); }
  size_t buffer_size(std::ios_base::openmode direction = std::ios_base::in) const override { return 0; }
  void set_buffer_size(size_t size, std::ios_base::openmode direction = std::ios_base::in) override {}
  // The whole length (not what remains), capped by the throttling read chunk.
  size_t in_avail() const override;
  pplx::task<void> close(std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out) override;
  using base_t::close;
  pos_type getpos(std::ios_base::openmode direction) const override;
  utility::size64_t size() const override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode direction) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode direction) override;
  bool acquire(unsigned char*& ptr, size_t& count) override;
  void release(unsigned char* ptr, size_t count) override {}

 protected:
  pplx::task<int_type> _putc(unsigned char ch) override;
  pplx::task<size_t> _putn(const unsigned char* ptr, size_t count) override;
  pplx::task<int_type> _bumpc() override;
  int_type _sbumpc() override;
  pplx::task<int_type> _getc() override;
  int_type _sgetc() override;
  pplx::task<int_type> _nextc() override;
  pplx::task<int_type> _ungetc() override;
  pplx::task<size_t> _getn(unsigned char* ptr, size_t count) override;
  size_t _scopy(unsigned char* ptr, size_t count) override;
  pplx::task<bool> _sync() override { return pplx::task_from_result(true); }
  unsigned char* _alloc(size_t count) override { return nullptr; }
  void _commit(size_t count) override {}

 private:
  std::uint64_t Length() const;
  std::uint64_t ReadBytes(void* ptr, std::uint64_t count);
  std::uint64_t WriteBytes(const void* ptr, std::uint64_t count);
  int_type ReadByte();
  int_type PeekByte();
  pos_type Eof() const { return static_cast<pos_type>(traits::eof()); }

  std::shared_ptr<mem_dev_t> m_memDev;
  std::shared_ptr<io::CThrottledArchiveIoDev> m_throttledDev;
  std::shared_ptr<io::CNetworkTrottlingCtx> m_throttling;
  // No limit is the largest value; written by LowerLimit from another thread.
  std::atomic<std::uint64_t> m_maxBytes;
  std::atomic<std::uint64_t> m_movedBytes{0};
};

template <typename CharType>
class CThrottledStreamBuf;

// The handle the streams are made from; it adds no behaviour.
template <>
class CThrottledStreamBuf<unsigned char> : public Concurrency::streams::streambuf<unsigned char> {
 public:
  // Writing, into a new array (optionally bounded).
  explicit CThrottledStreamBuf(std::shared_ptr<io::CNetworkTrottlingCtx> throttling,
                               std::optional<std::uint64_t> maxBytes = std::nullopt);
  // Reading, in place, from the caller's array.
  CThrottledStreamBuf(std::shared_ptr<cnt::array_t<char>> buffer, std::shared_ptr<io::CNetworkTrottlingCtx> throttling);
};

}  // namespace cpprest
