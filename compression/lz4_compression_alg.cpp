// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/lz4_compression_alg.h"
#include "compression/lz4_self_test.h"

#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "compression/perf_events.h"
#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"
#include "core/util/crc32c_fast.h"
#include "core/util/format.h"
#include "io/block/compression_spec.h"
#include "logging/perf_log.h"

namespace alglib::compress {

namespace {

using header_t = SLz4BlockHeader;

// Packs data into single LZ4 blocks behind a 12-byte header and unpacks them, for shared buffers
// with a transform history, for content buffers and for raw memory. Compression runs through
// write_block, which stores the checksum of the source ahead of the payload. Decompression checks
// the header's tag and length, decodes, requires exactly the promised number of bytes and compares
// the checksum last, over the decoded bytes. The library counts in signed int, so sizes are
// checked or clamped before they are narrowed. Here only Compress and Decompress touch the
// history, and only Compress calls Lz4SelfTest.
std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Shifting makes the stored order independent of the host: 0xF800000F becomes the bytes 0F 00 00
// F8.
void store_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Leading zeros are dropped, so 0x0000ABCD gives "abcd"; eight digits and the terminator fit the
// array.
std::string hex_unpadded(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

// The buffer and raw forms bracket their checksum work in the performance
// log; the content forms do not.
std::uint32_t checksum(const std::uint8_t* data, std::uint64_t size, bool logged) {
  // Asked once, so that the enter and exit events stay paired if logging is switched during the
  // checksum.
  const bool perfLog = logged && perf::IsPerfLogEnabled();
  if (perfLog) perf::LogPerfEvent(kEvtLz4CrcEnter);
  const std::uint32_t crc = util::crc32c_update_fast(0, data, size);
  if (perfLog) perf::LogPerfEvent(kEvtLz4CrcExit);
  return crc;
}

// The input length as the library counts it: 32 bits, then signed.
int input_length(std::uint64_t size) {
  return util::checked_cast<std::int32_t>(util::checked_cast<std::uint32_t>(size));
}

// Room beyond the library's counter is never needed: the worst case of any
// input it accepts fits below it.
int clamp_room(std::uint64_t room) {
  return static_cast<int>(std::min<std::uint64_t>(room, std::numeric_limits<int>::max()));
}

// Header and payload of `size` source bytes at `block`; returns the
// library's result (the payload size, 0 or less on failure).
int write_block(const std::uint8_t* source, int size, std::uint8_t* block, int payloadRoom, bool logged) {
  header_t header;
  // This tag carries kCrcFlag, so the checksum stored next is compared whenever the block is
  // decoded.
  header.tag = header_t::kTag;
  header.crc = checksum(source, static_cast<std::uint64_t>(size), logged);
  header.length = static_cast<std::uint32_t>(size);
  // Needs kSize writable bytes: the buffer and content forms have at least the 20 that
  // GetMaxCompressedSize returns, and CompressRaw checks its destination itself.
  header.Write(block);
  return LZ4_compress_default(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(block + header_t::kSize),
                              size, payloadRoom);
}

// Zero is a failure too: the library returns it when the payload does not fit, while even an empty
// input produces one payload byte.
void check_compressed(int result, std::uint64_t size) {
  if (result <= 0)
    throw exc::runtime_exc_t("Lz4 compression has failed, error code '%1', data size '%2'.", result, size);
}

// Size and tag of a block in the buffer and content forms.
header_t read_checked_header(const std::uint8_t* block, std::uint64_t size) {
  // Must come before Read, which takes 12 bytes without a bounds check.
  if (size < header_t::kSize) io::detail::throw_span_seek(size, header_t::kSize);
  const header_t header = header_t::Read(block);
  if (!header.IsValid()) throw exc::runtime_exc_t("Failed to decompress LZ4 block: incorrect block header.");
  return header;
}

// The length field sizes an output buffer: it must be one the payload can
// produce and the library can count.
void check_length(const header_t& header, std::uint64_t payloadSize) {
  // Called for its range check alone. It also keeps the product below within 64 bits, and
  // decode_block later narrows the payload size unchecked.
  input_length(payloadSize);
  // Ten payload bytes allow a length of up to 2550; no payload allows only 0.
  if (header.length > CLz4CompressionAlg::kMaxExpansion * payloadSize)
    throw exc::runtime_exc_t(
        "Failed to decompress LZ4 block: the length field [%1] exceeds what [%2] payload bytes can hold.",
        header.length, payloadSize);
  input_length(header.length);
}

// A short result fails like an error code: for a length of 100, both 99 and -1 are refused.
void check_result(int result, std::uint32_t length) {
  if (result < 0 || static_cast<std::uint64_t>(result) != length)
    throw exc::runtime_exc_t(
        "Failed to decompress LZ4 block: Incorrect decompression result or length (result: '%1', expected length: "
        "'%2').",
        result, length);
}

// Decodes the payload after a checked header into `length` bytes at `output`.
void decode_block(const std::uint8_t* block, std::uint64_t size, const header_t& header, std::uint8_t* output) {
  // The plain casts here rely on check_length having run. The length is also the library's output
  // limit, so nothing is written past what the caller sized.
  const int length = static_cast<int>(header.length);
  const int result =
      LZ4_decompress_safe(reinterpret_cast<const char*>(block + header_t::kSize), reinterpret_cast<char*>(output),
                          static_cast<int>(size - header_t::kSize), length);
  check_result(result, header.length);
}

void check_crc(const header_t& header, const std::uint8_t* output, bool logged) {
  // A valid tag with bit 27 clear, such as 0xF000000F, skips the comparison.
  if (!header.HasCrc()) return;
  const std::uint32_t current = checksum(output, header.length, logged);
  if (current != header.crc)
    throw exc::runtime_exc_t("Failed to decompress LZ4 block: Bad crc (original crc: " +
                             util::to_hex_digits(header.crc) + ", current crc: " + hex_unpadded(current) + ").");
}

}  // namespace

// Accepts any 12 bytes; callers test IsValid before they use the length.
SLz4BlockHeader SLz4BlockHeader::Read(const std::uint8_t* bytes) {
  SLz4BlockHeader header;
  header.tag = load_le32(bytes);
  header.crc = load_le32(bytes + 4);
  header.length = load_le32(bytes + 8);
  return header;
}

void SLz4BlockHeader::Write(std::uint8_t* bytes) const {
  store_le32(bytes, tag);
  store_le32(bytes + 4, crc);
  store_le32(bytes + 8, length);
}

// Settled once from the compression event, then passed along with the decompression sizes as well.
CLz4CompressionAlg::CLz4CompressionAlg(std::uint64_t) : m_perf(perf::IsPerfEventEnabled(kEvtLz4CompressEnter)) {}

std::uint64_t CLz4CompressionAlg::GetMaxCompressedSize(std::uint64_t size) const {
  // For 64 bytes this is 90.4, truncated to 90, which leaves 78 for the payload after the header.
  const double bound = static_cast<double>(size) * 1.1 + 20;
  // The literal rounds to 2^64 as a double, so every bound that reaches the cast below fits 64
  // bits.
  if (bound >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bound);
}

void CLz4CompressionAlg::Compress(const buf_ptr_t& input, const buf_ptr_t& output) const {
  const std::uint64_t size = input->GetDataSize();
  log_size(m_perf, kEvtLz4CompressEnter, size);
  const int length = input_length(size);
  const std::uint64_t needed = GetMaxCompressedSize(size);
  // Grows the output only when it is too small; a larger one offers its whole capacity as room.
  if (output->GetCapacity() < needed) output->Resize(needed);
  const int result = write_block(input->GetData(), length, output->GetData(),
                                 clamp_room(output->GetCapacity() - header_t::kSize), true);
  check_compressed(result, size);
  const std::uint64_t blockSize = header_t::kSize + static_cast<std::uint64_t>(result);
  output->SetDataSize(blockSize);
  // Works on a copy, so the input keeps its own history while the output gains the LZ4 entry that
  // Decompress requires and pops.
  io::block::buf_transforms_history_t history = input->GetHistory();
  history.Push(io::block::kCompressionLz4);
  output->GetHistory() = std::move(history);
  // Must follow the size and history updates, because the check may run Decompress on this output,
  // which reads both. It can still throw here, with the output already filled.
  Lz4SelfTest(*this, input, output);
  log_size(m_perf, kEvtLz4CompressExit, blockSize);
}

void CLz4CompressionAlg::Decompress(const buf_ptr_t& input, const buf_ptr_t& output) const {
  const std::uint64_t size = input->GetDataSize();
  log_size(m_perf, kEvtLz4DecompressEnter, size);
  const std::uint8_t type = current_type(input->GetHistory());
  if (type != io::block::kCompressionLz4)
    throw exc::runtime_exc_t("The specified buffer is not lz4-compressed. Buffer compression type: [%1].",
                             io::block::CompressionTypeName(type));
  const header_t header = read_checked_header(input->GetData(), size);
  // Runs before the resize, so that a damaged length field cannot request a huge buffer.
  check_length(header, size - header_t::kSize);
  if (output->GetCapacity() < header.length) output->Resize(header.length);
  decode_block(input->GetData(), size, header, output->GetData());
  output->SetDataSize(header.length);
  // On a mismatch the output already holds the decoded bytes and their size, but its history has
  // not been replaced.
  check_crc(header, output->GetData(), true);
  io::block::buf_transforms_history_t history = input->GetHistory();
  history.Pop();
  output->GetHistory() = std::move(history);
  log_size(m_perf, kEvtLz4DecompressExit, header.length);
}

content_ref_t CLz4CompressionAlg::CompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const {
  const std::uint64_t size = input.GetSize();
  log_size(m_perf, kEvtLz4CompressEnter, size);
  const int length = input_length(size);
  const std::uint64_t needed = GetMaxCompressedSize(size);
  content_ref_t result = reuse_target(std::move(target), input, needed);
  // The room comes from the size requested, not from the buffer's capacity; `needed` is at least
  // 20, so the subtraction cannot wrap.
  const int written =
      write_block(input.GetData(), length, result->GetData(), clamp_room(needed - header_t::kSize), false);
  check_compressed(written, size);
  const std::uint64_t blockSize = header_t::kSize + static_cast<std::uint64_t>(written);
  result->SetDataSize(blockSize);
  log_size(m_perf, kEvtLz4CompressExit, blockSize);
  return result;
}

content_ref_t CLz4CompressionAlg::DecompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const {
  const std::uint64_t size = input.GetSize();
  const header_t header = read_checked_header(input.GetData(), size);
  check_length(header, size - header_t::kSize);
  // Logged after the header checks, so a block they refuse leaves no enter event, unlike in the
  // other forms.
  log_size(m_perf, kEvtLz4DecompressEnter, size);
  // The exact size is known before decoding, whereas compression asks for a bound and sets the
  // real size afterwards.
  content_ref_t result = reuse_target(std::move(target), input, header.length);
  decode_block(input.GetData(), size, header, result->GetData());
  check_crc(header, result->GetData(), false);
  log_size(m_perf, kEvtLz4DecompressExit, header.length);
  return result;
}

std::uint64_t CLz4CompressionAlg::CompressRaw(const void* source, std::uint64_t size,
                                              io::byte_span_t destination) const {
  log_size(m_perf, kEvtLz4CompressEnter, size);
  // Guards the unsigned subtraction below: with 8 bytes of room, 8 - 12 would wrap to a huge
  // value.
  if (destination.GetSize() < header_t::kSize) io::detail::throw_span_seek(destination.GetSize(), header_t::kSize);
  const int length = input_length(size);
  const int room = util::checked_cast<std::int32_t>(destination.GetSize() - header_t::kSize);
  // A destination of exactly 12 bytes has no room for a payload, and an empty source is refused
  // here, though Compress accepts one.
  if (room == 0 || length == 0) io::detail::throw_span_seek(0, 1);
  const int result = write_block(static_cast<const std::uint8_t*>(source), length, destination.GetPtr(), room, true);
  if (result <= 0)
    throw exc::runtime_exc_t("Lz4 compression has failed, error code '%1', data size '%2', room '%3'.", result, size,
                             room);
  // Logs the payload alone but returns the whole block: a 50-byte payload logs 50 and returns 62.
  log_size(m_perf, kEvtLz4CompressExit, static_cast<std::uint64_t>(result));
  return header_t::kSize + static_cast<std::uint64_t>(result);
}

std::uint64_t CLz4CompressionAlg::DecompressRaw(io::const_byte_span_t source, io::byte_span_t destination) const {
  log_size(m_perf, kEvtLz4DecompressEnter, source.GetSize());
  // Taken before Seek moves the span past the header; from then on the source's size is the
  // payload size.
  const std::uint8_t* block = source.GetPtr();
  source.Seek(header_t::kSize);
  const header_t header = header_t::Read(block);
  if (!header.IsValid())
    throw exc::runtime_exc_t("Failed to decompress LZ4 block: incorrect block header [%1]",
                             util::to_hex_digits(header.tag));
  // The caller's buffer already exists and bounds the decoding, so the length has to fit it and
  // check_length is not used.
  if (destination.GetSize() < header.length)
    throw exc::runtime_exc_t(
        "Failed to decompress LZ4 block: buffer is too small. Buffer length: %1, Expected length: %2",
        destination.GetSize(), header.length);
  const int limit = util::checked_cast<std::int32_t>(destination.GetSize());
  const int payload = util::checked_cast<std::int32_t>(source.GetSize());
  if (limit == 0 || payload == 0) io::detail::throw_span_seek(0, 1);
  // The limit is the whole destination, not the header's length, so a payload may decode past that
  // length before check_result refuses it.
  const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(source.Begin()),
                                         reinterpret_cast<char*>(destination.Begin()), payload, limit);
  if (result < 0)
    throw exc::runtime_exc_t("Failed to decompress LZ4 block: error code '%1', data size '%2', buffer size '%3'.",
                             result, payload, limit);
  // Narrows the local copy of the span; the caller learns the length from the return value.
  destination.Shrink(static_cast<std::uint64_t>(result));
  check_result(result, header.length);
  if (header.HasCrc()) {
    const std::uint32_t current = checksum(destination.GetPtr(), header.length, true);
    if (current != header.crc)
      throw exc::runtime_exc_t("Failed to decompress LZ4 block: Bad crc (original crc: %1, current crc: %2)",
                               util::to_hex_digits(header.crc), util::to_hex_digits(current));
  }
  log_size(m_perf, kEvtLz4DecompressExit, header.length);
  return header.length;
}

// Reports the header's length after a plausibility check; the payload is neither decoded nor
// compared with the CRC.
std::uint64_t CLz4CompressionAlg::GetDecompressedBufSize(const void* block, std::uint64_t size) const {
  if (size < header_t::kSize) io::detail::throw_span_seek(size, header_t::kSize);
  const header_t header = header_t::Read(static_cast<const std::uint8_t*>(block));
  if (!header.IsValid()) throw exc::runtime_exc_t("Failed to get LZ4 block size. Incorrect block header");
  // Callers size buffers by the answer.
  check_length(header, size - header_t::kSize);
  return header.length;
}

}  // namespace alglib::compress
