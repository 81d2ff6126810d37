// SPDX-License-Identifier: GPL-3.0-or-later
// The device rules of a file on a remote store against a scripted store: which
// calls each disposition makes, and the free-space checks of a new file and
// of a growing device, including a store that cannot be asked.
#include "fs/remote/remote_store_file_dev.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/support/exception_text.h"

namespace remotestoretest {

using testing::HasSubstr;
using testsupport::kNoException;
using testsupport::what_of;

// A store that writes down every call as one letter: P path text, F free
// space, E exists, X remove, R read, W write, C create (with its size).
struct store_t {
  std::optional<std::uint64_t> free = 1000;  // empty: the store cannot be asked
  bool exists = false;
  // Reported by the device as its current size. Create sets it to the size it was asked for, which
  // lets a test check that size afterwards.
  std::uint64_t fileSize = 0;
  std::string calls;

  // The letter is written before the possible throw, so an unanswered query still counts as a
  // call.
  std::uint64_t FreeSpace() {
    calls += 'F';
    if (!free) throw exc::runtime_exc_t("The store is not reachable.");
    return *free;
  }
};

// The data methods are stubs. The growth check comes from the base class and is fed here through
// GetSize, FreeSpace and PathText.
class device_t : public fslib::remote_store_file_dev_t {
 public:
  explicit device_t(store_t& store) : m_store(store) {}
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  std::uint64_t Write(const void*, std::uint64_t) override { return 0; }
  std::uint64_t Seek(std::int64_t, std::int32_t) override { return 0; }
  void Flush() override {}
  // Leaves no letter in the log, so reading the current size does not disturb the expected call
  // strings.
  std::uint64_t GetSize() override { return m_store.fileSize; }

 private:
  // Logged so that a test can tell whether the path text was built on a successful check. The
  // file's own PathText below logs nothing, which keeps P out of the disposition table.
  std::string PathText() const override {
    m_store.calls += 'P';
    return "[s] u:/f";
  }
  std::uint64_t FreeSpace() const override { return m_store.FreeSpace(); }

  // A reference, because the const overrides have to change the log: constness of the device does
  // not extend to the store it refers to.
  store_t& m_store;
};

class file_t : public fslib::remote_store_file_t {
 public:
  explicit file_t(store_t& store) : m_store(store) {}
  std::string PathText() const override { return "[s] u:/f"; }
  std::uint64_t FreeSpace() const override { return m_store.FreeSpace(); }
  bool Exists() const override {
    m_store.calls += 'E';
    return m_store.exists;
  }
  void Remove() const override { m_store.calls += 'X'; }
  io::file::file_io_dev_ptr_t OpenForRead() const override { return Device('R'); }
  io::file::file_io_dev_ptr_t OpenForWrite() const override { return Device('W'); }
  // Stores the size before the device is made, so the new device already reports it from GetSize.
  io::file::file_io_dev_ptr_t Create(std::uint64_t size) const override {
    m_store.fileSize = size;
    return Device('C');
  }

 private:
  // The letter tells which of the three ways of opening was taken, since the devices returned are
  // otherwise alike and share one store.
  io::file::file_io_dev_ptr_t Device(char call) const {
    m_store.calls += call;
    return std::make_shared<device_t>(m_store);
  }

  store_t& m_store;
};

// Gives 0 when nothing was thrown. Exceptions of other types are not caught and fail the test.
std::int32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const exc::runtime_exc_t& e) {
    return e.get_code();
  }
  return 0;
}

// Read-only access accepts EOpenExisting and goes straight to R without asking whether the file
// exists. ECreateAlways on an existing file removes it before the space query, hence EXFC. With
// 1000 bytes free, a file of exactly 1000 is created, while 1001 stops after F and no C follows.
TEST(RemoteStoreFileDevice, EachDispositionMakesItsCalls) {
  const struct {
    bool exists;
    bool readOnly;
    io::file::EFileCreateMode disposition;
    // The size for a file that has to be created. Opening an existing file for writing asks for no
    // space, so the rows with 500 and EW have no F.
    std::uint64_t templateSize;
    std::string calls;
    std::string error;  // the first line
  } cases[] = {
      {true, true, io::file::EOpenExisting, 0, "R", kNoException},
      {true, true, io::file::EOpenAlways, 0, "", "Unsupported disposition mode for read-only file access."},
      {true, false, io::file::EOpenAlways, 500, "EW", kNoException},
      {true, false, io::file::EOpenExisting, 500, "EW", kNoException},
      {true, false, io::file::ECreateAlways, 500, "EXFC", kNoException},
      {true, false, io::file::ECreateNew, 0, "E",
       "File already exists. File path: [[s] u:/f]. Disposition mode: [ECreateNew]."},
      {false, false, io::file::EOpenExisting, 1000, "EFC", kNoException},
      {false, false, io::file::ECreateNew, 1001, "EF",
       "Insufficient disk space. Folder: [[s] u:/f]. Requested space: [1,001]. Available free space: [1,000]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls + " " + io::file::to_str(c.disposition));
    store_t store;
    store.exists = c.exists;
    const auto fileTemplate = std::make_shared<io::file::file_template_t>(c.templateSize);
    const std::string text =
        what_of([&] { fslib::OpenStoreFileDevice(file_t(store), c.readOnly, c.disposition, fileTemplate); });
    EXPECT_EQ(store.calls, c.calls);
    // Keeps the first line of the text. Without a newline find gives npos, and substr then returns
    // the whole text, as for kNoException.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.error);
    // The line about the failed creation is expected on every refusal, including those made before
    // the store was called at all.
    if (c.error != kNoException) {
      EXPECT_THAT(text, HasSubstr("Failed to create file. File path: [[s] u:/f]."));
    }
    // Create ran in just these rows, so the stored size is meaningful here and must equal the
    // template's.
    if (store.calls.ends_with('C')) {
      EXPECT_EQ(store.fileSize, c.templateSize);
    }
  }
}

// The query concerns the difference between required and current size. From 100 to 1100 the growth
// is 1000, which equals the free space and passes; 1101 needs 1001 and fails.
TEST(RemoteStoreFileDevice, GrowingAsksTheStoreOnlyForTheGrowth) {
  store_t store;
  store.fileSize = 100;
  device_t device(store);
  device.ChkCanGrow(100);
  EXPECT_EQ(store.calls, "") << "a size not above the current one asks nothing";
  device.ChkCanGrow(1100);
  EXPECT_EQ(store.calls, "F") << "exactly the free space passes, and the path text is not made";

  store.calls.clear();
  const std::string text = what_of([&] { device.ChkCanGrow(1101); });
  // The inner message states the growth with grouped digits, while the outer one states the full
  // required size without grouping.
  EXPECT_THAT(text, HasSubstr("Requested space: [1,001]. Available free space: [1,000]."));
  EXPECT_THAT(text, HasSubstr("Cannot store data in backup file [[s] u:/f]. Current size: [100]. Required size: "
                              "[1101]. Free space available: [1000]."));
  // Callers can tell a full store by this code without reading the text.
  EXPECT_EQ(CodeOf([&] { device.ChkCanGrow(1101); }), fslib::kDiskFullCode);

  // With no value set, FreeSpace throws, so the check fails even though the growth is a single
  // byte.
  store.free.reset();
  const std::string unreachable = what_of([&] { device.ChkCanGrow(101); });
  EXPECT_THAT(unreachable, HasSubstr("The store is not reachable."));
  EXPECT_THAT(unreachable, HasSubstr("Cannot create file [[s] u:/f]. Required disk space [1]."));
  // Zero is what the message shows when no answer was obtained. The inner line says why.
  EXPECT_THAT(unreachable, HasSubstr("Free space available: [0]."));
  // A failed query must stay distinguishable from a full store, although its text also reports
  // zero bytes free.
  EXPECT_NE(CodeOf([&] { device.ChkCanGrow(101); }), fslib::kDiskFullCode);
}

}  // namespace remotestoretest
