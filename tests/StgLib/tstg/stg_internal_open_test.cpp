// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/cloud/cloud_digest_block_map.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/posix/posix_file.h"
#include "tests/StgLib/cloudclientlib/memory_object_store.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stginttest {
namespace {

using stglib::tstg::CStgInternal;
using stglib::tstg::CTStgNotInitExc;
using stgtest::count_of;

// Exercises creating and opening a storage through CStgInternal, both over host files and over
// fault_stg_file_t objects that record reads, writes, flushes and truncations. Creation is judged
// from outside: the leading 4096-byte page is compared with format_page, then the storage is
// opened again and its format and root folder are read back. Refusals are checked by their message
// and by the absence of writes. The opening tests start from ready images and pin the order of
// steps: the page is judged first, then the metadata, and a cut at the meta EOF needs the truncate
// argument. A log_capture_t has to exist before the call whose lines it counts.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Opens the path anew on each call, so a test can create through one handle and reopen through
// another. The tests put the file in place with write_file first.
std::shared_ptr<stglib::shared::IStgFile> host_file(const std::string& path) {
  return std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path),
                                                      posix::posix_file_t::Open4ReadWrite(path));
}

// Tests that change the global options reached through CStgLibContext::Get() run on this fixture;
// the ones that leave the options alone are plain TESTs.
class StgCreateTest : public stgtest::fresh_context_test_t {};

// Both values go unchanged into Create and are expected back from the page, from GetStdBlockSize
// and from GetClusterAlign.
struct geometry_t {
  std::uint32_t blockSize;
  std::uint8_t align;
};

class StgCreateOnHostFileTest : public testing::TestWithParam<geometry_t> {};

TEST_P(StgCreateOnHostFileTest, TheFormatPageIsTheLayoutsAndTheStorageReopens) {
  const geometry_t g = GetParam();
  testsupport::temp_dir_t dir;
  const std::string path = dir / "new.ksf";
  testsupport::write_file(path, "");
  {
    // The inner scope ends the life of the creating internals before the file is read by path and
    // opened again, so the later checks rest on what reached the file.
    const auto internals =
        CStgInternal::Create(layer_of(host_file(path)), nullptr, nullptr, g.blockSize, g.align, nullptr);
    EXPECT_EQ(internals->GetFormat()->GetStdBlockSize(), g.blockSize);
  }
  const std::string bytes = testsupport::read_file(path);
  ASSERT_GE(bytes.size(), 4096u);
  EXPECT_TRUE(testsupport::same_bytes(bytes.substr(0, 4096), format_page(12, g.blockSize, g.align)))
      << "the page differs from the layout";

  // Built after the creation, so the single block size line counted below belongs to Open.
  log_capture_t log;
  const auto reopened = CStgInternal::Open(layer_of(host_file(path)), nullptr, false, nullptr, nullptr, false);
  EXPECT_EQ(count_of(log.text(), "Standard block size: \"" + std::to_string(g.blockSize) + "\"."), 1u);
  const auto& format = *reopened->GetFormat();
  EXPECT_EQ(format.GetVersion(), 12u);
  EXPECT_EQ(format.GetStdBlockSize(), g.blockSize);
  EXPECT_EQ(format.GetClusterAlign(), g.align);
  EXPECT_EQ(format.GetDigestType(), "md5");
  EXPECT_TRUE(format.GetExternalStorageId().is_null());
  std::list<stglib::tstg::SFolderItemInfo> items;
  reopened->GetMeta().GetDir()->GetRoot()->EnumItems(items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(reopened->GetDisplayPath(), path);
}

// The second geometry uses an align of 0, which has to be stored and read back as 0 rather than be
// replaced by a default.
INSTANTIATE_TEST_SUITE_P(Geometries, StgCreateOnHostFileTest,
                         testing::Values(geometry_t{1024 * 1024, 3}, geometry_t{4096, 0}));

TEST_F(StgCreateTest, ALowerFormatVersionOverrideIsWrittenToThePage) {
  // Create takes the version from the global options, so this must come before created_t is built.
  // Without the override the tests here get version 12.
  stglib::CStgLibContext::Get()->GetGlobalOptions()->SetStorageFormatVersion(11);
  created_t s;
  EXPECT_TRUE(testsupport::same_bytes(first_page(s.file->bytes), format_page(11, kMiB, 3)));
  EXPECT_EQ(CStgInternal::Open(s.layer, nullptr, false, nullptr, nullptr, false)->GetFormat()->GetVersion(), 11u);
}

TEST_F(StgCreateTest, TheIdOfADigestBlockMapBecomesTheExternalStorageId) {
  const std::string idText = "{00112233-4455-6677-8899-aabbccddeeff}";
  const auto store = std::make_shared<cloudtest::memory_object_store_t>(4);
  const auto map = std::make_shared<stglib::shared::CCloudDigestBlockMap>("bk", util::guid_t(idText), store, false);
  const auto file = std::make_shared<fault_stg_file_t>();
  CStgInternal::Create(layer_of(file), nullptr, nullptr, kMiB, 3, map);
  EXPECT_TRUE(testsupport::same_bytes(first_page(file->bytes), format_page(12, kMiB, 3, idText)));

  // Version 9 has no place for the id: refused before anything is written.
  stglib::CStgLibContext::Get()->GetGlobalOptions()->SetStorageFormatVersion(9);
  // A new file object starts with its own write count, so the zero expected below is not disturbed
  // by the successful creation above.
  const auto older = std::make_shared<fault_stg_file_t>();
  EXPECT_EQ(testsupport::first_msg_of([&] { CStgInternal::Create(layer_of(older), nullptr, nullptr, kMiB, 3, map); }),
            "Cannot initialize external storage [" + idText + "]: unsupported format version [9]");
  EXPECT_EQ(older->writes, 0u);
}

TEST(StgCreateRefusalTest, BlockSizesThePageCannotHoldAreRefusedBeforeAnyWrite) {
  // The values are 0, 134217729 (one byte over 128 MiB) and 4294967296. The low 32 bits of the
  // last are all zero, so the message shows the full number only if the size is checked before it
  // is narrowed to 32 bits.
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{128 * kMiB + 1}, std::uint64_t{1} << 32}) {
    const auto file = std::make_shared<fault_stg_file_t>();
    EXPECT_EQ(
        testsupport::first_msg_of([&] { CStgInternal::Create(layer_of(file), nullptr, nullptr, size, 3, nullptr); }),
        "Invalid storage block size: [" + std::to_string(size) + "]");
    EXPECT_EQ(file->writes, 0u) << size;
    EXPECT_TRUE(file->bytes.empty()) << size;
  }
  // The limit is inclusive: exactly 128 MiB, 134217728 bytes, is accepted.
  created_t largest(128 * kMiB, 3);
  EXPECT_EQ(largest.internals->GetFormat()->GetStdBlockSize(), static_cast<std::int64_t>(128 * kMiB));
}

TEST(StgCreateRefusalTest, ACreationCutShortLeavesAnUninitializedPageThatOpeningRefuses) {
  const auto file = std::make_shared<fault_stg_file_t>();
  // The first write, the format page, goes through and the second one throws, which stops the
  // creation between the page and the metadata.
  file->failAtWrite = 2;
  EXPECT_EQ(
      testsupport::first_msg_of([&] { CStgInternal::Create(layer_of(file), nullptr, nullptr, kMiB, 3, nullptr); }),
      "injected write failure");
  // The page already carries version, block size and align, but its last format_page argument is
  // 0, the uninitialized state. A creation that marked the page as ready up front would fail here.
  EXPECT_TRUE(testsupport::same_bytes(first_page(file->bytes), format_page(12, kMiB, 3, "", 0)));
  EXPECT_GE(file->flushes, 1) << "the page is flushed before the metadata is written";

  file->failAtWrite = 0;
  file->reads.clear();
  log_capture_t log;
  EXPECT_EQ(testsupport::what_of<CTStgNotInitExc>(
                [&] { CStgInternal::Open(layer_of(file), nullptr, false, nullptr, nullptr, false); }),
            "Storage not initialized.");
  // Open logs the block size of a storage it accepts, so a count of zero shows that it stopped at
  // the state check.
  EXPECT_EQ(count_of(log.text(), "Standard block size"), 0u);
}

TEST(StgCreateRefusalTest, CreatingOverAStorageReplacesIt) {
  // The image has a block size of 65536 and holds folder/DISK.img. After Create the same file must
  // report 1048576 and an empty root, so nothing of the old contents shows through.
  const auto file = file_of(fixture_image());
  CStgInternal::Create(layer_of(file), nullptr, nullptr, kMiB, 3, nullptr);
  const auto internals = CStgInternal::Open(layer_of(file), nullptr, false, nullptr, nullptr, false);
  EXPECT_EQ(internals->GetFormat()->GetStdBlockSize(), static_cast<std::int64_t>(kMiB));
  std::list<stglib::tstg::SFolderItemInfo> items;
  internals->GetMeta().GetDir()->GetRoot()->EnumItems(items);
  EXPECT_TRUE(items.empty());
}

// --- Opening ---------------------------------------------------------------------------------

TEST(StgOpenTest, AnUninitializedPageFailsBeforeAnyMetadataIsRead) {
  // Guards the fixture itself: bytes 4 to 7 must be zero, or the refusals below would test
  // something else.
  ASSERT_TRUE(testsupport::same_bytes(uninitialized_image().substr(4, 4), std::string(4, '\0')));
  for (const bool delayed : {false, true}) {
    const auto file = file_of(uninitialized_image());
    log_capture_t log;
    // Truncation is requested on purpose. The empty truncation list below then shows that the
    // refusal comes before the size check, for both values of the last argument.
    EXPECT_EQ(testsupport::what_of<CTStgNotInitExc>(
                  [&] { CStgInternal::Open(layer_of(file), nullptr, true, nullptr, nullptr, delayed); }),
              "Storage not initialized.");
    // Fatal on mismatch because the next lines index the first read. One read of 4096 bytes at
    // offset 0 means that the page alone was fetched.
    ASSERT_EQ(file->reads.size(), 1u);
    EXPECT_EQ(file->reads[0].offset, 0u);
    EXPECT_EQ(file->reads[0].size, 4096u);
    EXPECT_EQ(count_of(log.text(), "Standard block size"), 0u);
    EXPECT_TRUE(file->truncations.empty());
  }
}

TEST(StgOpenTest, TheStorageOfTheLayoutOpensAndReadsBack) {
  log_capture_t log;
  // Here the last Open argument is true, and the metadata must still be found through FindItem
  // afterwards.
  const auto internals = CStgInternal::Open(layer_of(file_of(fixture_image())), nullptr, false, nullptr, nullptr, true);
  EXPECT_EQ(count_of(log.text(), "Standard block size: \"65536\"."), 1u);
  EXPECT_EQ(internals->GetFormat()->GetClusterAlign(), 3u);
  EXPECT_TRUE(internals->GetMeta().FindItem("folder/DISK.img"));
}

struct truncation_t {
  const char* name;
  std::size_t longer;   // bytes beyond the meta EOF
  std::size_t shorter;  // bytes cut before the meta EOF
  // Passed on as the third argument of Open.
  bool truncate;
};

class StgOpenTruncationTest : public testing::TestWithParam<truncation_t> {};

TEST_P(StgOpenTruncationTest, OnlyAFileLongerThanTheMetaEofIsCutAndOnlyWhenAsked) {
  const truncation_t c = GetParam();
  std::string bytes = fixture_image();
  // The fixture image ends exactly at its meta EOF, so its size serves as the expected EOF. With a
  // size of N, "Longer" opens N + 4096 bytes and "Shorter" opens N - 100.
  const std::uint64_t eof = bytes.size();
  bytes.append(c.longer, 'x');
  bytes.resize(bytes.size() - c.shorter);
  const auto file = file_of(bytes);

  log_capture_t log;
  CStgInternal::Open(layer_of(file), nullptr, c.truncate, nullptr, nullptr, false);
  const std::string checking = "Checking file size and meta eof. FileSize: " + std::to_string(bytes.size()) +
                               ", MetaEof: " + std::to_string(eof);
  // The comparison is logged whenever truncation is asked for, even if the file turns out equal or
  // shorter and nothing is cut.
  EXPECT_EQ(count_of(log.text(), "Checking file size"), c.truncate ? 1u : 0u);
  if (c.truncate) {
    EXPECT_EQ(count_of(log.text(), checking), 1u) << log.text();
  }
  if (c.truncate && c.longer > 0) {
    EXPECT_EQ(file->truncations, std::vector<std::uint64_t>{eof});
    EXPECT_TRUE(testsupport::same_bytes(bytes_text(file->bytes), fixture_image()));
  } else {
    // Covers equal, shorter and unflagged files. A short file still opens, and it is neither cut
    // nor padded up to the meta EOF.
    EXPECT_TRUE(file->truncations.empty());
    EXPECT_TRUE(testsupport::same_bytes(bytes_text(file->bytes), bytes));
  }
}

// The name field becomes the test name suffix, so it must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, StgOpenTruncationTest,
                         testing::Values(truncation_t{"Longer", 4096, 0, true},
                                         truncation_t{"OneByteLonger", 1, 0, true}, truncation_t{"Equal", 0, 0, true},
                                         truncation_t{"Shorter", 0, 100, true},
                                         truncation_t{"LongerNoFlag", 4096, 0, false}),
                         [](const testing::TestParamInfo<truncation_t>& info) { return info.param.name; });

TEST(StgOpenTest, AHostFileIsNotTruncatedButTheAttemptIsLogged) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "long.ksf";
  testsupport::write_file(path, fixture_image() + std::string(10000, 'x'));
  log_capture_t log;
  // The file object for host files does not support truncation. Open must survive that: it logs
  // the sizes and the failed attempt, and the extra 10000 bytes stay in the file.
  CStgInternal::Open(layer_of(host_file(path)), nullptr, true, nullptr, nullptr, false);
  EXPECT_EQ(count_of(log.text(),
                     "Checking file size and meta eof. FileSize: " + std::to_string(fixture_image().size() + 10000) +
                         ", MetaEof: " + std::to_string(fixture_image().size())),
            1u);
  EXPECT_EQ(count_of(log.text(), "Truncate operation is not supported"), 1u);
  EXPECT_EQ(testsupport::read_file(path).size(), fixture_image().size() + 10000);
}

}  // namespace
}  // namespace stginttest
