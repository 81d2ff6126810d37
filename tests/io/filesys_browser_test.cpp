// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/host_path_separator.h"
#include "core/util/str_t.h"
#include "io/filesys/filesys_browser.h"
#include "io/filesys/filesys_browser_with_open_retries.h"
#include "io/filesys/host_file_browser.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using filesys::filesys_browser_i;
using filesys::filesys_browser_with_open_retries_t;
using filesys::filesys_object_ptr_t;
using filesys::host_file_browser_t;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::temp_dir_t;
using testsupport::what_of;
using testsupport::write_file;

// The browser interface takes wide strings, while the test helpers and expected messages use
// narrow ones.
std::wstring BrowserWide(const std::string& text) { return util::str_t(text).wstr(); }

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A bare name, or one directly below ".", is joined to the root. A name with another folder part,
// a drive or a leading separator comes back unchanged, as does one starting with "..".
TEST(HostFileBrowser, NamesInOrBelowDotAreTakenUnderTheRoot) {
  const std::wstring root = L"D:\\vm";
  // The host's own separator joins root and name, so the expected text differs between platforms
  // even though the root is written with backslashes.
  const std::wstring under = root + util::kHostPathSeparatorW + L"disk.vhd";
  const struct {
    const wchar_t* name;
    std::wstring full;
  } cases[] = {
      {L"disk.vhd", under},
      {L".\\disk.vhd", under},
      {L"./disk.vhd", under},
      {L"sub\\disk.vhd", L"sub\\disk.vhd"},
      {L"E:\\other\\disk.vhd", L"E:\\other\\disk.vhd"},
      {L"/srv/other/disk.vhd", L"/srv/other/disk.vhd"},
      {L"..\\disk.vhd", L"..\\disk.vhd"},
      // At the top of the file system, not under the root.
      {L"/disk.vhd", L"/disk.vhd"},
      {L"\\disk.vhd", L"\\disk.vhd"},
  };
  // GetFullPath works on the text alone: the root and the files named here need not exist.
  const host_file_browser_t browser(root);
  for (const auto& c : cases) EXPECT_EQ(browser.GetFullPath(c.name), c.full) << util::str_t(c.name).str();
}

// GoogleTest builds a new fixture object for each test, so a test that writes to disk.vhd does not
// change what the next one finds.
class HostBrowserFiles : public testing::Test {
 protected:
  void SetUp() override {
    write_file(m_dir / "disk.vhd", "0123456789");
    // An ASSERT in SetUp keeps the test body from running, so a failed setup isn't reported as
    // wrong item kinds.
    ASSERT_TRUE(std::filesystem::create_directory(m_dir / "parents"));
  }
  std::wstring Root() const { return BrowserWide(m_dir.path()); }
  std::wstring Full(const std::string& name) const { return BrowserWide(m_dir / name); }

  temp_dir_t m_dir;
};

TEST_F(HostBrowserFiles, KindsAndExistenceOfItems) {
  host_file_browser_t browser(Root());
  // The kinds seen here are 2 for a file, 1 for a directory and 0 for nothing there. Exists must
  // agree with them, so it is compared with kind != 0 and not listed separately.
  const struct {
    std::wstring name;
    std::int32_t kind;
  } cases[] = {{L"disk.vhd", 2}, {L"./parents", 1}, {L"missing.vhd", 0}, {Full("disk.vhd"), 2}, {Full("gone"), 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(browser.GetItemKind(c.name), c.kind) << util::str_t(c.name).str();
    EXPECT_EQ(browser.Exists(c.name), c.kind != 0) << util::str_t(c.name).str();
  }
  EXPECT_EQ(browser.GetName(), L"Host file system browser");
}

TEST_F(HostBrowserFiles, OpensInItsModeAndItsCloneReadsOnly) {
  const auto browser = std::make_shared<host_file_browser_t>(Root());
  EXPECT_FALSE(browser->IsReadOnly());
  const filesys_object_ptr_t writable = browser->OpenFile(L"disk.vhd");
  EXPECT_EQ(writable->WriteAt(0, "AB", 2), 2);
  // The writer is closed before the clone opens the same file. On Windows a read-only open that
  // lets others only read would conflict with a handle still open for writing.
  writable->Close();

  const auto clone = browser->CloneReadOnly();
  EXPECT_TRUE(clone->IsReadOnly());
  const filesys_object_ptr_t readOnly = clone->OpenFile(L"disk.vhd");
  char buffer[4] = {};
  EXPECT_EQ(readOnly->ReadAt(0, buffer, 4), 4);
  // "AB" from the writable browser followed by the original "23" shows that the clone looks at the
  // same file, not at a copy.
  EXPECT_EQ(std::string(buffer, 4), "AB23");
  // The check asks just for some failure, because the text of a refused write can differ by
  // platform.
  EXPECT_NE(what_of([&] { readOnly->WriteAt(0, "x", 1); }), testsupport::kNoException);

  // The error names the resolved path, not the name passed in, so the expected text is built
  // through GetFullPath.
  const std::string missing = util::str_t(browser->GetFullPath(L"missing.vhd")).str();
  EXPECT_THAT(what_of([&] { browser->OpenFile(L"missing.vhd"); }),
              HasSubstr("\n--tr:Host File Browser: Failed to create file '" + missing + "'."));
}

TEST_F(HostBrowserFiles, AccessAskedOtherThanTheBrowsersMode) {
  const std::string path = m_dir / "disk.vhd";
  const auto readOnlyBrowser = std::make_shared<host_file_browser_t>(Root(), true, false);
  // The last argument asks for read-only access. A read-only browser refuses false before any
  // write is tried, and still serves true.
  EXPECT_EQ(what_of([&] { readOnlyBrowser->OpenFileWithAccess(BrowserWide(path), false); }),
            "Failed to open file '" + path + "' for write on read only file system");
  EXPECT_EQ(readOnlyBrowser->OpenFileWithAccess(BrowserWide(path), true)->GetSize(), 10u);

  // A writable browser serves a read-only file through its read-only clone.
  const auto writableBrowser = std::make_shared<host_file_browser_t>(Root());
  const filesys_object_ptr_t readOnly = writableBrowser->OpenFileWithAccess(BrowserWide(path), true);
  EXPECT_NE(what_of([&] { readOnly->WriteAt(0, "x", 1); }), testsupport::kNoException);
  // The Windows build's read-only open lets others read only.
  readOnly->Close();
  // Asked for write access, the browser still opens for writing; serving a read-only file before
  // did not change its own mode.
  EXPECT_EQ(writableBrowser->OpenFileWithAccess(BrowserWide(path), false)->WriteAt(0, "Z", 1), 1);
}

// A carrier whose opens fail a given number of times; counts its calls.
class failing_carrier_t : public filesys::filesys_browser_t {
 public:
  explicit failing_carrier_t(int failures, bool readOnly = false) : m_failures(failures), m_readOnly(readOnly) {}

  // Counts attempts, failed ones included, so the tests can compare it directly with the allowed
  // number of attempts.
  int opens = 0;
  int clones = 0;

  std::int32_t GetItemKind(const std::wstring&) override { return 2; }
  filesys_object_ptr_t OpenFile(const std::wstring& name) override { return Open(); }
  filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) override { return Open(); }
  std::wstring GetName() override { return L"carrier"; }
  bool IsReadOnly() override { return m_readOnly; }
  // The clone never fails and is read-only. It has counters of its own, so opens made through it
  // do not appear in this carrier's count.
  std::shared_ptr<filesys_browser_i> CloneReadOnly() override {
    ++clones;
    return std::make_shared<failing_carrier_t>(0, true);
  }

 private:
  // Both ways of opening end here, so they share one counter. With one failure set, the first call
  // throws and the second returns an object.
  filesys_object_ptr_t Open() {
    ++opens;
    // The attempt number travels as the exception's code, which lets a test tell which attempt's
    // exception reached the caller.
    if (opens <= m_failures) throw exc::runtime_exc_t("Sharing violation.", opens);
    return std::make_shared<filesys::filesys_object_t>();
  }

  int m_failures;
  bool m_readOnly;
};

TEST(BrowserWithOpenRetries, SettingsHaveTheirFloors) {
  // The count is raised to at least 1 and the delay to at least 100 ms, each on its own: {20, 3}
  // keeps its 20 and gets a delay of 100.
  const struct {
    std::int32_t count;
    std::int32_t delay;
    std::int32_t keptCount;
    std::int32_t keptDelay;
  } cases[] = {{0, 10, 1, 100}, {-5, -1, 1, 100}, {20, 3, 20, 100}, {2, 250, 2, 250}};
  for (const auto& c : cases) {
    // create returns the general browser interface, so the wrapper's settings can be read only
    // after a cast.
    const auto wrapped = std::dynamic_pointer_cast<filesys_browser_with_open_retries_t>(
        filesys_browser_with_open_retries_t::create(std::make_shared<failing_carrier_t>(0), c.count, c.delay));
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->GetRetryCount(), c.keptCount) << c.count;
    EXPECT_EQ(wrapped->GetRetryDelayMs(), c.keptDelay) << c.delay;
  }
  EXPECT_EQ(what_of([] { filesys_browser_with_open_retries_t::create(nullptr, 3, 100); }),
            "filesys_browser_with_open_retries_t::create(): Incorrect parameter <carrier: {null}>");
}

TEST(BrowserWithOpenRetries, OneAttemptWithoutRetriesAndAPauseBetweenTwo) {
  const auto once = std::make_shared<failing_carrier_t>(1);
  // The count means attempts in total, not extra tries. 0 is raised to 1, so a single failure
  // already reaches the caller.
  const auto single = filesys_browser_with_open_retries_t::create(once, 0, 10);
  EXPECT_EQ(what_of([&] { single->OpenFile(L"disk.vhd"); }), "Sharing violation.");
  EXPECT_EQ(once->opens, 1);

  const auto twice = std::make_shared<failing_carrier_t>(1);
  const auto retried = filesys_browser_with_open_retries_t::create(twice, 2, 10);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(retried->OpenFileByFullPath(L"/vm/disk.vhd"), nullptr);
  // The requested 10 ms was raised to 100. Only a lower bound is checked, since a loaded machine
  // may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(twice->opens, 2);
}

// The pause hook is a plain function pointer and carries no context, so the recorder has to keep
// its results in a global.
std::vector<std::int32_t> g_pauses;
void RecordPause(std::int32_t ms) { g_pauses.push_back(ms); }

TEST(BrowserWithOpenRetries, AReplacedPauseIsTakenBetweenAttemptsAndNullRestoresTheSleep) {
  // The list outlives the test, so pauses left from a repeated run in the same process would spoil
  // the comparison below.
  g_pauses.clear();
  const auto previous = filesys::set_open_retry_pause(&RecordPause);
  const auto carrier = std::make_shared<failing_carrier_t>(2);
  // Two failures out of four allowed attempts mean two pauses. The third attempt succeeds, so
  // nothing is recorded after it.
  const auto browser = filesys_browser_with_open_retries_t::create(carrier, 4, 250);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(browser->OpenFile(L"disk.vhd"), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << "no sleep";
  EXPECT_EQ(g_pauses, (std::vector<std::int32_t>{250, 250}));
  // Each call returns the hook it replaces. Passing null and then reading the hook back through
  // the next call shows that null selected the built-in sleep.
  EXPECT_EQ(filesys::set_open_retry_pause(nullptr), &RecordPause);
  EXPECT_EQ(filesys::set_open_retry_pause(previous), previous) << "null put the sleep back";
  const auto again = std::make_shared<failing_carrier_t>(1);
  const auto slept = std::chrono::steady_clock::now();
  EXPECT_NE(filesys_browser_with_open_retries_t::create(again, 2, 100)->OpenFile(L"disk.vhd"), nullptr);
  // The elapsed time shows that real sleeping is back, and the unchanged size of 2 that the
  // recorder is no longer called.
  EXPECT_GE(std::chrono::steady_clock::now() - slept, std::chrono::milliseconds(100));
  EXPECT_EQ(g_pauses.size(), 2u);
}

TEST(BrowserWithOpenRetries, FailuresButTheLastAreWarningsAndTheLastPassesUnchanged) {
  const struct {
    const char* name;
    bool byFullPath;
    const char* separator;
  } cases[] = {{"relative", false, "': "}, {"full path", true, "' by full path: "}};
  for (const auto& c : cases) {
    // A new capture for each case keeps the first case's warnings out of the second case's count.
    log_capture_t log;
    // A hundred failures are far more than the three attempts, so no attempt can succeed.
    const auto carrier = std::make_shared<failing_carrier_t>(100);
    const auto browser = filesys_browser_with_open_retries_t::create(carrier, 3, 100);
    // The exception is caught here rather than through what_of because its code is checked as well
    // as its text.
    try {
      if (c.byFullPath)
        browser->OpenFileByFullPath(L"/vm/disk.vhd");
      else
        browser->OpenFile(L"disk.vhd");
      ADD_FAILURE() << c.name << ": opened";
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_STREQ(e.what(), "Sharing violation.") << c.name;
      // Code 3 belongs to the third attempt, so the caller gets the last exception itself, not the
      // first one or a wrapper.
      EXPECT_EQ(e.get_code(), 3) << c.name;
    }
    EXPECT_EQ(carrier->opens, 3) << c.name;
    const std::string name = c.byFullPath ? "/vm/disk.vhd" : "disk.vhd";
    const std::string text = log.text();
    for (const char* counter : {"1/3", "2/3"}) {
      // The two full stops are expected: one ends the carrier's message and the other is added by
      // the warning.
      EXPECT_THAT(text, HasSubstr("Failed to create/open file '" + name + c.separator + "Sharing violation..\n"))
          << c.name;
      EXPECT_THAT(text, HasSubstr(std::string("  Retrying (") + counter + ") in 100 ms...\n")) << c.name;
    }
    // Three attempts have two gaps. The exact count rules out a "Retrying" line after the last
    // failure.
    EXPECT_EQ(Count(text, "Retrying ("), 2u) << c.name;
  }
}

TEST(BrowserWithOpenRetries, WrappingTwiceKeepsTheFirstAndClonesAreWrappedAlike) {
  const auto carrier = std::make_shared<failing_carrier_t>(0);
  const auto first = filesys_browser_with_open_retries_t::create(carrier, 3, 200);
  // Wrapping a wrapper returns the same object and ignores the new settings. Nested wrappers would
  // multiply the attempts, 9 times 3 in this case.
  EXPECT_EQ(filesys_browser_with_open_retries_t::create(first, 9, 900), first);

  // The carrier is cloned once and its clone gets a wrapper with the same settings. The values 3
  // and 200 also confirm that the second create call changed nothing in the first wrapper.
  const auto clone = std::dynamic_pointer_cast<filesys_browser_with_open_retries_t>(first->CloneReadOnly());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(carrier->clones, 1);
  EXPECT_TRUE(clone->IsReadOnly());
  EXPECT_EQ(clone->GetRetryCount(), 3);
  EXPECT_EQ(clone->GetRetryDelayMs(), 200);
  EXPECT_EQ(first->GetName(), L"carrier");
  EXPECT_EQ(first->GetItemKind(L"x"), 2);
  EXPECT_FALSE(first->IsReadOnly());
}

}  // namespace
