// SPDX-License-Identifier: GPL-3.0-or-later
// The StoreOnce file device over the stand-in library: the dispositions,
// the free-space check before a new object is sized and before growth,
// and the device's own position.
#include "storeonce/storeonce_file_dev.h"

#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_path.h"
#include "tests/storeonce/storeonce_command_fixture.h"

namespace {

using sotest::CountCalls;
using sotest::WhatOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::shared_ptr<const storeonce::CStoreOncePath> FileF() {
  return storeonce::CStoreOncePath::Create(L"h", L"S", L"/f");
}

// The size the stand-in's store shows for an object that is not there.
constexpr std::uint64_t kAbsent = static_cast<std::uint64_t>(-1);

// Without a line break find() returns npos, and substr() then gives the whole text.
std::string DevFirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Gives -1 if the action throws nothing. Exceptions of other types are not caught here and fail
// the test.
std::int32_t DevCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const exc::runtime_exc_t& e) {
    return e.get_code();
  }
  return -1;
}

// SetUp adds no credentials, unlike the data connection's fixture, because one test is about which
// credentials are found. The others call Credentials() themselves before they open a device.
class StoreOnceFileDevice : public sotest::StoreOnceCommand {
 protected:
  void SetUp() override {
    StoreOnceCommand::SetUp();
    Store("S");
    ServerProperties();
  }
  // Takes the name as it is on disk, %7Cf and not |f. On failure file_size() returns the largest
  // value, which is what kAbsent stands for, so a missing object can be told from an empty one.
  std::uintmax_t SizeOnStore(const std::string& key) {
    std::error_code error;
    return std::filesystem::file_size(m_standin.Servers() + "/h/S/" + key, error);
  }
  bool OnStore(const std::string& key) { return std::filesystem::exists(m_standin.Servers() + "/h/S/" + key); }
};

TEST_F(StoreOnceFileDevice, DispositionsOpenCreateOrRefuse) {
  // Each row fixes the state before the opening and what must hold after it. The template size
  // matters only where an object is created: an existing one keeps its 4 bytes even with a
  // template of 1000 and no free space. A template of 1000 fits into exactly 1000 free bytes,
  // while 1001 is refused before the object comes into being.
  const struct {
    const char* name;
    bool existing;
    bool readOnly;
    io::file::EFileCreateMode disposition;
    // No value means that no template is passed; a new object then stays empty and needs no space.
    std::optional<std::uint64_t> templateSize;
    std::uint64_t freeSpace;
    std::string error;   // the first line; empty for success
    std::uint64_t size;  // of the object afterwards
    // Tells replacing from reusing: only ECreateAlways over an existing object deletes, and it
    // does so once.
    std::size_t deletes;
  } cases[] = {
      {"read-only takes only EOpenExisting", true, true, io::file::EOpenAlways, std::nullopt, 1 << 20,
       "Unsupported disposition mode for read-only file access.", 4, 0},
      {"read-only EOpenExisting opens", true, true, io::file::EOpenExisting, std::nullopt, 1 << 20, "", 4, 0},
      {"EOpenAlways opens an existing object unchanged, without a space check", true, false, io::file::EOpenAlways,
       1000, 0, "", 4, 0},
      {"EOpenAlways creates a missing object at the template's size", false, false, io::file::EOpenAlways, 1000, 1000,
       "", 1000, 0},
      {"EOpenExisting creates a missing object too", false, false, io::file::EOpenExisting, std::nullopt, 0, "", 0, 0},
      {"a missing object needs the template's space", false, false, io::file::EOpenAlways, 1001, 1000,
       "Insufficient disk space. Folder: [[h] S:/f]. Requested space: [1,001]. Available free space: [1,000].", kAbsent,
       0},
      {"ECreateAlways replaces the object", true, false, io::file::ECreateAlways, 10, 1000, "", 10, 1},
      {"ECreateNew refuses an existing object", true, false, io::file::ECreateNew, std::nullopt, 1000,
       "File already exists. File path: [[h] S:/f]. Disposition mode: [ECreateNew].", 4, 0},
      {"ECreateNew creates a missing object", false, false, io::file::ECreateNew, 7, 1000, "", 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rows leave an object behind; remove() does nothing if there is none.
    std::filesystem::remove(m_standin.Servers() + "/h/S/%7Cf");
    if (c.existing) Object("S", "|f");
    ServerProperties(0, c.freeSpace);
    Credentials();
    // The call record covers all rows so far, so the deletions of this row are the difference to
    // this count.
    const auto deletesBefore = CountCalls(m_standin.Calls(), "osCltCmd_DeleteObject");
    const auto tmpl = c.templateSize ? std::make_shared<io::file::file_template_t>(*c.templateSize) : nullptr;
    // The device is not kept, so it is gone again before the size is read from the store.
    const std::string error =
        WhatOf([&] { fslib::storeoncefs::OpenFileDevice(FileF(), c.readOnly, c.disposition, tmpl); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "<no exception>");
    } else {
      // The first line holds the cause, and the lines after it add the context of the failed
      // opening. The context names the arguments, including a template that is null.
      EXPECT_EQ(DevFirstLine(error), c.error);
      EXPECT_THAT(error, HasSubstr("Failed to create file. File path: [[h] S:/f]. Read only mode: [" +
                                   std::string(c.readOnly ? "true" : "false") + "]. Disposition mode: [" +
                                   io::file::to_str(c.disposition) + "]. Template parameters: [" +
                                   io::file::to_str(tmpl) + "]."));
    }
    EXPECT_EQ(SizeOnStore("%7Cf"), c.size);
    EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_DeleteObject") - deletesBefore, c.deletes);
  }
}

TEST_F(StoreOnceFileDevice, SeeksMoveTheDevicesOwnPositionAndRefuseUnknownMethodsAndTheTimeBeforeTheStart) {
  Credentials();
  const auto device = fslib::storeoncefs::OpenFileDevice(FileF(), false, io::file::ECreateNew,
                                                         std::make_shared<io::file::file_template_t>(100));
  using dev = io::file::file_io_dev_t;
  // From the end the distance counts backwards: 100 - 10 is 90. From the current position it is
  // signed, so -40 leads from 100 to 60.
  EXPECT_EQ(device->Seek(10, dev::kFromEnd), 90u);
  EXPECT_EQ(device->Seek(0, dev::kFromEnd), 100u);
  EXPECT_EQ(device->Seek(-40, dev::kFromCurrent), 60u);
  EXPECT_EQ(device->Seek(5, dev::kFromBegin), 5u);
  EXPECT_EQ(WhatOf([&] { device->Seek(0, 3); }), "StoreOnceFS: Invalid move method: [3]. File path: [[h] S:/f].");
  // One byte more than the size of 100 would land at -1. The next line does the same from position
  // 5 with -6.
  EXPECT_THAT(WhatOf([&] { device->Seek(101, dev::kFromEnd); }), StartsWith("StoreOnceFS: Cannot seek before"));
  EXPECT_THAT(WhatOf([&] { device->Seek(-6, dev::kFromCurrent); }), StartsWith("StoreOnceFS: Cannot seek before"));
  // A move of zero reports the position: the three refused seeks have left it at 5.
  EXPECT_EQ(device->Seek(0, dev::kFromCurrent), 5u);
  // The write covers the bytes 5 to 7 and moves the position to 8.
  EXPECT_EQ(device->Write("abc", 3), 3u);
  EXPECT_EQ(device->Seek(0, dev::kFromCurrent), 8u);
  device->Seek(4, dev::kFromBegin);
  char buffer[5] = {};
  EXPECT_EQ(device->Read(buffer, 5), 5u);
  // The read from 4 takes one byte on each side of "abc". Those were never written and read as
  // zero, so the expected string needs its explicit length.
  EXPECT_EQ(std::string(buffer, 5), std::string("\0abc\0", 5));
  device->Seek(0, dev::kFromEnd);
  // Reading at the end is not an error; it delivers no bytes.
  EXPECT_EQ(device->Read(buffer, 5), 0u);
}

TEST_F(StoreOnceFileDevice, GrowingChecksTheFreeSpaceForTheGrowthOnly) {
  Credentials();
  ServerProperties(0, 1000);
  const auto device = fslib::storeoncefs::OpenFileDevice(FileF(), false, io::file::ECreateNew, nullptr);
  // Opening the device has used command sessions of its own, so the checks below compare with this
  // count.
  const auto sessions = CountCalls(m_standin.Calls(), "osCltCmd_OpenCommandSession");
  // No growth needs no space, so the server is not asked. A real request opens one command session
  // to learn the free space.
  device->ChkCanGrow(0);
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_OpenCommandSession"), sessions);
  device->ChkCanGrow(1000);  // exactly the free space
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_OpenCommandSession"), sessions + 1);
  const std::string text = WhatOf([&] { device->ChkCanGrow(4096); });
  // The innermost message groups digits, 4,096, while the two messages around it print the plain
  // 4096.
  EXPECT_EQ(DevFirstLine(text),
            "Insufficient disk space. Folder: [[h] S:/f]. Requested space: [4,096]. Available free space: [1,000].");
  EXPECT_THAT(text, HasSubstr("Insufficient disk space. Cannot create file [[h] S:/f]. Required disk space [4096]."));
  EXPECT_THAT(text, HasSubstr("Insufficient disk space. Cannot store data in backup file [[h] S:/f]. Current size: "
                              "[0]. Required size: [4096]. Free space available: [1000]."));
  // The code has to survive the added messages, so that a caller can recognise a full disk without
  // reading the text.
  EXPECT_EQ(DevCodeOf([&] { device->ChkCanGrow(4096); }), fslib::storeoncefs::kDiskFullCode);
  // Now the command session itself fails. The free space cannot be learned and is reported as 0,
  // so even a growth of 10 is refused. Fifty statuses leave enough after the sessions already
  // opened, which use up the first of them.
  m_standin.Script("osCltCmd_OpenCommandSession", std::vector<std::int32_t>(50, -5));
  EXPECT_THAT(WhatOf([&] { device->ChkCanGrow(10); }), HasSubstr("Free space available: [0]."));
}

TEST_F(StoreOnceFileDevice, TheFreeSpaceCheckFindsCredentialsStoredForTheStoreOrForTheHostAlone) {
  storeonce::CStoreOnceLibCtx::Instance()->GetCredsMngr()->Add(L"h", L"S", L"u", L"p");
  EXPECT_NO_THROW(fslib::storeoncefs::OpenFileDevice(FileF(), false, io::file::EOpenAlways,
                                                     std::make_shared<io::file::file_template_t>(10)));
  EXPECT_EQ(SizeOnStore("%7Cf"), 10u);
  EXPECT_THAT(m_standin.Calls(), Not(HasSubstr("user=hostuser")));

  // A new context starts without credentials, so the entry for the store cannot answer for the one
  // added next.
  sotest::standin_scope_t::Reload();
  storeonce::CStoreOnceLibCtx::Instance()->GetCredsMngr()->Add(L"h", L"", L"hostuser", L"p");
  // On success the check returns the free space it found, here the default that ServerProperties()
  // set, and not the size asked for.
  EXPECT_EQ(fslib::storeoncefs::CheckFreeSpace(FileF(), 10), 1ULL << 40);
  EXPECT_THAT(m_standin.Calls(), HasSubstr("user=hostuser"));

  // With a fresh context and nothing added, the lookup fails for the store and for the host, and
  // the check throws instead of returning a size.
  sotest::standin_scope_t::Reload();
  EXPECT_THAT(WhatOf([] { fslib::storeoncefs::CheckFreeSpace(FileF(), 10); }),
              HasSubstr("Credentials for object store 'S' on storage 'h' was not found."));
}

}  // namespace
