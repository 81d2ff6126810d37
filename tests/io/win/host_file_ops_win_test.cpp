// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows half of the host file operations where it differs from the
// Windows file's own factories.
#include "io/file/host_file_ops.h"

#include "core/win/windows_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <winioctl.h>

#include "core/exc/exceptions.h"
#include "core/win/impersonation.h"
#include "core/win/sparse_file.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace io;

// A new file on a share is made under the share's session, as every open
// of the Windows file is.
TEST(HostFileOpsWin, ANewFileOnAShareIsMadeUnderItsSession) {
  const auto mngr = std::make_shared<win::CImpersonationContextMngr>();
  const auto previous = win::SetImpersonationContextMngr(mngr);
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_IMPERSONATE, &own));
  auto context = std::make_shared<win::SImpersonationContext>();
  context->kind = win::SImpersonationContext::enLogonToken;
  context->token = win::make_shared_handle(own);
  mngr->AddContext(L"\\\\server\\share", context);
  {
    test::core_log_capture_t log;
    try {
      hostfile::create_exclusive("\\\\server\\share\\new");
    } catch (const std::exception&) {
      // Wine reaches no share: what counts is the session the call held.
    }
    bool found = false;
    for (const auto& line : log.lines()) found = found || line == "Found impersonation context for share [\\\\server\\share].";
    EXPECT_TRUE(found) << log.text();
  }
  win::SetImpersonationContextMngr(previous);
}

TEST(HostFileOpsWin, ANewFileIsNullWhereOneIsAndFailsNamingThePath) {
  testsupport::temp_dir_t dir;
  const host_file_ptr_t made = hostfile::create_exclusive(dir / "new");
  ASSERT_TRUE(made);
  EXPECT_EQ(hostfile::create_exclusive(dir / "new"), nullptr);
  try {
    hostfile::create_exclusive(dir / "missing/new");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to create or open file [" + dir / "missing/new" + "]."),
              std::string::npos)
        << e.what();
  }
}

// Zero-data requests as the system would get them: the range and the
// file's size at the time of the call.
struct zero_request_t {
  std::uint64_t from, to, sizeThen;
  bool operator==(const zero_request_t&) const = default;
};
std::vector<zero_request_t>* g_zeroRequests = nullptr;

int RecordZeroRequest(win::handle_t file, std::uint32_t code, const void* input, std::uint32_t inputSize, void*,
                      std::uint32_t, std::uint32_t*) {
  if (code != FSCTL_SET_ZERO_DATA || inputSize != 16) return 0;
  std::uint64_t range[2];
  std::memcpy(range, input, sizeof(range));
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  g_zeroRequests->push_back({range[0], range[1], static_cast<std::uint64_t>(size.QuadPart)});
  return 1;
}

// The zero-data request covers what lies inside the file; the rest of the
// range grows it, so the file ends where the range does.
TEST(HostFileOpsWin, ZeroRangesUseTheRequestInsideTheFileAndGrowItBeyond) {
  struct case_t {
    std::uint64_t offset, length;
    std::vector<zero_request_t> requests;
    std::uint64_t sizeAfter;
  };
  const std::vector<case_t> cases = {
      {2, 4, {{2, 6, 10}}, 10},   // inside
      {8, 6, {{8, 10, 10}}, 14},  // across the end: zeroed, then grown
      {10, 3, {}, 13},            // at the end
      {15, 1, {}, 16},            // past the end, the gap included
      {4, 0, {}, 10},             // nothing asked: no request
  };
  testsupport::temp_dir_t dir;
  std::vector<zero_request_t> seen;
  g_zeroRequests = &seen;
  const auto previous = win::set_device_io_control_call(&RecordZeroRequest);
  for (const case_t& c : cases) {
    const std::string path = dir / "zero";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "0123456789";
    seen.clear();
    const host_file_ptr_t file = win::OpenExisting(path);
    file->Seek(3);
    hostfile::zero_data(file, c.offset, c.length);
    EXPECT_EQ(seen, c.requests) << c.offset << "+" << c.length;
    EXPECT_EQ(file->GetSize(), c.sizeAfter) << c.offset << "+" << c.length;
    EXPECT_EQ(file->GetPosition(), 3u) << c.offset << "+" << c.length;
  }
  const host_file_ptr_t file = win::OpenExisting(dir / "zero");
  const std::uint64_t before = file->GetSize();
  seen.clear();
  EXPECT_THAT(testsupport::what_of([&] { hostfile::zero_data(file, 1ull << 63, 1); }),
              testing::HasSubstr("Zero range ends past the largest file offset."));
  EXPECT_THROW(hostfile::zero_data(file, (1ull << 63) - 2, 4), exc::runtime_exc_t);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(file->GetSize(), before);
  win::set_device_io_control_call(previous);
  g_zeroRequests = nullptr;
}

}  // namespace
