// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/multi_path_disk.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/disk_path_dispatcher.h"
#include "io/disk/async_io_task.h"
#include "io/throttling.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/disks/disk_fakes.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace multi_path_disk_test {
namespace {

using disklib::disk_backend_t;
using disklib::multi::ParseMultiPathSpec;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kNotice = "--asyncNtf:--wn:Direct NFS connection is not available, failing over to network mode...";

// A disk of one path: its reads fail from the n-th on when told; it has an asynchronous side.
class path_disk_t : public disks_test::mem_disk_t, public io::disk::IAsyncIoDisk {
 public:
  path_disk_t(std::string path, std::uint64_t size, std::uint8_t fill) : mem_disk_t(size, fill, std::move(path)) {}
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override {
    if (failFrom >= 0 && reads.fetch_add(1) >= failFrom) throw exc::runtime_exc_t("read failed on " + name);
    mem_disk_t::Read(offset, size, buffer);
  }
  std::uint64_t GetPreReadBufSize() override { return preRead; }
  std::uint64_t GetPreReadQueueDepth() override { return 3; }
  bool IsAsyncIoEnabled() override { return false; }
  void ReadAsync(std::uint64_t, std::uint64_t, void*, const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    throw exc::runtime_exc_t("not used");
  }
  std::atomic<int> reads{0};
  int failFrom = -1;
  std::uint64_t preRead = 4096;
};

// Fills the free "nfc://" row with disks made per path: "nfc://bad..." fails
// to open, "nfc://flaky..." fails its first read, others open. Puts the row
// back at its end.
class test_row_t {
 public:
  test_row_t() {
    m_previous = disklib::SetDiskBackendMaker(
        disk_backend_t::nfc, [this](const std::string& path, bool readOnly, const disklib::disk_open_context_t& ctx) {
          std::lock_guard<std::mutex> guard(lock);
          opened.push_back(path + (readOnly ? " ro" : " rw"));
          contexts.push_back(ctx.get());
          if (path.rfind("nfc://bad", 0) == 0) throw exc::runtime_exc_t("cannot reach " + path);
          auto disk = std::make_shared<path_disk_t>(path, 4096, static_cast<std::uint8_t>(opened.size()));
          if (path.rfind("nfc://flaky", 0) == 0) disk->failFrom = failFrom;
          disks[path] = disk;
          return std::shared_ptr<io::disk::disk_t>(disk);
        });
  }
  ~test_row_t() { disklib::SetDiskBackendMaker(disk_backend_t::nfc, m_previous); }

  std::mutex lock;
  std::vector<std::string> opened;
  std::vector<const void*> contexts;
  std::map<std::string, std::shared_ptr<path_disk_t>> disks;
  int failFrom = 0;

 private:
  disklib::disk_backend_maker_t m_previous;
};

std::string Multi(const std::vector<std::string>& links) {
  std::string text = "multi://<multilinks>";
  for (const auto& l : links) text += "<speclink>" + l + "</speclink>";
  return text + "</multilinks>";
}

struct parse_case_t {
  const char* name;
  std::string text;
  std::vector<std::string> links;
  const char* failure;
};

TEST(MultiPathSpec, ParsesTheLinksInOrder) {
  const parse_case_t cases[] = {
      {"lower case", "multi://<multilinks><speclink>nfc://a</speclink><speclink>nfs://b</speclink></multilinks>",
       {"nfc://a", "nfs://b"}, nullptr},
      {"prefix in capitals", "MULTI://<multilinks><speclink>nfc://a</speclink></multilinks>", {"nfc://a"}, nullptr},
      {"other children ignored",
       "Multi://<multilinks><SpecLink>x</SpecLink><note>y</note><!-- z --><speclink>nfc://c</speclink></multilinks>",
       {"nfc://c"}, nullptr},
      {"escaped inner XML",
       "multi://<multilinks><speclink>vddk://&lt;vddk host=&quot;h&quot;&gt;&amp;&lt;/vddk&gt;</speclink></multilinks>",
       {"vddk://<vddk host=\"h\">&</vddk>"}, nullptr},
      {"blanks belong to the path", "multi://<multilinks><speclink>hosted:///a  b.img </speclink></multilinks>",
       {"hosted:///a  b.img "}, nullptr},
      {"a link without text is an empty path", "multi://<multilinks><speclink/><speclink>nfc://d</speclink></multilinks>",
       {"", "nfc://d"}, nullptr},
      {"no links", "multi://<multilinks/>", {}, nullptr},
      {"no prefix", "<multilinks/>", {}, "Invalid Multi Path: '<multilinks/>'."},
      {"another prefix", "nfc://<multilinks/>", {}, "Invalid Multi Path: 'nfc://<multilinks/>'."},
      {"no multilinks", "multi://<links/>", {}, "multilinks"},
      {"broken XML", "multi://<multilinks><speclink>", {}, "XML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure) {
      const std::string what = testsupport::what_of([&] { ParseMultiPathSpec(c.text); });
      EXPECT_THAT(what, HasSubstr(c.failure));
      EXPECT_THAT(what, HasSubstr("Failed to parse multi path specification [" + c.text + "]."));
      continue;
    }
    const auto spec = ParseMultiPathSpec(c.text);
    EXPECT_EQ(spec.links, c.links);
    EXPECT_EQ(spec.path, c.text);
  }
}

TEST(MultiPathDisk, OpensTheFirstPathThatOpensAndAnnouncesEachFailOver) {
  test_row_t row;
  ctk_test::console_capture_t console(CCommonLibCtx::Instance()->GetCoutMultiplexor());
  log_capture_t log;
  auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  auto disk = disklib::CreateDiskByPath(Multi({"nfc://bad1", "nfc://good"}), true, context);
  EXPECT_THAT(row.opened, ElementsAre("nfc://bad1 ro", "nfc://good ro"));
  EXPECT_THAT(row.contexts, ElementsAre(context.get(), context.get()));
  EXPECT_THAT(console.lines(), ElementsAre(kNotice));
  EXPECT_THAT(log.text(), HasSubstr("Cannot open disk. cannot reach nfc://bad1"));
  EXPECT_THAT(log.text(), HasSubstr("--wn:Direct NFS connection is not available, failing over to network mode..."));
  std::vector<std::uint8_t> got(4);
  disk->Read(0, got.size(), got.data());
  EXPECT_EQ(got, std::vector<std::uint8_t>(4, 2)) << "the second path's bytes";
  EXPECT_EQ(disk->GetPath4Log(), "nfc://good");
}

TEST(MultiPathDisk, OpenFailuresOfEveryPathRethrowTheLastError) {
  test_row_t row;
  ctk_test::console_capture_t console(CCommonLibCtx::Instance()->GetCoutMultiplexor());
  {
    log_capture_t log;
    EXPECT_THAT(testsupport::what_of([] { disklib::CreateDiskByPath(Multi({"nfc://bad1"}), false, nullptr); }),
                HasSubstr("cannot reach nfc://bad1"));
    EXPECT_THAT(log.text(), HasSubstr("Cannot open disk. cannot reach nfc://bad1"));
    EXPECT_TRUE(console.lines().empty()) << "a single path is no fail-over";
  }
  EXPECT_THAT(testsupport::what_of([] { disklib::CreateDiskByPath(Multi({"nfc://bad1", "nfc://bad2"}), false, nullptr); }),
              HasSubstr("cannot reach nfc://bad2"));
  EXPECT_THAT(testsupport::what_of([] { disklib::CreateDiskByPath("multi://<multilinks/>", false, nullptr); }),
              HasSubstr("No disk are found in CMultiDisk::OpenNextDisk()"));
  // An empty link is a path the dispatcher does not know.
  EXPECT_THAT(testsupport::what_of([] { disklib::CreateDiskByPath("multi://<multilinks><speclink/></multilinks>", false, nullptr); }),
              HasSubstr("DiskLib: Unrecognized disk path: []."));
  EXPECT_THAT(row.opened, ElementsAre("nfc://bad1 rw", "nfc://bad1 rw", "nfc://bad2 rw"));
}

TEST(MultiPathDisk, AFailedReadMovesToTheNextPathAndIsRepeatedThere) {
  test_row_t row;
  ctk_test::console_capture_t console(CCommonLibCtx::Instance()->GetCoutMultiplexor());
  log_capture_t log;
  auto disk = disklib::OpenDisk(ParseMultiPathSpec(Multi({"nfc://flaky1", "nfc://good2"})), true, nullptr);
  EXPECT_TRUE(console.lines().empty());
  std::vector<std::uint8_t> got(8, 0xEE);
  disk->Read(100, got.size(), got.data());
  EXPECT_EQ(got, std::vector<std::uint8_t>(8, 2));
  EXPECT_THAT(row.opened, ElementsAre("nfc://flaky1 ro", "nfc://good2 ro"));
  EXPECT_EQ(row.disks["nfc://good2"]->Calls(), (std::vector<std::string>{"read 100 8"}));
  EXPECT_THAT(console.lines(), ElementsAre(kNotice));
  EXPECT_THAT(log.text(), HasSubstr("Error while reading from disk in CMultiDisk::Read()"));
  EXPECT_THAT(log.text(), HasSubstr("read failed on nfc://flaky1"));

  // The last path's failure is the caller's, without a warning.
  row.disks["nfc://good2"]->readFailure = "good2 is gone";
  log_capture_t after;
  EXPECT_THAT(testsupport::what_of([&] { disk->Read(0, 1, got.data()); }), HasSubstr("good2 is gone"));
  EXPECT_THAT(after.text(), Not(HasSubstr("Error while reading from disk")));
  EXPECT_EQ(disk->GetDiskSize(), 4096u) << "the disk stays on its last path";
}

TEST(MultiPathDisk, WithoutACurrentDiskOperationsNameThemselvesAndQueriesAnswerEmpty) {
  test_row_t row;
  auto disk = disklib::OpenDisk(ParseMultiPathSpec(Multi({"nfc://flaky", "nfc://bad"})), true, nullptr);
  auto& async = dynamic_cast<io::disk::IAsyncIoDisk&>(*disk);
  EXPECT_EQ(async.GetPreReadBufSize(), 4096u);
  EXPECT_EQ(async.GetPreReadQueueDepth(), 3u);
  std::uint8_t byte = 0;
  EXPECT_THAT(testsupport::what_of([&] { disk->Read(0, 1, &byte); }), HasSubstr("cannot reach nfc://bad"));
  EXPECT_THAT(testsupport::what_of([&] { disk->Read(0, 1, &byte); }),
              HasSubstr("Pointer to the current disk is not initialized in CMultiDisk::Read()"));
  EXPECT_THAT(testsupport::what_of([&] { disk->GetDiskSize(); }),
              HasSubstr("Pointer to the current disk is not initialized in CMultiDisk::GetDiskSize()"));
  EXPECT_THAT(testsupport::what_of([&] { disk->Resize(1); }),
              HasSubstr("Pointer to the current disk is not initialized in CMultiDisk::Resize()"));
  EXPECT_THAT(testsupport::what_of([&] { disk->GetPath4Log(); }),
              HasSubstr("Pointer to the current disk is not initialized in CMultiDisk::GetPath4Log()"));
  EXPECT_EQ(disk->SafeGetDiskSize4Log(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(disk->TryCreateDefinedBlockMask(512), nullptr);
  EXPECT_EQ(async.GetPreReadBufSize(), 0u);
  EXPECT_EQ(async.GetAsyncReadSize(1 << 20), 0u);
  EXPECT_FALSE(async.IsAsyncIoEnabled());
  EXPECT_THAT(row.opened, ElementsAre("nfc://flaky ro", "nfc://bad ro"));
}

class recording_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception& e) override {
    ++failed;
    failure = e.what();
  }
  int completed = 0;
  int failed = 0;
  std::string failure;
};

TEST(MultiPathDisk, AsynchronousReadsWithoutAnAsynchronousSideReadInPlaceWithFailOver) {
  test_row_t row;
  auto disk = disklib::OpenDisk(ParseMultiPathSpec(Multi({"nfc://flaky", "nfc://good"})), true, nullptr);
  auto& async = dynamic_cast<io::disk::IAsyncIoDisk&>(*disk);
  std::vector<std::uint8_t> got(4);
  auto task = std::make_shared<recording_task_t>();
  async.ReadAsync(0, got.size(), got.data(), task);
  EXPECT_EQ(task->completed, 1);
  EXPECT_EQ(got, std::vector<std::uint8_t>(4, 2));
  row.disks["nfc://good"]->readFailure = "good is gone";
  auto failing = std::make_shared<recording_task_t>();
  EXPECT_THAT(testsupport::what_of([&] { async.ReadAsync(0, got.size(), got.data(), failing); }),
              HasSubstr("good is gone"));
  EXPECT_EQ(failing->failed, 1);
  EXPECT_EQ(failing->completed, 0);
}

// Reads fail over from path to path on one thread while others ask the
// unlocked queries: each query must see a whole disk, never one freed under it.
TEST(MultiPathDiskStress, QueriesDuringFailOverSeeAWholeDisk) {
  test_row_t row;
  row.failFrom = 3;
  std::vector<std::string> links;
  for (int i = 0; i < 300; ++i) links.push_back("nfc://flaky" + std::to_string(i));
  auto disk = disklib::OpenDisk(ParseMultiPathSpec(Multi(links)), true, nullptr);
  auto& async = dynamic_cast<io::disk::IAsyncIoDisk&>(*disk);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 3; ++t) {
    askers.emplace_back([&] {
      while (!done) {
        const auto size = async.GetPreReadBufSize();
        if (size != 4096 && size != 0) ++wrong;
        if (async.GetPreReadQueueDepth() > 3) ++wrong;
        (void)async.IsAsyncIoEnabled();
        (void)async.GetAsyncReadSize(1 << 20);
      }
    });
  }
  std::uint8_t byte = 0;
  int failedOver = 0;
  for (;;) {
    try {
      disk->Read(0, 1, &byte);
    } catch (const std::exception&) {
      break;  // the last path failed too
    }
    ++failedOver;
  }
  done = true;
  for (auto& t : askers) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(row.opened.size(), links.size());
  EXPECT_GT(failedOver, 300);
}

}  // namespace
}  // namespace multi_path_disk_test
