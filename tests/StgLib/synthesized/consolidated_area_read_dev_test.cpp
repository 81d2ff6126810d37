// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "StgLib/stglib/synthesized/consolidated_area_read_dev.h"
#include "StgLib/stglib/synthesized/storage/consolidated_reader.h"
#include "core/synch/completion_port.h"
#include "io/block/fib_block.h"
#include "io/disk/async_io_task.h"
#include "tests/StgLib/synthesized/storage/synthesized_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib::synthesized {
namespace consolidated_area_read_dev_test {

using stgtest::memory_stg_file_t;

// Completes asynchronous reads on worker threads of its own, in whatever order they run.
class completer_t {
 public:
  explicit completer_t(int threads) {
    for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Run(); });
  }
  // Jobs still queued at this point are run, not dropped, because a worker leaves only once the
  // queue is empty. The flag is set under the mutex so that a worker between its check and its
  // sleep cannot miss the wake-up.
  ~completer_t() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_condition.notify_all();
    for (auto& thread : m_threads) thread.join();
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    m_condition.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        // The wait ends on a stop or on a job, so an empty queue here can only mean a stop.
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      // Runs with the mutex released, so the workers can complete jobs in parallel and a job may
      // itself call Post.
      job();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::deque<std::function<void()>> m_jobs;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

// A memory file whose asynchronous reads complete on the completer, or on the calling thread
// without one; failAsync makes every asynchronous read report a failure instead.
class async_file_t : public memory_stg_file_t {
 public:
  using memory_stg_file_t::memory_stg_file_t;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    // The job holds the task by shared pointer but this file and the buffer by raw pointer, so
    // both must live until the job has run. failAsync is looked at when the job runs, not when the
    // read is issued.
    auto job = [this, offset, buffer, size, task] {
      if (failAsync) {
        task->OnFailed(exc::runtime_exc_t("device lost"));
        return;
      }
      Read(offset, buffer, size);
      task->OnCompleted();
    };
    if (completer != nullptr)
      completer->Post(job);
    else
      job();
  }
  // Not owned; it must outlive every read issued while it is set.
  completer_t* completer = nullptr;
  bool failAsync = false;
};

// Records what the reader delivers, by request id. The callbacks can come from several completer
// threads at once, hence the mutex; the tests look at the fields without it, after Shutdown has
// returned or when everything ran on their own thread.
class pipeline_t : public io::area::async_area_reader_t::callback_t {
 public:
  void OnAreaRead(std::int32_t requestId, const io::area::area_ptr_t& area) override {
    std::lock_guard<std::mutex> lock(mutex);
    areas[requestId].push_back(area);
  }
  void OnEndOfAreas(std::int32_t requestId) override {
    std::lock_guard<std::mutex> lock(mutex);
    ends.push_back(requestId);
  }
  std::mutex mutex;
  // A list for each request, so an area delivered twice shows as a size of 2 instead of
  // overwriting the first.
  std::map<std::int32_t, std::vector<io::area::area_ptr_t>> areas;
  std::vector<std::int32_t> ends;
};

// Takes the first block only, which is the whole content as long as an area carries a single
// block.
std::string bytes_of(const io::area::area_ptr_t& area) {
  const io::block::CContentBuf* content = area->GetFibBlock(0)->GetDataBlock().GetContentBuf();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

// Because 13 is odd the pattern repeats only after 256 bytes, so a read from a slightly wrong
// offset shows up. With seed 9 it starts 9, 22, 35.
std::string sequence(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed) & 0xFF);
  return bytes;
}

// Virtual size `size`: real data [0, 10), a linked range of `linked` bytes at 20 from source
// offset 500 of the external file, zeros elsewhere.
struct storage_t {
  std::shared_ptr<async_file_t> file;
  std::shared_ptr<async_file_t> external = std::make_shared<async_file_t>(sequence(70000, 9));
  std::string stream;

  // Needs size >= 20 + linked, or the tail length below wraps around, and linked <= 69500, as the
  // external file has 70000 bytes and the range starts at 500.
  explicit storage_t(std::uint64_t size = 40, std::uint64_t linked = 10) {
    const std::string n = std::to_string(linked);
    file =
        std::make_shared<async_file_t>(synthtest::build(R"([{"file": {"header": {"virtual": )" + std::to_string(size) +
                                                        R"(}, "stream": {"real": [[0, 10, 69632]], "links": [[0, "e"]],
                         "pages": [[73728, "auto", "auto", 20, )" +
                                                        std::to_string(20 + linked) + R"(]]},
            "regions": [{"at": 69632, "hex": "30313233343536373839"}, {"at": 73728, "page": [[20, )" +
                                                        n + R"(, 0, 500]]}]}}])"));
    // The expected bytes, built apart from the reader: with the defaults, digits in [0, 10), zeros
    // to 20, external bytes 500 to 509 in [20, 30), zeros to 40.
    stream = "0123456789" + std::string(10, '\0') + external->bytes.substr(500, linked);
    stream += std::string(size - stream.size(), '\0');
  }
  // The external file stands at index 0 of the list, the id the page entry refers to. Bytes before
  // `start` are left out of the device.
  std::shared_ptr<CConsolidatedStgAreaReadDev> device(std::uint64_t blockSize, std::uint64_t start = 0) const {
    auto files =
        std::make_shared<storage::CExternalFilesReader>(std::vector<std::shared_ptr<io::stg::IStgExtent>>{external});
    return std::make_shared<CConsolidatedStgAreaReadDev>(storage::CreateConsolidatedReader(file, files, start),
                                                         blockSize);
  }
};

TEST(SynthesizedConsolidatedAreaReadDev, CutsTheStreamIntoAreasOfTheBlockSize) {
  storage_t storage;
  // Starting at 30 of 40 leaves 10 bytes, cut into 4, 4 and 2.
  auto device = storage.device(4, 30);
  EXPECT_EQ(device->GetDataSize(), 10u);
  EXPECT_EQ(device->GetName(), "/data/mem.ksf(consolidated synthesized storage)");
  const std::uint64_t sizes[] = {4, 4, 2};
  std::string all;
  for (std::uint64_t i = 0; i < 3; ++i) {
    const auto area = device->ReadArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->GetId(), i);
    EXPECT_EQ(area->GetFirstBlockId(), i);
    // Offsets count from the start of the device, not of the storage: the first area is at 0
    // although it holds byte 30.
    EXPECT_EQ(area->GetOffset(), 4 * i);
    EXPECT_EQ(area->GetLength(), sizes[i]);
    EXPECT_EQ(area->GetExtInfo().endPosition, 4 * i + sizes[i]);
    EXPECT_TRUE(area->GetExtInfo().HasEndPosition());
    all += bytes_of(area);
  }
  EXPECT_EQ(all, storage.stream.substr(30));
  EXPECT_FALSE(device->ReadArea());
  // The end is lasting: a further read again gives no area.
  EXPECT_FALSE(device->ReadArea());
}

TEST(SynthesizedConsolidatedAreaReadDev, AStorageWithNothingBehindTheStartHasNoArea) {
  storage_t storage;
  // A start equal to the virtual size is accepted and simply leaves no data.
  auto device = storage.device(4, 40);
  EXPECT_FALSE(device->ReadArea());
  auto port = std::make_shared<synch::completion_port_t>();
  auto reader = device->CreateAsyncReader(port);
  auto pipeline = std::make_shared<pipeline_t>();
  reader->RequestArea(5, pipeline);
  EXPECT_EQ(pipeline->ends, std::vector<std::int32_t>{5});
  reader->Shutdown();
}

TEST(SynthesizedConsolidatedAreaReadDev, AsynchronousReaderContinuesTheDevicesByteTotal) {
  storage_t storage;
  // The 40 bytes make areas of 16, 16 and 8. The synchronous read takes the first, so requests 1
  // and 2 get the other two and request 3 meets the end.
  auto device = storage.device(16);
  const auto first = device->ReadArea();
  auto port = std::make_shared<synch::completion_port_t>();
  auto reader = device->CreateAsyncReader(port);
  reader->Shutdown();  // nothing issued yet
  auto pipeline = std::make_shared<pipeline_t>();
  for (std::int32_t id = 1; id <= 3; ++id) reader->RequestArea(id, pipeline);
  reader->Shutdown();
  ASSERT_EQ(pipeline->areas[1].size(), 1u);
  ASSERT_EQ(pipeline->areas[2].size(), 1u);
  EXPECT_EQ(pipeline->ends, std::vector<std::int32_t>{3});
  EXPECT_EQ(bytes_of(first) + bytes_of(pipeline->areas[1][0]) + bytes_of(pipeline->areas[2][0]), storage.stream);
  EXPECT_EQ(pipeline->areas[1][0]->GetId(), 1u);
  EXPECT_EQ(pipeline->areas[1][0]->GetOffset(), 16u);
  EXPECT_EQ(pipeline->areas[1][0]->GetExtInfo().endPosition, 32u);
  EXPECT_EQ(pipeline->areas[2][0]->GetExtInfo().endPosition, 40u);
  EXPECT_FALSE(port->is_failed());
}

TEST(SynthesizedConsolidatedAreaReadDev, AFailedPartFailsEveryLaterRequest) {
  storage_t storage;
  // Only the linked range fails. The single 40-byte area also has parts from the storage file, yet
  // one failed part is enough to withhold all of it.
  storage.external->failAsync = true;
  auto device = storage.device(40);
  auto port = std::make_shared<synch::completion_port_t>();
  auto reader = device->CreateAsyncReader(port);
  auto pipeline = std::make_shared<pipeline_t>();
  reader->RequestArea(1, pipeline);
  reader->Shutdown();
  EXPECT_TRUE(pipeline->areas[1].empty());
  ASSERT_TRUE(port->is_failed());
  // The earlier failure is thrown to the caller of the next request.
  EXPECT_EQ(testsupport::first_msg_of([&] { reader->RequestArea(2, pipeline); }), "device lost");
}

TEST(SynthesizedConsolidatedAreaReadDev, AFailureWhileIssuingEndsTheRequestSoShutdownReturns) {
  storage_t storage;
  // With no external files, id 0 cannot be resolved, so the error arises while the parts are being
  // issued and reaches the caller directly.
  auto files = std::make_shared<storage::CExternalFilesReader>(std::vector<std::shared_ptr<io::stg::IStgExtent>>{});
  auto device =
      std::make_shared<CConsolidatedStgAreaReadDev>(storage::CreateConsolidatedReader(storage.file, files, 0), 40);
  auto port = std::make_shared<synch::completion_port_t>();
  auto reader = std::dynamic_pointer_cast<CConsolidatedAsyncStgAreaReadDev>(device->CreateAsyncReader(port));
  auto pipeline = std::make_shared<pipeline_t>();
  EXPECT_EQ(testsupport::first_msg_of([&] { reader->RequestArea(1, pipeline); }), "Invalid external file ID [0].");
  // An ASSERT, because Shutdown waits for pending requests and would hang the test if the failed
  // one were still counted.
  ASSERT_EQ(reader->GetPendingCount(), 0u);
  reader->Shutdown();
  EXPECT_TRUE(port->is_failed());
  EXPECT_EQ(testsupport::first_msg_of([&] { reader->RequestArea(2, pipeline); }), "Invalid external file ID [0].");
  EXPECT_TRUE(pipeline->areas[1].empty());
}

// Areas of one block each, their parts completed by four threads while the pipeline keeps
// requesting: every area arrives once, whole, and Shutdown waits for the last.
TEST(SynthesizedConsolidatedAreaReadDevStress, AreasCompletedOnWorkerThreadsArriveOnceEach) {
  storage_t storage(64 * 1024 + 20, 60000);
  // Declared after the storage so that it is destroyed first, joining its threads while the files
  // their jobs point to still exist.
  completer_t completer(4);
  storage.file->completer = &completer;
  storage.external->completer = &completer;
  auto device = storage.device(100);
  auto port = std::make_shared<synch::completion_port_t>();
  auto reader = device->CreateAsyncReader(port);
  auto pipeline = std::make_shared<pipeline_t>();
  // Rounded up: 65556 bytes make 656 areas, the last of 56 bytes. The loop below goes one id
  // further, and that request must report the end.
  const std::int32_t requests = static_cast<std::int32_t>((storage.stream.size() + 99) / 100);
  for (std::int32_t id = 0; id <= requests; ++id) reader->RequestArea(id, pipeline);
  reader->Shutdown();
  std::string all;
  for (std::int32_t id = 0; id < requests; ++id) {
    ASSERT_EQ(pipeline->areas[id].size(), 1u) << id;
    EXPECT_EQ(pipeline->areas[id][0]->GetId(), static_cast<std::uint64_t>(id));
    // Parts may complete in any order, so the stream is put together by request id, not by
    // arrival.
    all += bytes_of(pipeline->areas[id][0]);
  }
  EXPECT_EQ(all, storage.stream);
  EXPECT_EQ(pipeline->ends, std::vector<std::int32_t>{requests});
  EXPECT_FALSE(port->is_failed());
}

}  // namespace consolidated_area_read_dev_test
}  // namespace stglib::synthesized
