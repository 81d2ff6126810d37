// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The byte-level coding of ONC RPC (XDR): big-endian 32-bit units, 64-bit
// values as two units, opaque data and strings padded with zero bytes to a
// multiple of four. The writer builds every call, the reader takes apart
// every reply, the record buffer builds a whole record-marked call in one
// value. None of them locks: each is used by one thread at a time.
namespace nfs {

// The writer behind every RPC call. The encoded message is the first
// GetSize() bytes of the buffer; the bytes after them mean nothing. The
// buffer is shared with whoever asks for it (a session that sends it): a
// write never changes a buffer another holder still has, it writes into a
// copy.
class CXDRData {
 public:
  // A zero-filled buffer of the option XDRBufInitialSize (128 bytes by
  // default), so that typical calls never grow it.
  CXDRData();
  explicit CXDRData(std::size_t initialSize);
  CXDRData(const CXDRData&) = delete;
  CXDRData& operator=(const CXDRData&) = delete;

  // The n bytes, then zero bytes up to the next multiple of four.
  void WriteRaw(const void* bytes, std::size_t n);
  // One unit in network order; signed values as their two's-complement bits.
  void WriteUInt(std::uint32_t value);
  // The high unit, then the low one.
  void WriteUInt64(std::uint64_t value);
  void WriteBool(bool flag);
  // Opaque data of a fixed length (a verifier), without a length unit. A
  // length that is not a multiple of four throws "Failed to serialize binary
  // value because it is length is not quantity of 4 (%1)." and writes nothing.
  void WriteFixedData(const void* bytes, std::size_t n);
  // Overwrites the unit at byte offset `at`, the position unchanged. Only a
  // unit followed by at least one written byte (at + 4 < GetSize()) may be
  // rewritten; otherwise "Failed to rewrite value. Current position %1,
  // Rewrite position %2".
  void RewriteUInt(std::uint64_t at, std::uint32_t value);
  // The unit at `at` in host order, under RewriteUInt's rule; otherwise
  // "Failed to read value. Current position %1, Read position %2".
  std::uint32_t ReadUIntAt(std::uint64_t at) const;

  // The position: the length of the encoded message.
  std::uint64_t GetSize() const { return m_position; }
  const std::uint8_t* GetData() const { return m_buffer->data(); }
  // The buffer itself; its size is the high-water mark of the writes.
  std::shared_ptr<const std::vector<std::uint8_t>> GetBuffer() const { return m_buffer; }

 private:
  // A buffer of at least `size` bytes that no other holder shares.
  std::uint8_t* Writable(std::uint64_t size);

  std::shared_ptr<std::vector<std::uint8_t>> m_buffer;
  std::uint64_t m_position = 0;
};

// The builder of a whole record-marked call, for a session that writes its
// calls straight to a socket. Up to 16 bytes live inside the object; beyond,
// the content moves to a heap block that grows by half its capacity.
class CXDRRecordBuffer {
 public:
  CXDRRecordBuffer() = default;
  CXDRRecordBuffer(const CXDRRecordBuffer&) = delete;
  CXDRRecordBuffer& operator=(const CXDRRecordBuffer&) = delete;

  // Raw bytes, no padding.
  void Append(const void* bytes, std::size_t n);
  void PutUInt(std::uint32_t value);
  // The length unit, the bytes, zero bytes up to the next multiple of four.
  void PutString(const void* bytes, std::size_t n);
  // A whole NFSv3 call header with an AUTH_SYS credential (stamp 0, the
  // machine name, uid 0, gid 0, no further groups) and an AUTH_NONE
  // verifier; returns its XID, the next value of the direct-session counter.
  std::uint32_t PutNfs3CallHeader(std::uint32_t procedure, const std::string& machineName);
  // The content into `out` with its first unit replaced by the record mark:
  // the content length minus 4, bit 31 set when `lastFragment`. Content that
  // is shorter than 4 bytes or not a multiple of four throws "Invalid length
  // of the XDR stream: "%1"."; callers start each record with a 4-byte
  // placeholder.
  void Finish(std::vector<std::uint8_t>& out, bool lastFragment) const;

  std::size_t GetSize() const { return m_size; }
  const std::uint8_t* GetData() const { return m_heap ? m_heap.get() : m_inline.data(); }

 private:
  static constexpr std::size_t kInline = 16;

  std::array<std::uint8_t, kInline> m_inline{};
  std::unique_ptr<std::uint8_t[]> m_heap;
  std::size_t m_capacity = kInline;
  std::size_t m_size = 0;
};

// The process-wide XID counter of the direct NFS session: starts at 1 and
// hands out the incremented value, so the first call carries 2. Apart from
// the counters of the RPC sessions.
std::uint32_t NextDirectSessionXid();

}  // namespace nfs

// The reader of one received record fragment (without its record mark). It
// never refills: a reply is one fragment. Every count it reads is checked
// against the bytes that remain before anything is allocated or copied.
class CXDRReader {
 public:
  CXDRReader() = default;
  explicit CXDRReader(std::vector<std::uint8_t> data) : m_data(std::move(data)) {}

  // The next unit in host order. Fewer than 4 bytes left: "Wrong SUNRPC
  // format in UInt()", nothing consumed.
  std::uint32_t UInt();
  // The high unit, then the low; "Wrong SUNRPC format in UInt64()".
  std::uint64_t UInt64();
  // Counted opaque data: a length unit, the bytes, the padding. Length 0
  // leaves `out` as it is. A length beyond what remains throws "Wrong SUNRPC
  // format in VarLenData()" with the length unit consumed.
  void VarLenData(std::vector<std::uint8_t>& out);
  // The next 8 bytes as they are (cookies and write verifiers). Fewer left:
  // "The size of the requested fixed length binary data (%1) exceeds the
  // length of unprocessed SUN RPC frame (%2).".
  void FixedLenData(std::array<std::uint8_t, 8>& out);

  std::uint64_t GetPosition() const { return m_position; }
  std::uint64_t GetRemaining() const { return m_data.size() - m_position; }
  const std::vector<std::uint8_t>& GetData() const { return m_data; }

 private:
  std::vector<std::uint8_t> m_data;
  std::uint64_t m_position = 0;
};
