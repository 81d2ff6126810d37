// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/file_security.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/win_sys_exc.h"
#include "core/win/filesys.h"
#include "core/win/windows_api.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testsupport::temp_dir_t;
using testsupport::what_of;

using bytes_t = std::vector<std::uint8_t>;

// Appends the value low byte first, whatever the host's own byte order: 3 becomes 03 00 00 00.
// Building headers byte by byte also keeps struct padding out of them.
void PutU32(bytes_t& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Same low-byte-first order over eight bytes, so a size of 84 is 54 followed by seven zero bytes.
void PutU64(bytes_t& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One stream of a backup-stream sequence: header, name, data.
bytes_t Stream(std::uint32_t id, const bytes_t& data, const std::string& name = "") {
  bytes_t out;
  PutU32(out, id);
  PutU32(out, 0);
  // The size counts the data alone; the name has its own length field and is not included.
  PutU64(out, data.size());
  // This ends the fixed part of the header: 4 + 4 + 8 + 4 = 20 bytes. The length is in bytes, not
  // characters.
  PutU32(out, static_cast<std::uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on. Neighbouring bytes
// differ, which makes shifted or truncated data show up in a comparison.
bytes_t Pattern(std::size_t size, std::uint8_t seed) {
  bytes_t out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// The file's backup streams as the fake serves them, and what it was asked.
struct fake_t {
  bytes_t streams;
  std::size_t position = 0;
  int seeks = 0;
  int aborts = 0;
  int writes = 0;
  bytes_t written;
};
// The fakes are installed as plain function pointers and can carry no state of their own, so they
// reach it through this pointer. It is null outside a fake_scope_t.
fake_t* g_fake = nullptr;

// Serves the streams as one run of bytes without regard to stream borders. An abort call moves
// nothing and is only counted, which lets tests see that the read context was released.
int FakeRead(win::handle_t, void* buffer, std::uint32_t size, std::uint32_t* done, int abort, int, void**) {
  if (abort) {
    ++g_fake->aborts;
    *done = 0;
    return 1;
  }
  // Position never passes the end, so the subtraction cannot wrap. At the end this gives 0 bytes
  // with a success result, which is how the end of a backup is reported.
  const std::size_t give = std::min<std::size_t>(size, g_fake->streams.size() - g_fake->position);
  std::memcpy(buffer, g_fake->streams.data() + g_fake->position, give);
  g_fake->position += give;
  *done = static_cast<std::uint32_t>(give);
  return 1;
}

int FakeSeek(win::handle_t, std::uint32_t low, std::uint32_t high, std::uint32_t* movedLow, std::uint32_t* movedHigh,
             void**) {
  ++g_fake->seeks;
  // The distance arrives in two halves: high 1 and low 0 mean 4294967296 bytes.
  const std::uint64_t wanted = (static_cast<std::uint64_t>(high) << 32) | low;
  // A seek past the end stops there and still returns success; the shorter distance shows only in
  // the two moved values.
  const std::uint64_t moved = std::min<std::uint64_t>(wanted, g_fake->streams.size() - g_fake->position);
  g_fake->position += moved;
  *movedLow = static_cast<std::uint32_t>(moved);
  *movedHigh = static_cast<std::uint32_t>(moved >> 32);
  return 1;
}

int FakeWrite(win::handle_t, const void* buffer, std::uint32_t size, std::uint32_t* done, int abort, int, void**) {
  if (!abort) {
    ++g_fake->writes;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Each write replaces the recorded bytes, so they equal the whole output only when the write
    // count is 1. The tests check both.
    g_fake->written.assign(bytes, bytes + size);
  }
  *done = abort ? 0 : size;
  return 1;
}

// Routes the backup calls to the fake for the lifetime of the object. The state pointer is set
// before the fakes are installed and cleared after the former calls are back, so no fake runs
// without state.
class fake_scope_t {
 public:
  fake_scope_t() {
    g_fake = &fake;
    m_previous = util::filesys::set_backup_calls({&FakeRead, &FakeSeek, &FakeWrite});
  }
  ~fake_scope_t() {
    util::filesys::set_backup_calls(m_previous);
    g_fake = nullptr;
  }
  fake_t fake;

 private:
  util::filesys::backup_calls_t m_previous;
};

std::string MakeFile(const temp_dir_t& dir) {
  const std::string path = dir / "f";
  // The temporary stream is destroyed at the end of this statement, so the file is closed before a
  // test opens it.
  std::ofstream(path, std::ios::binary) << "content";
  return util::filesys::FixPath(path);
}

TEST(WinFileSecurity, TheSystemsBackupReadIsNotSupportedHere) {
  temp_dir_t dir;
  // No fake_scope_t here: the call goes to the system itself.
  const std::string path = MakeFile(dir);
  util::byte_vector_t blob;
  try {
    util::filesys::SaveFileSecurity(path, blob);
    FAIL() << "BackupRead answered";
  } catch (const exc::win_sys_exc_t& e) {
    EXPECT_EQ(e.get_code(), ERROR_NOT_SUPPORTED);
    EXPECT_THAT(e.what(), HasSubstr("Error reading '" + path + "' streams"));
  }
}

TEST(WinFileSecurity, TheSecurityStreamIsFoundPastOtherStreams) {
  temp_dir_t dir;
  const std::string path = MakeFile(dir);
  const bytes_t security = Pattern(84, 3);
  fake_scope_t scope;
  auto& streams = scope.fake.streams;
  for (const bytes_t& part : {Stream(1, Pattern(5000, 1)), Stream(4, {}), Stream(9, Pattern(300, 2)),
                              Stream(4, Pattern(12, 9), "\x3a\x00s\x00"), Stream(3, security), Stream(1, Pattern(9, 5))}) {
    streams.insert(streams.end(), part.begin(), part.end());
  }
  util::byte_vector_t blob;
  util::filesys::SaveFileSecurity(path, blob);
  // The blob is the complete stream, header included: 20 + 84 = 104 bytes.
  EXPECT_EQ(blob, Stream(3, security));
  // The data stream and the named one are sought over; the sparse block is read past.
  EXPECT_EQ(scope.fake.seeks, 2);
  // One abort call ends the read, although a further stream still follows the security stream.
  EXPECT_EQ(scope.fake.aborts, 1);

  util::filesys::RestoreFileSecurity(path, blob);
  EXPECT_EQ(scope.fake.writes, 1);
  EXPECT_EQ(scope.fake.written, blob);
}

// Blobs stored with the header taken as 24 bytes carry 4 bytes past the
// data; the stream alone is written back.
TEST(WinFileSecurity, ABlobStoredWithFourBytesPastTheDataRestoresItsStream) {
  temp_dir_t dir;
  const std::string path = MakeFile(dir);
  const bytes_t stream = Stream(3, Pattern(40, 5));
  bytes_t stored = stream;
  // The stream is 20 + 40 = 60 bytes, and these four make the stored blob 64.
  stored.insert(stored.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  fake_scope_t scope;
  util::filesys::RestoreFileSecurity(path, stored);
  EXPECT_EQ(scope.fake.writes, 1);
  EXPECT_EQ(scope.fake.written, stream);
}

TEST(WinFileSecurity, AFileWithoutASecurityStreamGivesAnEmptyBlob) {
  temp_dir_t dir;
  const std::string path = MakeFile(dir);
  for (const bytes_t& streams : {bytes_t{}, Stream(1, Pattern(10, 1))}) {
    fake_scope_t scope;
    scope.fake.streams = streams;
    // The old content must be dropped; leaving the blob alone when nothing is found would fail
    // here.
    util::byte_vector_t blob{1, 2, 3};
    util::filesys::SaveFileSecurity(path, blob);
    EXPECT_TRUE(blob.empty());
  }
}

TEST(WinFileSecurity, DamagedStreamsAndBlobsFailWithoutWriting) {
  temp_dir_t dir;
  const std::string path = MakeFile(dir);
  {
    // A header cut short, and a security stream shorter than its header says.
    for (const bytes_t& streams : {bytes_t(10, 0), [] {
           bytes_t cut = Stream(3, Pattern(100, 1));
           // The header still promises 100 bytes, but only 70 follow.
           cut.resize(cut.size() - 30);
           return cut;
         }()}) {
      fake_scope_t scope;
      scope.fake.streams = streams;
      util::byte_vector_t blob;
      EXPECT_THAT(what_of([&] { util::filesys::SaveFileSecurity(path, blob); }), HasSubstr("Error reading '" + path));
      // A failed read has to release its context as well.
      EXPECT_EQ(scope.fake.aborts, 1);
    }
  }
  // One surplus byte is refused, unlike the four of the older layout.
  bytes_t longer = Stream(3, Pattern(40, 1));
  longer.push_back(0);
  bytes_t shorter = Stream(3, Pattern(40, 1));
  shorter.pop_back();
  // Larger than any security descriptor, though the header matches.
  const bytes_t huge = Stream(3, bytes_t((16u << 20) + 1, 0));
  // In order: less than a header, one byte too many, one too few, a stream with another id, and
  // the oversized one.
  for (const bytes_t& blob : {bytes_t(10, 0), longer, shorter, Stream(1, Pattern(40, 1)), huge}) {
    fake_scope_t scope;
    EXPECT_EQ(what_of([&] { util::filesys::RestoreFileSecurity(path, blob); }), "Invalid '" + path + "' ACL.");
    // The blob is checked in full before the first write, so a bad one leaves the file's security
    // as it was.
    EXPECT_EQ(scope.fake.writes, 0);
  }
}

}  // namespace
