// SPDX-License-Identifier: GPL-3.0-or-later
// The multi-path read stream over flat image files: its opening with the
// fail-over between the opening lines, its failures, seeking and reading
// up to the size, and its end at Close.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/rethrow.h"
#include "disks/disk_path_dispatcher.h"
#include "disks/hosted/hosted_flat_disk.h"
#include "disks/multi_path_fs_disk_rstream.h"
#include "disks/multi_path_fs_operations.h"
#include "fs/path_factory.h"
#include "io/throttling.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace multi_path_rstream_test {

using fslib::multi::multi_path_fs_disk_rstream_t;
using testing::HasSubstr;
using testing::Not;
using testsupport::first_msg_of;
using testsupport::what_of;

std::string Multi(const std::vector<std::string>& links, const char* prefix = "multi://") {
  std::string text = std::string(prefix) + "<multilinks>";
  for (const auto& link : links) text += "<speclink>" + link + "</speclink>";
  return text + "</multilinks>";
}

// Where each line stands in the log, npos when it is missing.
std::size_t At(const std::string& log, const std::string& line) { return log.find(line); }

class MultiPathStream : public testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < m_content.size(); ++i) m_content[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    std::ofstream(m_dir / "disk.img", std::ios::binary).write(m_content.data(), m_content.size());
    m_good = "hosted://" + (m_dir / "disk.img");
    m_missing = "hosted://" + (m_dir / "missing.img");
  }

  testsupport::temp_dir_t m_dir;
  std::vector<char> m_content = std::vector<char>(70000);
  std::string m_good;
  std::string m_missing;
};

TEST_F(MultiPathStream, OpensOnTheFirstLinkThatOpensBetweenItsOpeningLines) {
  for (const char* prefix : {"multi://", "MULTI://"}) {
    SCOPED_TRACE(prefix);
    const std::string text = Multi({m_missing, m_good}, prefix);
    log_capture_t log;
    multi_path_fs_disk_rstream_t stream(text, std::make_shared<io::CNetworkTrottlingCtx>());
    const std::string lines = log.text();
    const auto opening = At(lines, "Opening file [" + text + "] for reading.");
    const auto cannot = At(lines, "Cannot open disk. ");
    const auto notice = At(lines, "--wn:Direct NFS connection is not available, failing over to network mode...");
    const auto opened = At(lines, "File [" + text + "] was opened.");
    ASSERT_NE(opening, std::string::npos) << lines;
    ASSERT_NE(opened, std::string::npos) << lines;
    EXPECT_LT(opening, cannot);
    EXPECT_LT(cannot, notice);
    EXPECT_LT(notice, opened);
    EXPECT_EQ(stream.GetPath(), text);
    EXPECT_EQ(stream.GetSize(), m_content.size());

    std::vector<char> read(m_content.size() + 100);
    EXPECT_EQ(stream.Read(read.data(), 1000), 1000u);
    EXPECT_EQ(stream.Read(read.data() + 1000, read.size()), m_content.size() - 1000) << "the exact remainder";
    read.resize(m_content.size());
    EXPECT_EQ(read, m_content);
    EXPECT_EQ(stream.Read(read.data(), 10), 0u);
  }
}

TEST_F(MultiPathStream, SeeksUpToTheSizeAndReadsNothingUnreadablePastIt) {
  const std::string text = Multi({m_good});
  multi_path_fs_disk_rstream_t stream(text, nullptr);
  const std::uint64_t size = m_content.size();
  EXPECT_EQ(stream.SeekTo(size), size);
  char byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 0u);
  EXPECT_EQ(first_msg_of([&] { stream.SeekTo(size + 1); }),
            "Failed to seek to offset [" + std::to_string(size + 1) + "] for multi path read stream: [" + text + "].");
  EXPECT_EQ(stream.SeekTo(size - 3), size - 3);
  // A count that would carry the position past 2^64 is cut to the remainder.
  std::vector<char> tail(8);
  EXPECT_EQ(stream.Read(tail.data(), UINT64_MAX), 3u);
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 3, m_content.end() - 3));
  EXPECT_EQ(stream.SeekTo(0), 0u);
  EXPECT_EQ(stream.Read(tail.data(), 2), 2u);
  EXPECT_EQ(tail[0], m_content[0]);
  EXPECT_EQ(tail[1], m_content[1]);
}

TEST_F(MultiPathStream, AfterCloseReadsAndSizeFailAndASecondCloseIsHarmless) {
  const std::string text = Multi({m_good});
  multi_path_fs_disk_rstream_t stream(text, nullptr);
  log_capture_t log;
  stream.Close();
  EXPECT_THAT(log.text(), HasSubstr("Finalizing multi path read stream. Paths: [" + text + "]."));
  EXPECT_THAT(log.text(), HasSubstr("Multi path read stream was finalized."));
  const std::string disposed = "Multi path disk pointer refers to disposed disk object. Disk path: [" + text + "].";
  char byte = 0;
  EXPECT_EQ(first_msg_of([&] { stream.Read(&byte, 1); }), disposed);
  EXPECT_EQ(first_msg_of([&] { stream.GetSize(); }), disposed);
  EXPECT_EQ(first_msg_of([&] { stream.Close(); }), testsupport::kNoException);
}

TEST_F(MultiPathStream, OpeningFailuresCarryTheOpeningLineOnlyWhenTheTextParsed) {
  {
    const std::string text = "multi://<multilinks><other/></multilinks>";
    log_capture_t log;
    const std::string what = what_of([&] { multi_path_fs_disk_rstream_t stream(text, nullptr); });
    EXPECT_THAT(what, HasSubstr("No disk are found in CMultiDisk::OpenNextDisk()"));
    EXPECT_EQ(first_msg_of([&] { multi_path_fs_disk_rstream_t stream(text, nullptr); }),
              "No disk are found in CMultiDisk::OpenNextDisk()");
    EXPECT_EQ(what_of([&] {
                try {
                  multi_path_fs_disk_rstream_t stream(text, nullptr);
                } catch (const std::exception& e) {
                  throw exc::runtime_exc_t(exc::get_user_text(e));
                }
              }),
              "No disk are found in CMultiDisk::OpenNextDisk(). Failed to open file [" + text + "] for reading.");
    EXPECT_THAT(log.text(), HasSubstr("Opening file [" + text + "] for reading. Failed."));
  }
  {
    // Every link failing: the last one's own error, under the same line.
    const std::string text = Multi({m_missing, m_missing + "2"});
    const std::string what = what_of([&] { multi_path_fs_disk_rstream_t stream(text, nullptr); });
    EXPECT_THAT(what, HasSubstr("missing.img2"));
    EXPECT_THAT(what, HasSubstr("Failed to open file [" + text + "] for reading."));
  }
  {
    const std::string text = "<multilinks><speclink>" + m_good + "</speclink></multilinks>";
    log_capture_t log;
    std::string user;
    std::string what;
    try {
      multi_path_fs_disk_rstream_t stream(text, nullptr);
    } catch (const std::exception& e) {
      user = exc::get_user_text(e);
      what = e.what();
    }
    EXPECT_EQ(user, "Invalid Multi Path: '" + text + "'.");
    EXPECT_THAT(what, Not(HasSubstr("Failed to open file")));
    EXPECT_THAT(log.text(), Not(HasSubstr("Opening file")));
  }
}

TEST_F(MultiPathStream, TheBackEndOpensFilesAndDisksAsStreamsWithTheFactoryContext) {
  fslib::multi::InstallMultiPathFsBackend();
  // The free "nfc://" row opens the image and notes the context each link is given.
  std::vector<const void*> contexts;
  struct row_scope_t {
    disklib::disk_backend_maker_t previous;
    ~row_scope_t() { disklib::SetDiskBackendMaker(disklib::disk_backend_t::nfc, previous); }
  } row{disklib::SetDiskBackendMaker(
      disklib::disk_backend_t::nfc, [&](const std::string&, bool readOnly, const disklib::disk_open_context_t& ctx) {
        contexts.push_back(ctx.get());
        return std::shared_ptr<io::disk::disk_t>(std::make_shared<disklib::hosted::CHostedFlatDisk>(m_good, readOnly));
      })};
  const std::string text = Multi({m_missing, "nfc://image"});
  const auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  const auto fs = fslib::GetFsOperations(text, context);
  for (const auto& stream : {fs->OpenFile4Read(text), fs->OpenFile4ReadWithoutWriteShare(text), fs->OpenDisk4Read(text)}) {
    ASSERT_NE(dynamic_cast<multi_path_fs_disk_rstream_t*>(stream.get()), nullptr);
    EXPECT_EQ(stream->GetSize(), m_content.size());
    stream->Close();
  }
  EXPECT_THAT(what_of([&] { fs->OpenFile4Read(Multi({m_missing})); }), HasSubstr("Failed to open file ["));
  EXPECT_EQ(contexts, std::vector<const void*>(3, context.get()));
}

}  // namespace multi_path_rstream_test
