// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/lz4_self_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "compression/lz4_compression_alg.h"
#include "core/util/text_conv.h"
#include "core/win/log_settings.h"
#include "io/block/buf.h"
#include "io/block/compression_spec.h"
#include "logging/options/options.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"

namespace {

using alglib::compress::CLz4CompressionAlg;
using testing::HasSubstr;

// "CheckLZ4" on for the test's life.
class check_lz4_t {
 public:
  // The option outlives the object that sets it, so the destructor switches it off however the
  // test ends. It sets false and does not bring back an earlier value.
  check_lz4_t() { Load(true); }
  ~check_lz4_t() { Load(false); }

 private:
  static void Load(bool on) { testsupport::load_bool_option("CheckLZ4", on); }
};

// Takes the place of the decompression inside the check. It throws for any block, so a perfectly
// good one is reported as damaged.
void FailingDecompress(const CLz4CompressionAlg&, const alglib::compress::buf_ptr_t&,
                       const alglib::compress::buf_ptr_t&) {
  throw exc::runtime_exc_t("forced decompression failure");
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps Windows from translating line ends, which would alter the packed bytes. A
  // file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Lz4SelfTest, AFailedCheckDumpsBothBlocksAndFailsTheCompression) {
  const std::filesystem::path source(util::utf8_to_wstr(win::GetLogFilePath("lz4test.source.dump")));
  const std::filesystem::path packed(util::utf8_to_wstr(win::GetLogFilePath("lz4test.packed.dump")));
  std::filesystem::create_directories(source.parent_path());
  const std::string text(5000, 'z');
  const auto input = std::make_shared<io::block::buf_t>(text.size(), text.data());
  const CLz4CompressionAlg codec;
  const check_lz4_t on;
  {
    // A block that decompresses passes the check.
    const auto output = std::make_shared<io::block::buf_t>(0);
    codec.Compress(input, output);
    // Holds only if no dump is left from an earlier run, which is why both files are removed at
    // the end.
    EXPECT_FALSE(std::filesystem::exists(source));
  }
  // The hook stays in place until it is set again, so the earlier one is kept and put back after
  // the call. The expectation in between does not leave the test when it fails.
  const auto previous = alglib::compress::set_lz4_test_decompress(&FailingDecompress);
  const log_capture_t log;
  const auto output = std::make_shared<io::block::buf_t>(0);
  EXPECT_THAT(testsupport::what_of([&] { codec.Compress(input, output); }),
              HasSubstr("[LZ4 Decompression Test] Failed to decompress block, see log directory for block's dump."));
  alglib::compress::set_lz4_test_decompress(previous);
  EXPECT_THAT(log.text(), HasSubstr("[LZ4-Test] Failed"));
  EXPECT_THAT(log.text(), HasSubstr("forced decompression failure"));
  EXPECT_EQ(ReadAll(source), text);
  // The output was filled before the check threw, so it still holds the block that the dump must
  // match.
  EXPECT_EQ(ReadAll(packed),
            std::string(reinterpret_cast<const char*>(output->GetData()), output->GetDataSize()));
  std::filesystem::remove(source);
  std::filesystem::remove(packed);
}

}  // namespace
