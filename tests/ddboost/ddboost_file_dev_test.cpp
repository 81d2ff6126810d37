// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_file_dev.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "ddboost/ddboost_path.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace ddboostfiledevtest {

using ddboost::CDDBoostPath;
using ddboosttest::ddboost_scope_t;
using ddboosttest::Has;
using testsupport::what_of;

// Checks how a file device on a DDBoost unit is opened, moved and grown. OpenFileDevice combines a
// read-only flag, a disposition and an optional template size; a table runs those combinations and
// compares the error text, the file left on disk and the number of free-space queries. The other
// tests cover the refusal of a file too large for the unit, the position shared by Seek, Read and
// Write, and the check made before growing. Free space is set through Standin() before a device is
// opened, because creating a file already asks for it.
constexpr std::uint64_t kGiB = 1ull << 30;

std::shared_ptr<CDDBoostPath> FileOnSU() { return CDDBoostPath::Create(L"dd1", L"SU", L"/f"); }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Gives -1 when the action throws nothing, so a missing error cannot pass for an expected code.
// Exceptions of other types go through to the test.
std::int32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const exc::runtime_exc_t& e) {
    return e.get_code();
  }
  return -1;
}

TEST(DDBoostFileDevice, DispositionsOpenCreateOrRefuse) {
  const struct {
    const char* name;
    std::optional<std::string> existing;
    bool readOnly;
    io::file::EFileCreateMode disposition;
    std::optional<std::uint64_t> templateSize;
    std::string error;  // the first line; empty for success
    std::uint64_t size;  // of the file afterwards
    // How often free space is asked for: once when a file has to be created, never when an
    // existing one is opened or the open is refused. ECreateAlways counts as a creation because
    // the old file is removed first.
    int unitQueries;
  } cases[] = {
      {"read-only takes only EOpenExisting", "abc", true, io::file::EOpenAlways, std::nullopt,
       "Unsupported disposition mode for read-only file access.", 3, 0},
      {"read-only of a missing file", std::nullopt, true, io::file::EOpenExisting, std::nullopt,
       "Failed to open file '[dd1] SU:/f'.", 0, 0},
      {"EOpenAlways creates a missing file at the template's size", std::nullopt, false, io::file::EOpenAlways,
       10 * kGiB, "", 10 * kGiB, 1},
      {"EOpenAlways opens an existing file unchanged", "abc", false, io::file::EOpenAlways, 10 * kGiB, "", 3, 0},
      {"ECreateAlways removes first", "abc", false, io::file::ECreateAlways, std::nullopt, "", 0, 1},
      {"ECreateNew refuses an existing file", "abc", false, io::file::ECreateNew, std::nullopt,
       "File already exists. File path: [[dd1] SU:/f]. Disposition mode: [ECreateNew].", 3, 0},
      {"EOpenExisting creates a missing writable file", std::nullopt, false, io::file::EOpenExisting, std::nullopt, "",
       0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ddboost_scope_t scope;
    scope.AddCreds();
    // Must exceed the 10 GiB template, or the creating case would end with the disk-full error.
    scope.Standin().SetFreeSpace(20 * kGiB);
    if (c.existing) testsupport::write_file(scope.Unit("f"), *c.existing);
    // A null template stands for no size given, and a file created that way starts empty.
    const auto fileTemplate =
        c.templateSize ? std::make_shared<io::file::file_template_t>(*c.templateSize) : io::file::file_template_ptr_t();
    io::file::file_io_dev_ptr_t device;
    const std::string text = what_of([&] {
      device = fslib::ddboostfs::OpenFileDevice(FileOnSU(), c.readOnly, c.disposition, fileTemplate, false);
    });
    if (c.error.empty()) {
      ASSERT_TRUE(device) << text;
      EXPECT_EQ(device->GetSize(), c.size);
      // Closes the device now, so that the size on disk and the count of open files below are
      // taken after the close.
      device.reset();
    } else {
      EXPECT_EQ(FirstLine(text), c.error);
      // The trace line repeats every argument of the open, so it is rebuilt here from the case,
      // including the text for a null template.
      const std::string trace = std::string("--tr:Failed to create file. File path: [[dd1] SU:/f]. Read only mode: [") +
                                (c.readOnly ? "true" : "false") + "]. Disposition mode: [" +
                                io::file::to_str(c.disposition) + "]. Template parameters: [" +
                                io::file::to_str(fileTemplate) + "].";
      EXPECT_TRUE(Has(text, trace)) << text;
    }
    std::error_code error;
    const bool exists = std::filesystem::exists(scope.Unit("f"), error);
    // A refused open must neither create nor remove: the file exists afterwards only if it was
    // there before or the open succeeded.
    EXPECT_EQ(exists, c.existing.has_value() || c.error.empty());
    if (exists) {
      EXPECT_EQ(std::filesystem::file_size(scope.Unit("f")), c.size);
    }
    EXPECT_EQ(scope.Standin().Calls("ddp_get_storage_unit_info"), c.unitQueries);
    EXPECT_EQ(scope.Standin().OpenFiles(), 0);
  }
}

TEST(DDBoostFileDevice, ANewFileLargerThanTheFreeSpaceIsNotCreated) {
  ddboost_scope_t scope;
  scope.AddCreds();
  scope.Standin().SetFreeSpace(1000);
  const auto fileTemplate = std::make_shared<io::file::file_template_t>(4096);
  // The template asks for 4096 bytes with 1000 free. The check comes before the open, so no empty
  // file is left behind and ddp_open_file is never reached.
  EXPECT_EQ(CodeOf([&] {
              fslib::ddboostfs::OpenFileDevice(FileOnSU(), false, io::file::EOpenAlways, fileTemplate, false);
            }),
            fslib::ddboostfs::kDiskFullCode);
  EXPECT_FALSE(std::filesystem::exists(scope.Unit("f")));
  EXPECT_EQ(scope.Standin().Calls("ddp_open_file"), 0);
}

TEST(DDBoostFileDevice, SeeksReadsAndWritesThroughTheFile) {
  ddboost_scope_t scope;
  scope.AddCreds();
  const auto device = fslib::ddboostfs::OpenFileDevice(FileOnSU(), false, io::file::ECreateNew, nullptr, false);
  EXPECT_EQ(device->Write("abcdef", 6), 6u);
  EXPECT_EQ(device->Seek(1, io::file::file_io_dev_t::kFromBegin), 1u);
  // Write, Read and Seek share one position: the seek to 1 plus 2 gives 3, and reading "def" moves
  // it on to 6, from where -2 leads to 4.
  EXPECT_EQ(device->Seek(2, io::file::file_io_dev_t::kFromCurrent), 3u);
  char bytes[3] = {};
  EXPECT_EQ(device->Read(bytes, 3), 3u);
  EXPECT_EQ(std::string(bytes, 3), "def");
  EXPECT_EQ(device->Seek(-2, io::file::file_io_dev_t::kFromCurrent), 4u);
  // From the end, a positive distance counts backwards: 6 - 2 = 4, not 8.
  EXPECT_EQ(device->Seek(2, io::file::file_io_dev_t::kFromEnd), 4u);
  // The known methods are the three constants used above; 3 is none of them and throws instead of
  // moving.
  EXPECT_EQ(what_of([&] { device->Seek(0, 3); }), "DDBoostFS: Invalid move method: [3]. File path: [[dd1] SU:/f].");
}

TEST(DDBoostFileDevice, GrowingChecksTheFreeSpaceForTheGrowthOnly) {
  ddboost_scope_t scope;
  scope.AddCreds();
  scope.Standin().SetFreeSpace(1000);
  const auto device = fslib::ddboostfs::OpenFileDevice(FileOnSU(), false, io::file::ECreateNew, nullptr, false);
  // Creating the file has already queried the unit, so the checks below count from this baseline.
  const int queries = scope.Standin().Calls("ddp_get_storage_unit_info");
  // No growth needs no space, so the library is not asked.
  device->ChkCanGrow(0);
  EXPECT_EQ(scope.Standin().Calls("ddp_get_storage_unit_info"), queries);
  // Exactly the free space is still enough: 1000 requested with 1000 free passes, and the limit is
  // crossed only above it.
  device->ChkCanGrow(1000);
  EXPECT_EQ(scope.Standin().Calls("ddp_get_storage_unit_info"), queries + 1);
  const std::string text = what_of([&] { device->ChkCanGrow(4096); });
  // The first line groups digits, as in 4,096, while the trace lines print the plain 4096. The
  // file is empty, so its required size equals the growth.
  EXPECT_EQ(FirstLine(text),
            "Insufficient disk space. Folder: [[dd1] SU:/f]. Requested space: [4,096]. Available free space: [1,000].");
  EXPECT_TRUE(Has(text, "--tr:Insufficient disk space. Cannot create file [[dd1] SU:/f]. Required disk space [4096].\n"
                        "--tr:Insufficient disk space. Cannot store data in backup file [[dd1] SU:/f]. Current size: "
                        "[0]. Required size: [4096]. Free space available: [1000]."))
      << text;
  EXPECT_EQ(CodeOf([&] { device->ChkCanGrow(4096); }), fslib::ddboostfs::kDiskFullCode);
}

}  // namespace ddboostfiledevtest
