// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/zlib_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/exc/exceptions.h"
#include "core/io/io_dev.h"
#include "tests/support/exception_text.h"
#include "tests/support/tool_run.h"

namespace zlib_util_test {

using bytes_t = CZlibUtil::bytes_t;
// Tests CZlibUtil on zlib streams, raw deflate data, whole blocks and gzip data inflated into a
// device. Input comes from a repeatable word generator, and Python's zlib, run as a separate
// process, serves as an independent judge in both directions. A recording device shows how the
// inflated data is cut into writes and can take less than it is offered. The vector functions
// report the valid length separately from the vector's size, so the tests check that length before
// they compare content.
constexpr std::uint64_t kMiB = 1048576;
// 2^40 bytes, far above what these tests expand to, so the limit is not what ends a call.
constexpr std::uint64_t kNoLimit = std::uint64_t(1) << 40;

// Compressible but not trivial: words from a small vocabulary in a pseudo-random order.
bytes_t sample(std::size_t size, std::uint32_t seed = 1) {
  // Exactly sixteen words, because the top four bits of the state (0 to 15) are used as the index.
  // Adding or removing words needs a matching shift.
  static const char* const kWords[] = {"backup", "storage", "block", "a",    "restore", "key",  "index",  "of",
                                       "chain",  "folder",  "item",  "zlib", "stream",  "data", "offset", "x"};
  bytes_t out;
  // The loop can overshoot by at most seven bytes: the longest words have seven letters and a
  // separator follows. The final resize cuts the excess.
  out.reserve(size + 16);
  std::uint32_t state = seed;
  while (out.size() < size) {
    // A linear congruential step; unsigned arithmetic wraps at 2^32 by definition, so a seed gives
    // the same text on each platform. The word is picked from the high bits because the low bits
    // of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    for (const char* c = kWords[state >> 28]; *c; ++c) out.push_back(*c);
    // Two bits of the state choose one of four separators: space, '!', '"' or '#'.
    out.push_back(static_cast<char>(' ' + ((state >> 8) & 3)));
  }
  out.resize(size);
  return out;
}

using testsupport::what_of;

// Runs the reference implementation (Python's zlib) on a file.
class Oracle {
 public:
  Oracle() {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zlib_oracle.XXXXXX";
    m_dir = mkdtemp(pattern);
  }
  ~Oracle() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal through it, so a leftover folder
    // does not raise an exception from the destructor.
    std::filesystem::remove_all(m_dir, ignored);
  }

  // Passes the input to the script through a file and reads the result from another. Both names
  // are reused, so each run overwrites the files of the one before, and one Oracle cannot serve
  // two runs at once.
  bytes_t run(const std::string& action, const std::string& form, const bytes_t& input) {
    const std::string in = m_dir + "/in", out = m_dir + "/out";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(in, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
    const std::string command = "/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) +
                                "/tests/fixtures/zlib_oracle.py' " + action + " " + form + " '" + in + "' '" + out +
                                "'";
    int status = -1;
    const std::string printed = testsupport::run_tool(command, &status, 120);
    EXPECT_EQ(status, 0) << command << "\n" << printed;
    // The failure is already recorded above; returning an empty result avoids reading an output
    // file that may be absent or left from an earlier run.
    if (status != 0) return {};
    std::ifstream file(out, std::ios::binary);
    return bytes_t(std::istreambuf_iterator<char>(file), {});
  }

 private:
  std::string m_dir;
};

// Records every write; takes at most `limit` bytes per call.
class recording_dev_t : public io::io_dev_t {
 public:
  explicit recording_dev_t(std::uint64_t limit = UINT64_MAX) : m_limit(limit) {}
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  // Records the size that was asked for, not the size taken, so the sizes show how the caller
  // splits its data even when the device takes less.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    sizes.push_back(size);
    const std::uint64_t taken = std::min(size, m_limit);
    data.insert(data.end(), static_cast<const char*>(buffer), static_cast<const char*>(buffer) + taken);
    return taken;
  }
  bytes_t data;
  std::vector<std::uint64_t> sizes;

 private:
  std::uint64_t m_limit;
};

// Gives the other tests a stream of exact length, in raw deflate form or with the zlib header and
// checksum.
bytes_t compress(const bytes_t& input, bool raw) {
  auto out = std::make_shared<bytes_t>();
  std::uint64_t length = 0;
  if (raw)
    CZlibUtil::DeflateToVector(input.data(), input.size(), out, length);
  else
    CZlibUtil::CompressToVector(input.data(), input.size(), out, length);
  // The vector may be larger than the stream, and only the first length bytes belong to it.
  out->resize(length);
  return *out;
}

// For 100 bytes this is 100 + 30 + 12 = 142. The constant 12 leaves room for the stream of an
// empty input.
TEST(ZlibUtil, MaxCompressedSizeIsThirtyPercentMoreAndTwelve) {
  EXPECT_EQ(CZlibUtil::GetMaxCompressedSize(0), 12u);
  EXPECT_EQ(CZlibUtil::GetMaxCompressedSize(100), 142u);
  EXPECT_EQ(CZlibUtil::GetMaxCompressedSize(1000), 1312u);
}

TEST(ZlibUtil, EveryPairRoundTrips) {
  const bytes_t input = sample(200000);
  {
    // The vector starts with five old bytes to show that the output replaces the content instead
    // of being appended: the stream must begin at data().
    auto packed = std::make_shared<bytes_t>(5, 'x');
    std::uint64_t packedLength = 0;
    CZlibUtil::CompressToVectorFast(input.data(), input.size(), packed, packedLength);
    EXPECT_GE(packed->size(), CZlibUtil::GetMaxCompressedSize(input.size()));
    auto out = std::make_shared<bytes_t>();
    std::uint64_t outLength = 0;
    CZlibUtil::UncompressToVector(packed->data(), packedLength, out, outLength, kNoLimit);
    // This has to be an ASSERT: std::equal below reads as many bytes from out as the input has,
    // and a shorter output would be read past its end.
    ASSERT_EQ(outLength, input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out->begin()));
  }
  {
    const bytes_t packed = compress(input, true);
    auto out = std::make_shared<bytes_t>();
    std::uint64_t outLength = 0;
    CZlibUtil::InflateToVector(packed.data(), packed.size(), out, outLength, kNoLimit);
    ASSERT_EQ(outLength, input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out->begin()));
  }
  {
    bytes_t packed;
    CZlibUtil::DeflateBlock(input, &packed);
    // InflateBlock takes the room for its output from the vector's size, so the caller has to know
    // the unpacked size beforehand.
    bytes_t out(input.size());
    CZlibUtil::InflateBlock(packed, &out);
    EXPECT_EQ(out, input);
  }
}

TEST(ZlibUtil, OutputDecodesWithTheReferenceLibrary) {
  Oracle oracle;
  const bytes_t input = sample(300000, 7);
  EXPECT_EQ(oracle.run("decompress", "zlib", compress(input, false)), input);
  EXPECT_EQ(oracle.run("decompress", "raw", compress(input, true)), input);
  bytes_t block;
  // The block form has no header of its own: the reference library reads it as raw deflate, the
  // same form DeflateToVector writes.
  CZlibUtil::DeflateBlock(input, &block);
  EXPECT_EQ(oracle.run("decompress", "raw", block), input);
  // The empty input still makes a complete stream.
  EXPECT_EQ(oracle.run("decompress", "zlib", compress({}, false)), bytes_t());
}

TEST(ZlibUtil, ReferenceLibraryOutputDecodesHere) {
  Oracle oracle;
  const bytes_t input = sample(300000, 11);
  const bytes_t zlibForm = oracle.run("compress", "zlib", input);
  auto out = std::make_shared<bytes_t>();
  std::uint64_t outLength = 0;
  CZlibUtil::UncompressToVector(zlibForm.data(), zlibForm.size(), out, outLength, kNoLimit);
  ASSERT_EQ(outLength, input.size());
  EXPECT_TRUE(std::equal(input.begin(), input.end(), out->begin()));

  const bytes_t rawForm = oracle.run("compress", "raw", input);
  // The vector and the length still hold the result of the zlib case, so this also covers a call
  // on a used output.
  CZlibUtil::InflateToVector(rawForm.data(), rawForm.size(), out, outLength, kNoLimit);
  ASSERT_EQ(outLength, input.size());
  EXPECT_TRUE(std::equal(input.begin(), input.end(), out->begin()));

  bytes_t block(input.size());
  CZlibUtil::InflateBlock(rawForm, &block);
  EXPECT_EQ(block, input);
}

TEST(ZlibUtil, GzipInflatesIntoADeviceInMebibytePasses) {
  Oracle oracle;
  const bytes_t input = sample(5 * kMiB, 3);
  const bytes_t gz = oracle.run("compress", "gzip", input);
  auto device = std::make_shared<recording_dev_t>();
  CZlibUtil::InflateToDevice(gz.data(), gz.size(), device);
  // EXPECT_TRUE on the comparison keeps gtest from printing megabytes of content on a mismatch.
  EXPECT_TRUE(device->data == input);
  // The input is exactly five MiB, so five full writes are expected, with no empty write after the
  // last one.
  EXPECT_EQ(device->sizes, std::vector<std::uint64_t>(5, kMiB));
}

TEST(ZlibUtil, DeviceMustTakeEveryInflatedByte) {
  Oracle oracle;
  const bytes_t input = sample(3 * kMiB, 5);
  const bytes_t gz = oracle.run("compress", "gzip", input);
  // Partial writes are continued.
  auto slow = std::make_shared<recording_dev_t>(100000);
  // At 100000 bytes a call, one pass of 1048576 bytes needs at least eleven writes.
  CZlibUtil::InflateToDevice(gz.data(), gz.size(), slow);
  EXPECT_TRUE(slow->data == input);
  // A device that takes nothing fails the call instead of losing data.
  auto full = std::make_shared<recording_dev_t>(0);
  // The first write already fails, with a full pass of 1048576 bytes offered and none taken. The
  // "--tr:" line is the context added around the inner error.
  EXPECT_EQ(what_of([&] { CZlibUtil::InflateToDevice(gz.data(), gz.size(), full); }),
            "Failed to write value to the binary stream: written less bytes (0) than expected (1048576).\n"
            "--tr:Failed to decompress deflate compressed buffer to file. Length of the source buffer: '" +
                std::to_string(gz.size()) + "'.");
}

TEST(ZlibUtil, DamagedGzipFailsWithTheZlibCode) {
  Oracle oracle;
  const bytes_t input = sample(100000, 9);
  bytes_t gz = oracle.run("compress", "gzip", input);
  auto device = std::make_shared<recording_dev_t>();
  // Half a gzip stream is valid as far as it goes, so zlib meets no bad data but runs out of
  // input: -5 is Z_BUF_ERROR.
  const std::string truncated = what_of([&] { CZlibUtil::InflateToDevice(gz.data(), gz.size() / 2, device); });
  EXPECT_EQ(truncated.substr(0, truncated.find('\n')), "Error during stream inflate: -5");
  // Flipping bits in two bytes in the middle leaves the gzip header intact, so the damage is met
  // while inflating or at the checksum. That gives -3, Z_DATA_ERROR, and not the -5 of a cut
  // stream.
  gz[gz.size() / 2] ^= 0x55;
  gz[gz.size() / 2 + 1] ^= 0x55;
  const std::string corrupt = what_of([&] { CZlibUtil::InflateToDevice(gz.data(), gz.size(), device); });
  EXPECT_EQ(corrupt.substr(0, corrupt.find('\n')), "Error during stream inflate: -3");
  EXPECT_NE(corrupt.find("--tr:Failed to decompress deflate compressed buffer to file."), std::string::npos);
}

TEST(ZlibUtil, GrowingDecompressionRetriesAndStopsAtTheCallersLimit) {
  const bytes_t zeros(8 * kMiB, 0);
  const bytes_t packed = compress(zeros, false);
  // Makes sure the ratio is extreme: 8388608 bytes packed into fewer than 20000, so an output
  // buffer of a few times the packed size cannot hold the result.
  ASSERT_LT(packed.size(), 20000u);

  auto out = std::make_shared<bytes_t>();
  std::uint64_t outLength = 0;
  // The limit equals the unpacked size, which must still succeed; only going beyond it is an
  // error.
  CZlibUtil::UncompressToVector(packed.data(), packed.size(), out, outLength, zeros.size());
  EXPECT_EQ(outLength, zeros.size());
  EXPECT_GE(out->size(), 4 * packed.size());

  // A bomb: the limit is below what the data expands to.
  auto bounded = std::make_shared<bytes_t>();
  EXPECT_EQ(what_of([&] { CZlibUtil::UncompressToVector(packed.data(), packed.size(), bounded, outLength, kMiB); }),
            "Zlib decompression error: the data decompresses to more than 1048576 bytes.\n"
            "--tr:Failed to decompress zip compressed buffer. Length of the source buffer: '" +
                std::to_string(packed.size()) + "'.");
  // The buffer itself must have stayed within the limit, even though the call failed. This bounds
  // the memory a small input can claim.
  EXPECT_LE(bounded->size(), kMiB);

  const bytes_t raw = compress(zeros, true);
  // The raw form must keep the same limit; its context line says "deflate" where the zlib form
  // says "zip".
  EXPECT_NE(what_of([&] {
              CZlibUtil::InflateToVector(raw.data(), raw.size(), bounded, outLength, kMiB);
            }).find("--tr:Failed to decompress deflate compressed buffer. Length of the source buffer: '"),
            std::string::npos);
  EXPECT_LE(bounded->size(), kMiB);
}

TEST(ZlibUtil, CorruptOrTruncatedInputFailsWithDataError) {
  const bytes_t input = sample(50000);
  bytes_t packed = compress(input, false);
  auto out = std::make_shared<bytes_t>();
  std::uint64_t outLength = 0;

  bytes_t corrupt = packed;
  corrupt[0] = 0;  // header check fails
  EXPECT_EQ(what_of([&] { CZlibUtil::UncompressToVector(corrupt.data(), corrupt.size(), out, outLength, kNoLimit); }),
            "Zlib decompression error: '-3'.\n--tr:Failed to decompress zip compressed buffer. Length of the source "
            "buffer: '" +
                std::to_string(corrupt.size()) + "'.");
  // The vector functions report a cut stream as -3, the same code as damaged data, whereas
  // InflateToDevice gives -5 for it. Callers cannot tell the two cases apart here by the code.
  const std::string truncated =
      what_of([&] { CZlibUtil::UncompressToVector(packed.data(), packed.size() / 2, out, outLength, kNoLimit); });
  EXPECT_EQ(truncated.substr(0, truncated.find('\n')), "Zlib decompression error: '-3'.");
  // Nothing to decompress is damaged data, not a reason to grow forever.
  const std::string empty = what_of([&] { CZlibUtil::UncompressToVector("", 0, out, outLength, kNoLimit); });
  EXPECT_EQ(empty.substr(0, empty.find('\n')), "Zlib decompression error: '-3'.");

  const bytes_t raw = compress(input, true);
  const std::string rawTruncated =
      what_of([&] { CZlibUtil::InflateToVector(raw.data(), raw.size() / 2, out, outLength, kNoLimit); });
  EXPECT_EQ(rawTruncated.substr(0, rawTruncated.find('\n')), "Zlib decompression error: '-3'.");
}

// The output's size on entry is the capacity. On success the vector is cut to the real length;
// with too little room the call fails instead of growing it.
TEST(ZlibUtil, BlockInflateNeedsAnOutputSizedByTheCaller) {
  const bytes_t input = sample(10000);
  bytes_t packed;
  CZlibUtil::DeflateBlock(input, &packed);

  bytes_t exact(input.size());
  CZlibUtil::InflateBlock(packed, &exact);
  EXPECT_EQ(exact, input);
  bytes_t larger(input.size() + 100);
  // The vectors compare equal only if the sizes match too, so the 100 spare bytes must have been
  // removed.
  CZlibUtil::InflateBlock(packed, &larger);
  EXPECT_EQ(larger, input);

  // One byte too few gives -5, zlib's code for running out of room.
  bytes_t shortBy1(input.size() - 1);
  EXPECT_EQ(what_of([&] { CZlibUtil::InflateBlock(packed, &shortBy1); }),
            "Failed to inflate data. Error code = (zlib:-5)");
  // An empty output is refused by the function's own check, with its own message, before zlib is
  // involved.
  bytes_t none;
  EXPECT_EQ(what_of([&] { CZlibUtil::InflateBlock(packed, &none); }),
            "CZlibUtil::InflateBlock(): Output block must be resized to contain enough decompressed data.");
  bytes_t corrupt = packed;
  // All bits set means that the lowest one marks a final block and the next two give type 3, which
  // deflate does not define.
  corrupt[0] = static_cast<char>(0xff);  // reserved block type
  EXPECT_EQ(what_of([&] { CZlibUtil::InflateBlock(corrupt, &exact); }),
            "Failed to inflate data. Error code = (zlib:-3)");
  EXPECT_EQ(what_of([&] { CZlibUtil::InflateBlock(packed, nullptr); }),
            "CZlibUtil::InflateBlock(): Incorrect parameter <outBlock: {null}>");
  EXPECT_EQ(what_of([&] { CZlibUtil::DeflateBlock(packed, nullptr); }),
            "CZlibUtil::DeflateBlock(): Incorrect parameter <outBlock: {null}>");
}

// For blocks, empty input means empty output in both directions, and old content is cleared. This
// differs from CompressToVector, which makes a complete stream even from nothing.
TEST(ZlibUtil, EmptyBlocksStayEmpty) {
  bytes_t out(10, 'x');
  CZlibUtil::DeflateBlock({}, &out);
  EXPECT_TRUE(out.empty());
  out.assign(10, 'x');
  CZlibUtil::InflateBlock({}, &out);
  EXPECT_TRUE(out.empty());
}

}  // namespace zlib_util_test
