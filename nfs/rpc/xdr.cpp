// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/xdr.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/options/options.h"

namespace nfs {
namespace xdr_coding {

// The system's code for an unspecified failure, which the reader's format
// errors carry.
constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);

// The option is a setting of this machine, not a peer's word, but a negative
// or absurd value must not size an allocation: an initial buffer larger
// than this buys nothing.
constexpr std::int64_t kLargestInitialSize = 1 << 20;

std::size_t InitialSize() {
  const std::int64_t option = CAgentOptions::Instance().GetXDRBufInitialSize();
  return static_cast<std::size_t>(std::clamp<std::int64_t>(option, 0, kLargestInitialSize));
}

std::size_t Padding(std::size_t n) { return n % 4 == 0 ? 0 : 4 - n % 4; }

void PutBigEndian(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetBigEndian(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) << 24 | static_cast<std::uint32_t>(in[1]) << 16 |
         static_cast<std::uint32_t>(in[2]) << 8 | static_cast<std::uint32_t>(in[3]);
}

void CheckMultipleOfFour(std::size_t n) {
  if (n % 4 != 0)
    throw exc::runtime_exc_t("Failed to serialize binary value because it is length is not quantity of 4 (%1).", n);
}

}  // namespace xdr_coding

namespace {

std::atomic<std::uint32_t> g_directXid{1};

}  // namespace


CXDRData::CXDRData() : CXDRData(xdr_coding::InitialSize()) {}

CXDRData::CXDRData(std::size_t initialSize)
    : m_buffer(std::make_shared<std::vector<std::uint8_t>>(initialSize, std::uint8_t{0})) {}

std::uint8_t* CXDRData::Writable(std::uint64_t size) {
  // A holder of the old buffer (a session sending it) keeps its bytes: the
  // write goes into a copy, of exactly the length needed when it grows.
  if (size > m_buffer->size() || m_buffer.use_count() > 1) {
    auto copy = std::make_shared<std::vector<std::uint8_t>>(std::max<std::uint64_t>(size, m_buffer->size()),
                                                            std::uint8_t{0});
    std::copy(m_buffer->begin(), m_buffer->end(), copy->begin());
    m_buffer = std::move(copy);
  }
  return m_buffer->data();
}

void CXDRData::WriteRaw(const void* bytes, std::size_t n) {
  const std::size_t pad = xdr_coding::Padding(n);
  std::uint8_t* data = Writable(m_position + n + pad);
  if (n != 0) std::memcpy(data + m_position, bytes, n);
  std::memset(data + m_position + n, 0, pad);
  m_position += n + pad;
}

void CXDRData::WriteUInt(std::uint32_t value) {
  std::uint8_t unit[4];
  xdr_coding::PutBigEndian(unit, value);
  WriteRaw(unit, sizeof(unit));
}

void CXDRData::WriteUInt64(std::uint64_t value) {
  WriteUInt(static_cast<std::uint32_t>(value >> 32));
  WriteUInt(static_cast<std::uint32_t>(value));
}

void CXDRData::WriteBool(bool flag) { WriteUInt(flag ? 1 : 0); }

void CXDRData::WriteFixedData(const void* bytes, std::size_t n) {
  xdr_coding::CheckMultipleOfFour(n);
  WriteRaw(bytes, n);
}

void CXDRData::RewriteUInt(std::uint64_t at, std::uint32_t value) {
  if (at > std::numeric_limits<std::uint64_t>::max() - 4 || at + 4 >= m_position)
    throw exc::runtime_exc_t("Failed to rewrite value. Current position %1, Rewrite position %2", m_position, at);
  xdr_coding::PutBigEndian(Writable(m_position) + at, value);
}

std::uint32_t CXDRData::ReadUIntAt(std::uint64_t at) const {
  if (at > std::numeric_limits<std::uint64_t>::max() - 4 || at + 4 >= m_position)
    throw exc::runtime_exc_t("Failed to read value. Current position %1, Read position %2", m_position, at);
  return xdr_coding::GetBigEndian(m_buffer->data() + at);
}

void CXDRRecordBuffer::Append(const void* bytes, std::size_t n) {
  if (n == 0) return;
  if (n > m_capacity - m_size) {
    if (n > std::numeric_limits<std::size_t>::max() / 2 - m_size) throw std::bad_alloc();
    const std::size_t capacity = std::max(m_size + n, m_capacity + m_capacity / 2);
    auto block = std::make_unique<std::uint8_t[]>(capacity);
    std::memcpy(block.get(), GetData(), m_size);
    m_heap = std::move(block);
    m_capacity = capacity;
  }
  std::uint8_t* data = m_heap ? m_heap.get() : m_inline.data();
  std::memcpy(data + m_size, bytes, n);
  m_size += n;
}

void CXDRRecordBuffer::PutUInt(std::uint32_t value) {
  std::uint8_t unit[4];
  xdr_coding::PutBigEndian(unit, value);
  Append(unit, sizeof(unit));
}

void CXDRRecordBuffer::PutString(const void* bytes, std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max())
    throw exc::runtime_exc_t("Failed to serialize a string of %1 bytes: its length does not fit in 32 bits.", n);
  static const std::uint8_t zeros[4] = {};
  PutUInt(static_cast<std::uint32_t>(n));
  Append(bytes, n);
  Append(zeros, xdr_coding::Padding(n));
}

std::uint32_t CXDRRecordBuffer::PutNfs3CallHeader(std::uint32_t procedure, const std::string& machineName) {
  constexpr std::uint32_t kCall = 0;
  constexpr std::uint32_t kRpcVersion = 2;
  constexpr std::uint32_t kNfsProgram = 100003;
  constexpr std::uint32_t kNfsVersion = 3;
  constexpr std::uint32_t kAuthSys = 1;
  constexpr std::uint32_t kAuthNone = 0;

  // The credential body goes first into a record of its own, whose mark
  // then holds the body's length.
  CXDRRecordBuffer body;
  body.PutUInt(0);
  body.PutUInt(0);  // stamp
  const std::string name(machineName.c_str());
  body.PutString(name.data(), name.size());
  body.PutUInt(0);  // uid
  body.PutUInt(0);  // gid
  body.PutUInt(0);  // no further group ids
  std::vector<std::uint8_t> credential;
  body.Finish(credential, false);
  xdr_coding::CheckMultipleOfFour(credential.size());

  const std::uint32_t xid = NextDirectSessionXid();
  for (const std::uint32_t unit : {xid, kCall, kRpcVersion, kNfsProgram, kNfsVersion, procedure, kAuthSys})
    PutUInt(unit);
  Append(credential.data(), credential.size());
  PutUInt(kAuthNone);
  PutUInt(0);
  return xid;
}

void CXDRRecordBuffer::Finish(std::vector<std::uint8_t>& out, bool lastFragment) const {
  if (m_size < 4 || m_size % 4 != 0 || m_size - 4 > 0x7FFFFFFFu)
    throw exc::runtime_exc_t("Invalid length of the XDR stream: \"%1\".", m_size);
  out.assign(GetData(), GetData() + m_size);
  xdr_coding::PutBigEndian(out.data(), static_cast<std::uint32_t>(m_size - 4) | (lastFragment ? 0x80000000u : 0u));
}

std::uint32_t NextDirectSessionXid() { return g_directXid.fetch_add(1) + 1; }

}  // namespace nfs

namespace {

[[noreturn]] void ThrowXdrFormatError(const char* text) { throw exc::runtime_exc_t(text, nfs::xdr_coding::kEFail); }

}  // namespace

std::uint32_t CXDRReader::UInt() {
  if (GetRemaining() < 4) ThrowXdrFormatError("Wrong SUNRPC format in UInt()");
  const std::uint32_t value = nfs::xdr_coding::GetBigEndian(m_data.data() + m_position);
  m_position += 4;
  return value;
}

std::uint64_t CXDRReader::UInt64() {
  if (GetRemaining() < 8) ThrowXdrFormatError("Wrong SUNRPC format in UInt64()");
  const std::uint64_t high = UInt();
  return high << 32 | UInt();
}

void CXDRReader::VarLenData(std::vector<std::uint8_t>& out) {
  const std::uint64_t length = UInt();
  if (length == 0) return;
  // In 64 bits: a length close to 2^32 must not wrap when padded.
  const std::uint64_t padded = (length + 3) / 4 * 4;
  if (GetRemaining() < padded) ThrowXdrFormatError("Wrong SUNRPC format in VarLenData()");
  const auto first = m_data.begin() + static_cast<std::ptrdiff_t>(m_position);
  out.assign(first, first + static_cast<std::ptrdiff_t>(length));
  m_position += padded;
}

void CXDRReader::FixedLenData(std::array<std::uint8_t, 8>& out) {
  if (GetRemaining() < out.size())
    throw exc::runtime_exc_t(
        "The size of the requested fixed length binary data (%1) exceeds the length of unprocessed SUN RPC frame (%2).",
        out.size(), GetRemaining());
  std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_position), out.size(), out.begin());
  m_position += out.size();
}
