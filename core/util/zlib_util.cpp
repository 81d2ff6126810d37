// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/zlib_util.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/io_dev.h"
#include "core/io/write_all.h"

namespace {

// zlib counts input and output of one call in 32 bits.
constexpr std::uint64_t kZlibMax = std::numeric_limits<uInt>::max();

// Negative window bits select raw deflate: a window of 2^15 bytes, with neither header nor
// checksum around the data.
constexpr int kRawWindowBits = -15;
// 15 + 16: the added 16 makes inflate expect a gzip header and trailer instead of zlib's.
constexpr int kGzipWindowBits = 31;
// Equal to zlib's own default, spelled out because deflateInit2 requires a value.
constexpr int kMemLevel = 8;
constexpr int kLevelBest = 9;
constexpr int kLevelFast = 5;

Bytef* out_ptr(std::vector<char>& bytes) { return reinterpret_cast<Bytef*>(bytes.data()); }
const Bytef* in_ptr(const void* data) { return static_cast<const Bytef*>(data); }

[[noreturn]] void throw_compression_error(int code) {
  throw exc::runtime_exc_t("Zlib compression error: [%1].", util::to_str(code));
}

// Shared entry checks for the compressors that write into a shared vector. The length is tested
// before it is narrowed to zlib's 32-bit counters. A length of 1000 asks for 1312 bytes; a vector
// of 5000 keeps its size, and the surplus counts as output room.
void size_for_compression(std::uint64_t length, const std::shared_ptr<std::vector<char>>& vector) {
  if (!vector) throw exc::runtime_exc_t("Zlib compression: no output vector.");
  if (length > kZlibMax) throw_compression_error(Z_BUF_ERROR);
  const std::uint64_t room = CZlibUtil::GetMaxCompressedSize(length);
  if (vector->size() < room) vector->resize(room);
}

// destLength goes in as the room available and comes back as the bytes written, so compress2 may
// use the whole vector, not just the computed bound. outLength is set after success; on an error
// it keeps the caller's value.
void compress_at_level(const void* data, std::uint64_t length, const std::shared_ptr<std::vector<char>>& vector,
                       std::uint64_t& outLength, int level) {
  size_for_compression(length, vector);
  uLongf destLength = vector->size();
  const int code = compress2(out_ptr(*vector), &destLength, in_ptr(data), length, level);
  if (code != Z_OK) throw_compression_error(code);
  outLength = destLength;
}

// One whole-buffer decompression into `room` bytes at the vector's front.
// Z_OK means done (produced set); Z_BUF_ERROR means the output did not fit.
using one_call_t = int (*)(const void* data, std::uint64_t length, std::vector<char>& out, std::uint64_t room,
                           std::uint64_t& produced);

// uncompress already separates the two cases that the growing loop needs: Z_BUF_ERROR for too
// little output room, Z_DATA_ERROR for damaged or incomplete input.
int uncompress_once(const void* data, std::uint64_t length, std::vector<char>& out, std::uint64_t room,
                    std::uint64_t& produced) {
  uLongf destLength = room;
  const int code = uncompress(out_ptr(out), &destLength, in_ptr(data), length);
  produced = destLength;
  return code;
}

// Runs a fresh stream over the whole input and translates inflate's result into the codes
// uncompress would return, because decompress_growing retries on Z_BUF_ERROR and gives up on other
// errors.
int inflate_raw_once(const void* data, std::uint64_t length, std::vector<char>& out, std::uint64_t room,
                     std::uint64_t& produced) {
  z_stream stream{};
  int code = inflateInit2(&stream, kRawWindowBits);
  if (code != Z_OK) return code;
  // next_in is a non-const pointer by default, but inflate does not write through it.
  stream.next_in = const_cast<Bytef*>(in_ptr(data));
  // Neither this cast nor the one for room loses bits: decompress_growing keeps both within
  // kZlibMax.
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out_ptr(out);
  stream.avail_out = static_cast<uInt>(room);
  code = inflate(&stream, Z_FINISH);
  produced = stream.total_out;
  const bool roomLeft = stream.avail_out != 0;
  inflateEnd(&stream);
  if (code == Z_STREAM_END) return Z_OK;
  // There is no dictionary to supply, so a request for one counts as bad data.
  if (code == Z_NEED_DICT) return Z_DATA_ERROR;
  // Stuck with output room to spare: the input ended early. (Judged by the
  // output, not the input: all input may be consumed while the last match
  // still waits for room.)
  if (code == Z_BUF_ERROR && roomLeft) return Z_DATA_ERROR;
  // Z_BUF_ERROR with a full output ends up here and makes the caller retry with more room.
  return code;
}

// Decompresses the whole input from its start on each attempt; nothing carries over between
// attempts. With an empty vector, length 100 and maxLength 1000, the rooms tried are 200, 400, 800
// and 1000, and then it fails. After a throw the vector may be larger and hold partial output,
// while outLength is unchanged.
void decompress_growing(const void* data, std::uint64_t length, const std::shared_ptr<std::vector<char>>& vector,
                        std::uint64_t& outLength, std::uint64_t maxLength, one_call_t once) {
  if (!vector) throw exc::runtime_exc_t("Zlib decompression: no output vector.");
  // This bound also keeps 2 * length below from overflowing.
  if (length > kZlibMax) throw exc::runtime_exc_t("Zlib decompression error: '%1'.", util::to_str(Z_BUF_ERROR));
  const std::uint64_t limit = std::min(maxLength, kZlibMax);
  // At least one byte, so that zlib always has somewhere to write.
  std::uint64_t room = std::max<std::uint64_t>(std::min(2 * length, limit), 1);
  for (;;) {
    // A vector that is already larger lends its spare space, up to the limit: with size 5000,
    // limit 1000 and room 200, the first attempt gets 1000 bytes at once.
    if (vector->size() < room)
      vector->resize(room);
    else
      room = std::max<std::uint64_t>(std::min<std::uint64_t>(vector->size(), limit), room);
    std::uint64_t produced = 0;
    const int code = once(data, length, *vector, room, produced);
    if (code == Z_OK) {
      // Matters when maxLength is 0: room is still 1, so one byte could be produced although none
      // is allowed. Empty output passes.
      if (produced > maxLength) break;
      outLength = produced;
      return;
    }
    if (code != Z_BUF_ERROR) throw exc::runtime_exc_t("Zlib decompression error: '%1'.", util::to_str(code));
    if (room >= limit) break;
    // Comparing with half the limit stops the doubling from passing it: 800 with a limit of 1000
    // becomes 1000, not 1600.
    room = room > limit / 2 ? limit : room * 2;
  }
  throw exc::runtime_exc_t("Zlib decompression error: the data decompresses to more than %1 bytes.", limit);
}

// Ends a stream on every path out of the block operations.
template <int (*End)(z_streamp)>
struct stream_end_t {
  z_stream* stream;
  // Cleared by finish(), so that the destructor does not end the stream a second time.
  bool active = true;
  // For callers that want End's return code, which the destructor has to drop.
  int finish() {
    active = false;
    return End(stream);
  }
  ~stream_end_t() {
    if (active) End(stream);
  }
};

// Closes the parenthesis that the prefix opens: "(zlib:" with -5 ends as "(zlib:-5)".
std::string zlib_code_text(const char* prefix, int code) { return prefix + util::to_str(code) + ")"; }

}  // namespace

// The fixed 12 matters for tiny inputs, where 30 percent adds next to nothing: 0 gives 12, 5 gives
// 6 + 12 = 18, and 100 gives 142.
std::uint64_t CZlibUtil::GetMaxCompressedSize(std::uint64_t n) {
  return static_cast<std::uint64_t>(static_cast<double>(n) * 1.3) + 12;
}

void CZlibUtil::CompressToVector(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                                 std::uint64_t& outLength) {
  compress_at_level(data, length, vector, outLength, kLevelBest);
}

void CZlibUtil::CompressToVectorFast(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                                     std::uint64_t& outLength) {
  compress_at_level(data, length, vector, outLength, kLevelFast);
}

void CZlibUtil::DeflateToVector(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                                std::uint64_t& outLength) {
  size_for_compression(length, vector);
  z_stream stream{};
  int code = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) throw_compression_error(code);
  // Declared after the init has succeeded, so deflateEnd gets an initialised stream, also when a
  // later step throws.
  stream_end_t<deflateEnd> end{&stream};
  stream.next_in = const_cast<Bytef*>(in_ptr(data));
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out_ptr(*vector);
  // A reused vector may exceed zlib's 32-bit counter, so its size is capped rather than cut off by
  // the cast.
  stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(vector->size(), kZlibMax));
  code = deflate(&stream, Z_FINISH);
  // Z_OK here means the output did not fit.
  if (code != Z_STREAM_END) throw_compression_error(code == Z_OK ? Z_BUF_ERROR : code);
  outLength = stream.total_out;
  code = end.finish();
  if (code != Z_OK) throw_compression_error(code);
}

// The function passed to the loop selects the format: uncompress_once expects the zlib header and
// checksum, while InflateToVector passes inflate_raw_once for bare deflate data. The loop's own
// argument errors are thrown inside the try too, so they also leave with the source length.
void CZlibUtil::UncompressToVector(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                                   std::uint64_t& outLength, std::uint64_t maxLength) {
  try {
    decompress_growing(data, length, vector, outLength, maxLength, uncompress_once);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decompress zip compressed buffer. Length of the source buffer: '%1'.", length,
                            e);
  }
}

void CZlibUtil::InflateToVector(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                                std::uint64_t& outLength, std::uint64_t maxLength) {
  try {
    decompress_growing(data, length, vector, outLength, maxLength, inflate_raw_once);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decompress deflate compressed buffer. Length of the source buffer: '%1'.",
                            length, e);
  }
}

// Empty input gives an empty block, although raw deflate would need two bytes for it; InflateBlock
// maps the empty block back to empty data. input and outBlock must be different vectors, since the
// output is resized before the input is read.
void CZlibUtil::DeflateBlock(const bytes_t& input, bytes_t* outBlock) {
  if (!outBlock) throw exc::runtime_exc_t("CZlibUtil::DeflateBlock(): Incorrect parameter <outBlock: {null}>");
  if (input.empty()) {
    outBlock->clear();
    return;
  }
  if (input.size() > kZlibMax)
    throw exc::runtime_exc_t(zlib_code_text("Failed to deflate data. Error code = (zlib:", Z_BUF_ERROR));
  outBlock->resize(GetMaxCompressedSize(input.size()));
  z_stream stream{};
  int code = deflateInit2(&stream, kLevelFast, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (code != Z_OK)
    throw exc::runtime_exc_t(zlib_code_text("Failed to initialize deflate stream. Error code = (zlib:", code));
  stream_end_t<deflateEnd> end{&stream};
  stream.next_in = const_cast<Bytef*>(in_ptr(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out_ptr(*outBlock);
  stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(outBlock->size(), kZlibMax));
  code = deflate(&stream, Z_FINISH);
  if (code == Z_STREAM_END || (code == Z_OK && stream.avail_out != 0)) {
    // Trims the estimate to the real size: 1000 input bytes start with a block of 1312.
    outBlock->resize(stream.total_out);
    end.finish();
    return;
  }
  // Z_OK with room left was accepted above, so here deflate has filled the output before reaching
  // the end of the stream.
  if (code == Z_OK) throw exc::runtime_exc_t("Failed to deflate data. Output buffer too small.");
  throw exc::runtime_exc_t(zlib_code_text("Failed to deflate data. Error code = (zlib:", code));
}

void CZlibUtil::InflateBlock(const bytes_t& input, bytes_t* outBlock) {
  if (!outBlock) throw exc::runtime_exc_t("CZlibUtil::InflateBlock(): Incorrect parameter <outBlock: {null}>");
  if (input.empty()) {
    outBlock->clear();
    return;
  }
  // Tested after the empty input, so an empty block can be inflated into an empty output.
  // Otherwise the size on entry is the capacity, and it is not grown here.
  if (outBlock->empty())
    throw exc::runtime_exc_t(
        "CZlibUtil::InflateBlock(): Output block must be resized to contain enough decompressed data.");
  if (input.size() > kZlibMax)
    throw exc::runtime_exc_t(zlib_code_text("Failed to inflate data. Error code = (zlib:", Z_BUF_ERROR));
  z_stream stream{};
  int code = inflateInit2(&stream, kRawWindowBits);
  if (code != Z_OK)
    throw exc::runtime_exc_t(zlib_code_text("Failed to initialize inflate stream. Error code = (zlib:", code));
  stream_end_t<inflateEnd> end{&stream};
  stream.next_in = const_cast<Bytef*>(in_ptr(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out_ptr(*outBlock);
  stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(outBlock->size(), kZlibMax));
  code = inflate(&stream, Z_FINISH);
  if (code == Z_STREAM_END || (code == Z_OK && stream.avail_out != 0)) {
    outBlock->resize(stream.total_out);
    end.finish();
    return;
  }
  if (code == Z_OK) throw exc::runtime_exc_t("Failed to inflate data. Output buffer too small.");
  throw exc::runtime_exc_t(zlib_code_text("Failed to inflate data. Error code = (zlib:", code));
}

void CZlibUtil::InflateToDevice(const void* data, std::uint64_t length, const std::shared_ptr<io::io_dev_t>& device) {
  try {
    if (!device) throw exc::runtime_exc_t("Zlib decompression: no output device.");
    if (length > kZlibMax) throw exc::runtime_exc_t("Unable to init stream: %1", util::to_str(Z_BUF_ERROR));
    std::vector<char> work(kDeviceChunk);
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(in_ptr(data));
    stream.avail_in = static_cast<uInt>(length);
    int code = inflateInit2(&stream, kGzipWindowBits);
    if (code != Z_OK) throw exc::runtime_exc_t("Unable to init stream: %1", util::to_str(code));
    stream_end_t<inflateEnd> end{&stream};
    // Each pass refills the same work buffer. Output of 2.5 MiB takes passes of 1, 1 and 0.5 MiB,
    // the last normally reporting Z_STREAM_END. Input that is cut short lets inflate make no more
    // progress, which gives Z_BUF_ERROR and ends the loop as a failure.
    do {
      stream.next_out = out_ptr(work);
      stream.avail_out = static_cast<uInt>(work.size());
      code = inflate(&stream, Z_NO_FLUSH);
      const std::uint64_t produced = work.size() - stream.avail_out;
      // Written before the code is judged, and the gzip checksum comes last in the data, so the
      // device may already hold output when this method throws.
      if (produced != 0) io::write_all(*device, work.data(), produced);
    } while (code == Z_OK);
    if (code != Z_STREAM_END) throw exc::runtime_exc_t("Error during stream inflate: %1", util::to_str(code));
    code = end.finish();
    if (code != Z_OK) throw exc::runtime_exc_t("Unable to finalize stream: %1", util::to_str(code));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to decompress deflate compressed buffer to file. Length of the source buffer: '%1'.", length, e);
  }
}
