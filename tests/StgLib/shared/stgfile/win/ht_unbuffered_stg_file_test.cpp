// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/ht_unbuffered_stg_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/waitable_stg_extent_async_task.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/util/text_conv.h"
#include "core/win/win_file.h"
#include "io/file/win_async_file_reader.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace ht_unbuffered_stg_file_test {

using stglib::shared::CHtUnbufferedStgFile;
using testing::HasSubstr;

// The system here does not enforce sector alignment on unbuffered handles:
// this check under the file's transfers refuses what a real volume refuses.
std::atomic<std::uint32_t> g_alignment{4096};
// Tests compare this count before and after a step, since it is not reset between them.
std::atomic<int> g_transfers{0};
// Installed as the file's transfer check, this runs for each transfer and counts it before judging
// it. With a 4096-byte sector an offset of 5000 leaves 904 and is refused.
void RefuseMisaligned(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  ++g_transfers;
  const std::uint32_t a = g_alignment;
  if (offset % a != 0 || size % a != 0 || reinterpret_cast<std::uintptr_t>(buffer) % a != 0)
    throw exc::runtime_exc_t("misaligned transfer at %1 of %2 bytes", offset, size);
}

// The division drops the remainder before the multiplication: 5100 to 4096 gives 9195 / 4096 = 2,
// and so 8192.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t to) { return (value + to - 1) / to * to; }

// The bytes repeat every 29, which shares no factor with a power-of-two sector size, so data
// shifted by one sector does not compare equal.
std::string Pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 29);
  return bytes;
}

class HtUnbufferedStgFile : public testing::Test {
 protected:
  // The check is static and shared by all files of the class, so the previous one is kept and put
  // back in TearDown.
  void SetUp() override { m_previous = CHtUnbufferedStgFile::SetTransferCheck(&RefuseMisaligned); }
  void TearDown() override { CHtUnbufferedStgFile::SetTransferCheck(m_previous); }

  std::shared_ptr<CHtUnbufferedStgFile> Open(const std::string& bytes, bool async = false,
                                             const std::string& name = "storage.vbk") {
    m_path = m_dir / name;
    testsupport::write_file(m_path, bytes);
    m_file = win::OpenExistingUnbuffered(util::utf8_to_wstr(m_path), async);
    std::shared_ptr<io::IAsyncFileReader> reader;
    if (async) reader = win::CWinAsyncFileReader::Create(m_file, 8);
    auto file = std::make_shared<CHtUnbufferedStgFile>(stglib::CStgPath(m_path), m_file, async, reader);
    // The check must use the sector size the file found for its own volume, not the 4096 it starts
    // with.
    g_alignment = file->GetAlignment();
    return file;
  }

  // Declared before m_path, whose initializer uses it, and before m_file, so the handle is
  // released before the directory object is destroyed.
  testsupport::temp_dir_t m_dir;
  std::string m_path = m_dir / "storage.vbk";
  win::win_file_ptr_t m_file;
  CHtUnbufferedStgFile::transfer_check_t m_previous = nullptr;
};

TEST_F(HtUnbufferedStgFile, UnalignedWritesReachTheHandleAsWholeSectorsAndTheFileEndsAtTheLogicalSize) {
  const std::string before = Pattern(5000, 'a');
  const log_capture_t log;
  auto file = Open(before);
  const std::uint32_t a = file->GetAlignment();
  const std::string data(100, '#');
  file->Write(5000, data.data(), data.size());
  EXPECT_EQ(file->GetFileSize(), 5100u);
  std::string back(5100, '\0');
  file->Read(0, back.data(), back.size());
  EXPECT_EQ(back, before + data);
  // The fixture holds the handle as well, so both references have to go before the file is read
  // back. The trim and the statistics line in the log are checked only after this.
  file.reset();
  m_file.reset();
  // Trimmed from the end of the last sector written to the logical size.
  EXPECT_EQ(testsupport::read_file(m_path), before + data);
  EXPECT_THAT(log.text(), HasSubstr("Updating storage file size from " + std::to_string(RoundUp(5100, a)) +
                                    " to 5100."));
  // The two unaligned requests are the calls made above: a write at 5000 and a read of 5100 bytes.
  // Sectors fetched to complete the write are not counted as unaligned reads.
  EXPECT_THAT(log.text(), HasSubstr("Unbuffered file: '" + m_path + "'. Unaligned reads: 1, unaligned writes: 1"));
}

TEST_F(HtUnbufferedStgFile, ALogicalSizeOfWholeSectorsLeavesTheFileAsItIs) {
  const log_capture_t log;
  auto file = Open(std::string(8192, 'o'));
  // The write starts inside a sector but ends exactly at 8192, so there is no padding after the
  // logical end to trim.
  file->Write(8192 - 96, std::string(96, 'e').data(), 96);
  file.reset();
  m_file.reset();
  EXPECT_EQ(testsupport::read_file(m_path), std::string(8096, 'o') + std::string(96, 'e'));
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Updating storage file size")));
}

TEST_F(HtUnbufferedStgFile, ASmallStorageReadsOneSectorAndGivesItsVersion) {
  // The explicit length 4 keeps the zero bytes, which would otherwise end the literal. The version
  // is the first four bytes in little-endian order, here 13.
  auto file = Open(std::string("\x0d\x00\x00\x00", 4) + Pattern(96, 'v'));
  char first[10];
  file->Read(0, first, 10);
  EXPECT_EQ(std::string(first, 10), std::string("\x0d\x00\x00\x00", 4) + Pattern(96, 'v').substr(0, 6));
  EXPECT_EQ(file->GetStgVersion(), 13u);
  // Three bytes are too few for a four-byte version, so the storage counts as not initialized.
  auto empty = Open("abc", false, "empty.vbk");
  EXPECT_THROW(empty->GetStgVersion(), stglib::tstg::CTStgNotInitExc);
}

TEST_F(HtUnbufferedStgFile, DuplicatingAnExtentIsNotSupported) {
  auto file = Open(std::string(4096, 'd'));
  EXPECT_EQ(testsupport::what_of([&] { file->DuplicateExtent(0, nullptr, 0, 4096); }), "Not supported.");
}

TEST_F(HtUnbufferedStgFile, TheAsynchronousModeReadsThroughTheReader) {
  const std::string bytes = Pattern(20000, 'r');
  auto file = Open(bytes, true);
  const int before = g_transfers;
  std::string got(7000, '\0');
  file->Read(123, got.data(), got.size());
  EXPECT_EQ(got, bytes.substr(123, 7000));
  const auto task = std::make_shared<stglib::shared::CWaitableStgExtentAsyncTask>();
  std::string later(300, '\0');
  // The range 19700 to 20000 ends at the end of the file, inside a sector, so the whole-sector
  // read reaches past the end. Both `later` and the task must stay alive until Wait returns.
  file->ReadAsync(19700, later.data(), later.size(), task);
  task->Wait();
  EXPECT_EQ(later, bytes.substr(19700));
  // One transfer for each request: the unaligned head and tail are covered by a single widened
  // read.
  EXPECT_EQ(g_transfers - before, 2);
  // Writes keep the handle's sectors too, read back through the reader.
  file->Write(19999, "Z!", 2);
  std::string tail(3, '\0');
  // The write replaced the last byte, at 19999, and added one at 20000, so these three bytes are
  // one old byte and the two new ones.
  file->Read(19998, tail.data(), 3);
  EXPECT_EQ(tail, bytes.substr(19998, 1) + "Z!");
}

}  // namespace ht_unbuffered_stg_file_test
