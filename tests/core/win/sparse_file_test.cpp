// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/sparse_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/win_sys_exc.h"
#include "core/util/clone_extent.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/windows_api.h"

#include <winioctl.h>
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testsupport::temp_dir_t;
using testsupport::what_of;

// One control request as the seam saw it.
struct request_t {
  // Checks the device requests behind sparse marking, zeroing and extent cloning, both against the
  // real system and against a recording call. While a seam_t lives, RecordingCall receives the
  // requests, notes them in the state behind g_seam and answers as the test has set it. The tests
  // then read the recorded requests, the exception codes and the captured log. Without a seam_t
  // the system itself answers.
  std::uint32_t code;
  std::vector<unsigned char> input;
  // Size of the file at the moment of the request, which shows whether a target had already grown
  // by then.
  std::uint64_t targetSize;
};

// The seam's state: what it saw and how it answers (0: success; else that
// last error, with 0 standing for a failure that leaves no code).
struct seam_state_t {
  std::vector<request_t> requests;
  bool fail = false;
  DWORD error = 0;
};
// RecordingCall has no context argument, so it finds its state here. Null outside the lifetime of
// a seam_t.
seam_state_t* g_seam = nullptr;

// Follows DeviceIoControl: nonzero for success, 0 for failure with the reason in the last error.
// The output arguments are not used.
int RecordingCall(win::handle_t file, std::uint32_t code, const void* input, std::uint32_t inputSize, void*,
                  std::uint32_t, std::uint32_t*) {
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  const auto* bytes = static_cast<const unsigned char*>(input);
  // Copies the input, since the caller's buffer need not outlive the call.
  g_seam->requests.push_back({code, std::vector<unsigned char>(bytes, bytes + inputSize),
                              static_cast<std::uint64_t>(size.QuadPart)});
  if (!g_seam->fail) return 1;
  // Set as the last step, so that no other system call here can overwrite the code.
  SetLastError(g_seam->error);
  return 0;
}

class seam_t {
 public:
  // Swaps the call in and keeps the former one for the destructor. Use one at a time: the
  // destructor sets g_seam to null, not back to an earlier state.
  seam_t() : m_previous(win::set_device_io_control_call(&RecordingCall)) { g_seam = &state; }
  ~seam_t() {
    win::set_device_io_control_call(m_previous);
    g_seam = nullptr;
  }
  seam_state_t state;

 private:
  win::device_io_control_call_t m_previous;
};

// Copies the bytes out, so the offset needs no alignment. Eight bytes must exist from there on,
// which callers check through the input's size.
std::uint64_t U64At(const std::vector<unsigned char>& bytes, std::size_t at) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

// The temporary stream closes at the end of its statement, so the content is written before a test
// opens the file.
std::string MakeFile(const temp_dir_t& dir, const std::string& name, std::size_t size) {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary) << std::string(size, 's');
  return util::filesys::FixPath(path);
}

// Returns the system code of the exception, or -1 when the action throws nothing. Exceptions of
// other types pass through.
std::int32_t CloneCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const exc::win_sys_exc_t& e) {
    return e.get_code();
  }
  return -1;
}

// What the system under wine answers: sparse marking works, zero data and
// cloning are not supported (50), volumes do not report sparse support.
TEST(WinSparseFile, TheSystemsOwnAnswers) {
  temp_dir_t dir;
  const std::string path = MakeFile(dir, "f", 8192);
  EXPECT_FALSE(win::IsSparseSupported(path));
  auto file = win::OpenExisting(path);
  win::SetSparse(file->GetHandle());
  EXPECT_EQ(CloneCodeOf([&] { win::SetZeroData(file, 0, 4096); }), ERROR_NOT_SUPPORTED);
  EXPECT_THAT(what_of([&] { win::SetZeroData(file, 0, 4096); }),
              HasSubstr("Sparse file: Failed to set zero data in file"));
  auto source = win::OpenExisting(MakeFile(dir, "s", 4096));
  EXPECT_EQ(CloneCodeOf([&] { file->DuplicateExtent(0, source, 0, 4096); }), ERROR_NOT_SUPPORTED);
  // Cuts the file from 8192 to exactly 5100 bytes, without rounding to a block.
  win::SetEndOfFileNt(file->GetHandle(), 5100);
  EXPECT_EQ(file->GetSize(), 5100u);
  EXPECT_THAT(what_of([] { win::IsSparseSupported("Q:\\no\\such\\volume"); }),
              HasSubstr("Failed to check support for sparse files:"));
}

TEST(WinSparseFile, RequestsCarryTheirBytes) {
  temp_dir_t dir;
  auto file = win::OpenExisting(MakeFile(dir, "f", 100));
  auto source = win::OpenExisting(MakeFile(dir, "s", 100));
  // Recording starts here; the four actions below leave four requests in the same order.
  seam_t seam;
  win::SetSparse(file->GetHandle());
  win::SetZeroData(file, 4096, 8192);
  win::SetZeroData(file, 70, 0);
  file->DuplicateExtent(30, source, 10, 50);
  const auto& seen = seam.state.requests;
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].code, static_cast<std::uint32_t>(FSCTL_SET_SPARSE));
  EXPECT_EQ(seen[0].input, std::vector<unsigned char>{1});
  EXPECT_EQ(seen[1].code, static_cast<std::uint32_t>(FSCTL_SET_ZERO_DATA));
  ASSERT_EQ(seen[1].input.size(), 16u);
  EXPECT_EQ(U64At(seen[1].input, 0), 4096u);
  // The second value is the end of the range, not its length: 4096 + 8192 = 12288.
  EXPECT_EQ(U64At(seen[1].input, 8), 4096u + 8192u);
  // A length of 0 passes an empty range on.
  EXPECT_EQ(U64At(seen[2].input, 0), 70u);
  EXPECT_EQ(U64At(seen[2].input, 8), 70u);
  EXPECT_EQ(seen[3].code, 0x98344u);
  ASSERT_EQ(seen[3].input.size(), 32u);
  // The request orders its fields differently from the arguments. DuplicateExtent takes target
  // offset 30, source, source offset 10 and size 50; the bytes hold the source handle, then 10, 30
  // and 50.
  EXPECT_EQ(U64At(seen[3].input, 0), reinterpret_cast<std::uint64_t>(source->GetHandle()));
  EXPECT_EQ(U64At(seen[3].input, 8), 10u);
  EXPECT_EQ(U64At(seen[3].input, 16), 30u);
  EXPECT_EQ(U64At(seen[3].input, 24), 50u);
}

// The host-file clone both builds call is the block clone here.
TEST(WinSparseFile, TheHostFileCloneIsTheBlockClone) {
  temp_dir_t dir;
  auto source = win::OpenExisting(MakeFile(dir, "s", 100));
  auto target = win::OpenExisting(MakeFile(dir, "t", 10));
  {
    // Lives only in this block, so the check after it reaches the real system again.
    seam_t seam;
    util::clone_file_extent(target, 30, source, 10, 50);
    ASSERT_EQ(seam.state.requests.size(), 1u);
    const request_t& seen = seam.state.requests[0];
    EXPECT_EQ(seen.code, 0x98344u);
    ASSERT_EQ(seen.input.size(), 32u);
    EXPECT_EQ(U64At(seen.input, 0), reinterpret_cast<std::uint64_t>(source->GetHandle()));
    EXPECT_EQ(U64At(seen.input, 8), 10u);
    EXPECT_EQ(U64At(seen.input, 16), 30u);
    EXPECT_EQ(U64At(seen.input, 24), 50u);
    // The target had 10 bytes and the range ends at 30 + 50 = 80, so it was grown before the
    // request went out.
    EXPECT_EQ(seen.targetSize, 80u);
  }
  EXPECT_EQ(CloneCodeOf([&] { util::clone_file_extent(target, 0, source, 0, 64); }), ERROR_NOT_SUPPORTED);
}

TEST(WinSparseFile, AShortTargetGrowsBeforeTheCloneAndALongOneKeepsItsSize) {
  temp_dir_t dir;
  auto source = win::OpenExisting(MakeFile(dir, "s", 4096));
  auto shortTarget = win::OpenExisting(MakeFile(dir, "short", 10));
  auto longTarget = win::OpenExisting(MakeFile(dir, "long", 1000));
  seam_t seam;
  shortTarget->DuplicateExtent(100, source, 0, 50);
  longTarget->DuplicateExtent(100, source, 0, 50);
  ASSERT_EQ(seam.state.requests.size(), 2u);
  // 100 + 50 = 150 lies beyond the 10 bytes of the short target, but within the 1000 of the long
  // one, which therefore keeps its size.
  EXPECT_EQ(seam.state.requests[0].targetSize, 150u);
  EXPECT_EQ(seam.state.requests[1].targetSize, 1000u);
  EXPECT_EQ(longTarget->GetSize(), 1000u);
}

TEST(WinSparseFile, AnInvalidHandleIsRetriedFiveTimesThenFailsWithItsCode) {
  temp_dir_t dir;
  auto source = win::OpenExisting(MakeFile(dir, "s", 4096));
  auto target = win::OpenExisting(MakeFile(dir, "t", 4096));
  // A position to recognise later: the retries read the source, and must leave it where it was.
  source->Seek(7);
  test::core_log_capture_t log;
  seam_t seam;
  seam.state.fail = true;
  seam.state.error = ERROR_INVALID_HANDLE;
  EXPECT_EQ(CloneCodeOf([&] { target->DuplicateExtent(0, source, 512, 1024); }), ERROR_INVALID_HANDLE);
  // The first try and five retries.
  EXPECT_EQ(seam.state.requests.size(), 6u);
  EXPECT_EQ(source->GetPosition(), 7u);
  std::vector<std::string> warnings, errors;
  for (const std::string& line : log.lines()) {
    // Picks out the two messages of interest, so other log lines do not disturb the counts.
    if (line.find("Retrying duplicate extent.") != std::string::npos) warnings.push_back(line);
    if (line.find("Maximum retry count reached.") != std::string::npos) errors.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 5u) << log.text();
  for (int i = 0; i < 5; ++i) {
    EXPECT_THAT(warnings[i], HasSubstr("Attempt: [" + std::to_string(i + 1) + "/5], Target file: [" +
                                       target->GetPath() + "], Source file: [" + source->GetPath() +
                                       "], TgtOffset: [0], SrcOffset: [512], DataSize: [1024]"));
  }
  ASSERT_EQ(errors.size(), 1u) << log.text();
  // The final error repeats the last retry's number rather than counting a sixth.
  EXPECT_THAT(errors[0], HasSubstr("Attempt: [5/5]"));
}

// The source is read between tries: one that cannot be read fails the retry.
TEST(WinSparseFile, TheSourceIsReadBetweenTries) {
  temp_dir_t dir;
  const std::string sourcePath = MakeFile(dir, "s", 4096);
  // Opened without the right to read, so that the read between two tries fails.
  const HANDLE writeOnly = CreateFileW(util::utf8_to_wstr(sourcePath).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
  auto source = win::Attach(writeOnly, sourcePath);
  auto target = win::OpenExisting(MakeFile(dir, "t", 4096));
  test::core_log_capture_t log;
  seam_t seam;
  seam.state.fail = true;
  seam.state.error = ERROR_INVALID_HANDLE;
  // The code is that of the failed read, not the invalid handle the seam reports, and the second
  // request is never sent.
  EXPECT_EQ(CloneCodeOf([&] { target->DuplicateExtent(0, source, 0, 1024); }), ERROR_ACCESS_DENIED);
  EXPECT_EQ(seam.state.requests.size(), 1u);
}

TEST(WinSparseFile, OtherFailuresThrowAtOnceWithTheSystemsCode) {
  temp_dir_t dir;
  auto source = win::OpenExisting(MakeFile(dir, "s", 4096));
  auto target = win::OpenExisting(MakeFile(dir, "t", 4096));
  source->Seek(9);
  // Covers a failure with a code and one that leaves the last error at 0. Log and seam are made
  // anew in each round, so the counts start from nothing.
  for (const DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{0}}) {
    test::core_log_capture_t log;
    seam_t seam;
    seam.state.fail = true;
    seam.state.error = error;
    std::string text;
    try {
      target->DuplicateExtent(4096, source, 0, 100);
      // Reached only when nothing was thrown, which would otherwise show merely as an empty text
      // below.
      ADD_FAILURE() << "a failed request was taken as done, error " << error;
    } catch (const exc::win_sys_exc_t& e) {
      EXPECT_EQ(e.get_code(), static_cast<std::int32_t>(error));
      text = e.what();
    }
    EXPECT_THAT(text, HasSubstr("Failed to duplicate extent. Target file: " + target->GetPath() +
                                ", Source file: " + source->GetPath() +
                                ", TgtOffset: 4096, SrcOffset: 0, DataSize: 100"));
    if (error == 0) {
      EXPECT_THAT(text, HasSubstr("without an error code"));
    }
    EXPECT_EQ(seam.state.requests.size(), 1u) << error;
    // Still at 9, and the single request and the log confirm that no retry took place.
    EXPECT_EQ(source->GetPosition(), 9u);
    EXPECT_EQ(log.text().find("Retrying"), std::string::npos) << log.text();
  }
}

}  // namespace
