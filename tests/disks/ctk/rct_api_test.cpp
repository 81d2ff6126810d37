// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/rct_api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/win_sys_exc.h"
#include "disks/ctk/virt_disk_library.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace rct_api_test {
namespace {

using rctapi::IVirtDiskLibrary;
using testing::HasSubstr;

constexpr std::uint64_t kMiB = 1 << 20;
// The end of the whole-disk range when the failure comes before a capacity is known.
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// The rctX form ends in a number group that rctC lacks. Each form has its own error text, and
// anything that begins otherwise gets the generic one.
TEST(RctIdentifier, ParsesBothFormsAndRefusesOthers) {
  struct case_t {
    std::wstring text;
    std::string error;  // empty: parses
  };
  const std::wstring x = L"rctX:0a1b2c3d:0001:0002:A1B2:010203040506:0000000F";
  const std::wstring c = L"rctC:0a1b2c3d:0001:0002:A1B2:010203040506";
  const std::string xError = "Incorrect RCT (rctX) identifier format <descriptor: \"";
  const std::string cError = "Incorrect RCT (rctC) identifier format <descriptor: \"";
  const std::string generic = "Incorrect RCT identifier format <descriptor: \"";
  std::wstring misplaced = x;
  // Moves the colon after the first group one place to the right. The length stays at 50, so only
  // a check of the separators' positions can refuse it.
  std::swap(misplaced[13], misplaced[14]);
  // The full rctX text has 50 characters, so 49 and 51 are both refused. The prefix is
  // case-sensitive, as RCTX falls to the generic error, and a wrong digit is reported with its
  // whole group.
  const case_t cases[] = {
      {x, ""},
      {c, ""},
      {x.substr(0, 49), xError},
      {x + L"0", xError},
      {misplaced, xError},
      {c + L"0", cError},
      {L"rctX:0a1b2c3g:0001:0002:A1B2:010203040506:0000000F", "Invalid hexadecimal number: '0a1b2c3g'."},
      {L"rctF:FFFFFFFF:FFFF:FFFF:FFFF:FFFFFFFFFFFF:FFFFFFFF", generic},
      {L"RCTX:0a1b2c3d:0001:0002:A1B2:010203040506:0000000F", generic},
      {L"abc", generic + "abc\">"},
  };
  for (const case_t& k : cases) {
    SCOPED_TRACE(std::string(k.text.begin(), k.text.end()));
    rctapi::identifier id;
    const std::string error = testsupport::first_msg_of([&] { id.Parse(k.text); });
    if (k.error.empty()) {
      EXPECT_EQ(error, testsupport::kNoException);
    } else {
      EXPECT_THAT(error, testing::StartsWith(k.error));
    }
  }
  rctapi::identifier ix;
  ix.Parse(x);
  EXPECT_TRUE(ix.isX);
  EXPECT_FALSE(ix.isC);
  // The rctX form keeps its complete text, while rctC below keeps only the GUID, rewritten with
  // dashes and without its prefix.
  EXPECT_EQ(ix.text, x);
  EXPECT_EQ(ix.number, 15u);
  const util::windows_guid_t g = ix.id.to_windows_layout();
  EXPECT_EQ(g.Data1, 0x0a1b2c3du);
  EXPECT_EQ(g.Data2, 1u);
  EXPECT_EQ(g.Data3, 2u);
  const std::vector<unsigned> data4(g.Data4, g.Data4 + 8);
  // The fourth group A1B2 is stored with its bytes swapped, as B2 A1, while the last group keeps
  // the order in which it is written.
  EXPECT_EQ(data4, (std::vector<unsigned>{0xB2, 0xA1, 1, 2, 3, 4, 5, 6}));
  rctapi::identifier ic;
  ic.Parse(c);
  EXPECT_TRUE(ic.isC);
  EXPECT_EQ(ic.text, L"0a1b2c3d-0001-0002-A1B2-010203040506");
  // Without a number group the number is 0, and the GUID still equals that of the rctX form.
  EXPECT_EQ(ic.number, 0u);
  EXPECT_EQ(ic.id, ix.id);
}

// A library that answers from a script and records what it is asked.
class fake_library_t : public IVirtDiskLibrary {
 public:
  // The scripted reply to one QueryChanges call: the ranges, how far the query got, and the return
  // code, where 0 means success.
  struct answer_t {
    std::vector<query_range_t> ranges;
    std::uint64_t processed = 0;
    std::uint32_t code = 0;
  };

  // The defaults describe a system on which binding, opening and the size query succeed, so a test
  // changes only what it wants to fail. Answers have to be supplied, since a query without one
  // fails.
  std::uint32_t osMajor = 10;
  std::string bindFailure;
  std::uint32_t openCode = 0;
  std::uint32_t sizeCode = 0;
  std::uint64_t size = 3 * kMiB;
  std::vector<answer_t> answers;

  // Offset and length of each query in call order, including those that are answered with an
  // error.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> queries;
  std::uint32_t openVersion = 0;
  int opens = 0;
  int closes = 0;

  void Bind() override {
    if (!bindFailure.empty()) throw exc::win_sys_exc_t(bindFailure, 127);
  }
  std::uint32_t GetOsMajorVersion() override { return osMajor; }
  std::string GetOsDescription() override { return "Test OS 6.3"; }
  // The version is recorded before the scripted failure, but a handle is given out only on
  // success. The other methods check for that handle, so using one that was not opened fails the
  // test.
  std::uint32_t Open(const std::wstring&, std::uint32_t version, const util::guid_t&, handle_t& handle) override {
    openVersion = version;
    if (openCode != 0) return openCode;
    ++opens;
    handle = 77;
    return 0;
  }
  std::uint32_t GetVirtualSize(handle_t handle, std::uint64_t& value) override {
    EXPECT_EQ(handle, 77u);
    value = size;
    return sizeCode;
  }
  // Answers are used up in order, one per call. Once they run out the call returns an error and
  // leaves both outputs untouched.
  std::uint32_t QueryChanges(handle_t handle, const std::wstring& id, std::uint64_t offset, std::uint64_t length,
                             std::vector<query_range_t>& ranges, std::uint64_t& processed) override {
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(id, L"rctX:0a1b2c3d:0001:0002:A1B2:010203040506:0000000F");
    queries.emplace_back(offset, length);
    // A library that never advances must not hold the test.
    if (queries.size() > answers.size() || queries.size() > 100) return 87;
    // This call has already been added to queries, so its answer is at the size minus one.
    const answer_t& a = answers[queries.size() - 1];
    ranges = a.ranges;
    processed = a.processed;
    return a.code;
  }
  void Close(handle_t handle) override {
    EXPECT_EQ(handle, 77u);
    ++closes;
  }
};

// The identifier must be the one QueryChanges expects. No capacity is given, so GetChanges has to
// ask the library for the size.
rctapi::parameters params_of(std::int32_t diskType = rctapi::kDiskTypeVhdx) {
  rctapi::parameters params;
  params.diskType = diskType;
  params.point = std::make_shared<rctapi::identifier>();
  params.point->Parse(L"rctX:0a1b2c3d:0001:0002:A1B2:010203040506:0000000F");
  return params;
}

// Each query asks for all that remains, and the next one starts where the processed length ends:
// 0, 1 MiB and 2 MiB on a disk of 3 MiB. The loop ends when nothing remains.
TEST(RctQuery, GathersChangesSixtyFourAtATimeAdvancingByTheProcessedLength) {
  fake_library_t library;
  fake_library_t::answer_t first, second, third;
  // The first answer leaves gaps and stays 64 ranges. The second is 64 adjoining pieces that fill
  // the MiB from 1 to 2, and the third repeats one range of 100 bytes that touches it, so these
  // two become a single range.
  for (std::uint64_t k = 0; k < 64; ++k) {
    first.ranges.push_back({k * 16384, 4096});
    second.ranges.push_back({kMiB + k * 16384, 16384});
    third.ranges.push_back({2 * kMiB, 100});
  }
  first.processed = second.processed = third.processed = kMiB;
  library.answers = {first, second, third};
  ctk_test::console_capture_t console(CCommonLibCtx::Instance()->GetCoutMultiplexor());
  log_capture_t log;
  const auto changes = rctapi::GetChanges(library, L"C:\\vm\\disk.vhdx", params_of());
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> queries = {
      {0, 3 * kMiB}, {kMiB, 2 * kMiB}, {2 * kMiB, kMiB}};
  EXPECT_EQ(library.queries, queries);
  // 64 separate ranges plus the joined one make 65. Their length is 262144 + 1048576 + 100 =
  // 1310820 bytes, the total that the log reports.
  ASSERT_EQ(changes->size(), 65u);
  EXPECT_EQ(changes->front(), (util::rangeset_t{0, 4096}));
  EXPECT_EQ(changes->back(), (util::rangeset_t{kMiB, 2 * kMiB + 100}));
  EXPECT_EQ(rctapi::GetRangesLength(changes), 64 * 4096 + kMiB + 100);
  EXPECT_EQ(library.openVersion, 2u);
  EXPECT_EQ(library.closes, 1);
  EXPECT_TRUE(console.lines().empty());
  EXPECT_THAT(log.text(), HasSubstr("[RctAPI] Disk 'C:\\vm\\disk.vhdx' capacity is 3145728 bytes\n"));
  EXPECT_THAT(log.text(), HasSubstr("[RctAPI] Total changes for point rctX:0a1b2c3d:0001:0002:A1B2:010203040506:"
                                    "0000000F: 1310820 bytes"));
}

// On failure GetChanges does not throw: it reports the whole disk as changed, so that no change is
// missed, and tells the console once.
TEST(RctQuery, AFailedQueryGivesTheWholeDiskAndOneConsoleNotice) {
  struct case_t {
    const char* name;
    std::function<void(fake_library_t&, rctapi::parameters&)> arrange;
    std::string reason;
    // The end depends on what is known when the failure comes: a given capacity is used even if
    // nothing was opened, the queried size once it has been read, and the largest 64-bit value
    // otherwise.
    std::uint64_t end;
    int closes;
  };
  // Succeeds for the first 1.5 MiB and reports a small range. That range must not show in the
  // result, because a later failure discards what was gathered.
  const fake_library_t::answer_t half{{{0, 10}}, kMiB + kMiB / 2, 0};
  // The number of closes follows the step that fails: 0 up to and including the open, 1 from the
  // size query on. In the row that processes too much, 2 MiB is within the disk's 3 MiB but more
  // than the 1572864 bytes left after the first answer.
  const case_t cases[] = {
      {"an old system", [](fake_library_t& l, rctapi::parameters&) { l.osMajor = 6; },
       "Failed to get RCT changes: Test OS 6.3 doesn't support Native CBT", kAll, 0},
      {"an old system, capacity given",
       [](fake_library_t& l, rctapi::parameters& p) {
         l.osMajor = 9;
         p.capacityKnown = true;
         p.capacity = 5 * kMiB;
       },
       "doesn't support Native CBT", 5 * kMiB, 0},
      {"a missing method",
       [](fake_library_t& l, rctapi::parameters&) {
         l.bindFailure = "Failed to load method 'QueryChangesVirtualDisk' from virtdisk.dll";
       },
       "Failed to load method 'QueryChangesVirtualDisk' from virtdisk.dll", kAll, 0},
      {"a failing open", [](fake_library_t& l, rctapi::parameters&) { l.openCode = 2; },
       "Failed to open VHD/VHDX/VHDS disk 'disk.vhdx' in readonly mode", kAll, 0},
      {"an unknown disk type", [](fake_library_t&, rctapi::parameters& p) { p.diskType = 4; },
       "Failed to open VHD/VHDX/VHDS disk 'disk.vhdx' in readonly mode: Incorrect <parameters.diskType> value", kAll,
       0},
      {"a failing size query", [](fake_library_t& l, rctapi::parameters&) { l.sizeCode = 5; },
       "Failed to get virtual disk info {GET_VIRTUAL_DISK_INFO_SIZE} for disk 'disk.vhdx'", kAll, 1},
      {"a failing change query", [&](fake_library_t& l, rctapi::parameters&) { l.answers = {half, {{}, 0, 31}}; },
       "Failed to query changes for disk 'disk.vhdx'", 3 * kMiB, 1},
      {"a query that processes nothing", [](fake_library_t& l, rctapi::parameters&) { l.answers = {{{{0, 10}}, 0, 0}}; },
       "processed 0 bytes of the 3145728 that remain", 3 * kMiB, 1},
      {"a query that processes more than remains",
       [&](fake_library_t& l, rctapi::parameters&) { l.answers = {half, {{}, 2 * kMiB, 0}}; },
       "the query at offset 1572864 processed 2097152 bytes of the 1572864 that remain", 3 * kMiB, 1},
      {"more ranges than asked for",
       [](fake_library_t& l, rctapi::parameters&) {
         // The processed length is right for the whole disk, so the count alone, one above the 64
         // allowed, makes this answer fail.
         l.answers = {{std::vector<IVirtDiskLibrary::query_range_t>(65, {0, 1}), 3 * kMiB, 0}};
       },
       "65 ranges came back from one query", 3 * kMiB, 1},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    fake_library_t library;
    rctapi::parameters params = params_of();
    c.arrange(library, params);
    // This multiplexor is shared by the process, and the capture leaves it at the end of each
    // round, so a row counts only its own notice.
    ctk_test::console_capture_t console(CCommonLibCtx::Instance()->GetCoutMultiplexor());
    log_capture_t log;
    const auto changes = rctapi::GetChanges(library, L"disk.vhdx", params);
    const std::vector<util::rangeset_t> whole = {{0, c.end}};
    EXPECT_EQ(*changes, whole);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::StartsWith("--asyncNtf:--ct:"));
    EXPECT_THAT(lines[0], HasSubstr(c.reason));
    EXPECT_EQ(library.closes, c.closes) << "an opened disk is closed on every path";
    EXPECT_THAT(log.text(), HasSubstr("[RctAPI] Failed to get changes for point rctX:0a1b2c3d:0001:0002:A1B2:"
                                      "010203040506:0000000F: Forcing full disk changes"));
  }
}

// The given capacity of 2 MiB replaces the library's 3 MiB, so one answer that processes 2 MiB
// completes the disk and a second query would fail.
TEST(RctQuery, AVhdSetOpensWithTheThirdVersionAndAGivenCapacityIsNotAsked) {
  fake_library_t library;
  library.sizeCode = 5;  // asking would fail
  library.answers = {{{{4096, 4096}}, 2 * kMiB, 0}};
  rctapi::parameters params = params_of(rctapi::kDiskTypeVhdSet);
  params.capacityKnown = true;
  params.capacity = 2 * kMiB;
  const auto changes = rctapi::GetChanges(library, L"set.vhds", params);
  // The library reports offset and length while the result holds begin and end, so {4096, 4096}
  // becomes [4096, 8192).
  EXPECT_EQ(*changes, (std::vector<util::rangeset_t>{{4096, 8192}}));
  EXPECT_EQ(library.openVersion, 3u);
}

// The overload without a library argument uses the one of the process. Here it fails before a
// capacity is known, so the range runs to the largest 64-bit value and the console gets one
// notice.
TEST(RctQuery, TheProcessLibraryOfThisBuildGivesTheWholeDisk) {
  ctk_test::console_capture_t console(CCommonLibCtx::Instance()->GetCoutMultiplexor());
  const auto changes = rctapi::GetChanges(L"disk.vhdx", params_of());
  EXPECT_EQ(*changes, (std::vector<util::rangeset_t>{{0, kAll}}));
  EXPECT_EQ(console.lines().size(), 1u);
}

}  // namespace
}  // namespace rct_api_test
