// SPDX-License-Identifier: GPL-3.0-or-later
// A synthesized storage written by the library and read back through the consolidated device
// over files opened for asynchronous raw reading: the parts of each area end on the
// asynchronous file reader's thread while the test's thread goes on issuing requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/synthesized/consolidated_area_read_dev.h"
#include "StgLib/stglib/synthesized/synthesized_partitions.h"
#include "core/synch/completion_port.h"
#include "io/area/async_area_reader.h"
#include "io/block/fib_block.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace stglib::synthesized {
namespace {

std::string area_bytes(const io::area::area_ptr_t& area) {
  const io::block::CContentBuf* content = area->GetFibBlock(0)->GetDataBlock().GetContentBuf();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

class collector_t : public io::area::async_area_reader_t::callback_t {
 public:
  void OnAreaRead(std::int32_t requestId, const io::area::area_ptr_t& area) override {
    std::lock_guard<std::mutex> lock(mutex);
    areas[requestId] = area_bytes(area);
    threads.insert(std::this_thread::get_id());
  }
  void OnEndOfAreas(std::int32_t requestId) override {
    std::lock_guard<std::mutex> lock(mutex);
    ends.push_back(requestId);
  }
  std::mutex mutex;
  std::map<std::int32_t, std::string> areas;
  std::vector<std::int32_t> ends;
  std::set<std::thread::id> threads;
};

class ConsolidatedAsyncReadWin : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    CStgLibContext::Get()->AddFactory(CStgPath::kHostFsPlatform, m_factory);
  }
  testsupport::temp_dir_t m_dir;
  std::shared_ptr<CHtStgFactory> m_factory = stgregtest::make_host_factory();
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
};

TEST_F(ConsolidatedAsyncReadWin, AreasOfLinkedAndRealBytesArriveWholeFromTheReadersThread) {
  const std::string linked = m_dir / "linked.ksf";
  const std::string linkedBytes = testsupport::pattern_bytes(300000, 'l');
  testsupport::write_file(linked, linkedBytes);
  const std::string path = m_dir / "made.ksb";
  const std::string inner = std::string("\x0b\x00\x00\x00", 4) + testsupport::pattern_bytes(65532, 'i');
  {
    const CStgPath stgPath(path);
    auto file = std::make_shared<shared::CHtStgFile>(stgPath, shared::hostio::CreateNew(path, 0));
    const auto layer = FormatPartitionLayer(file, m_throttling);
    layer->GetMetaPartition()->Write(0, inner.data(), inner.size());
    const auto source = OpenStgFileForRawRead(SStgOpenOptions(m_throttling, 0), CStgPath(linked));
    std::uint64_t sourceOffset = 0;
    std::uint64_t sourceSize = linkedBytes.size();
    const auto dataSource = source->GetDataSource(sourceOffset, sourceSize);
    layer->GetDataPartition()->DuplicateExtent(inner.size(), dataSource, 1000, 250000);
    layer->GetMetaPartition()->Flush();
  }
  const std::string expected = inner + linkedBytes.substr(1000, 250000);

  const std::uint64_t blockSize = 1000;
  log_capture_t log;
  const auto device = m_factory->OpenConsolidatedSynthesizedStg(CStgPath(path), 0, blockSize, true);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->GetDataSize(), expected.size());
  const auto port = std::make_shared<synch::completion_port_t>();
  const auto reader = device->CreateAsyncReader(port);
  ASSERT_TRUE(reader);
  const auto collector = std::make_shared<collector_t>();
  const int areas = static_cast<int>((expected.size() + blockSize - 1) / blockSize);
  for (int id = 0; id <= areas; ++id) reader->RequestArea(id, collector);
  reader->Shutdown();
  EXPECT_NO_THROW(port->throw_if_failed());

  std::string stream;
  for (int id = 0; id < areas; ++id) stream += collector->areas[id];
  EXPECT_TRUE(testsupport::same_bytes(stream, expected));
  EXPECT_EQ(collector->ends, std::vector<std::int32_t>{areas});
  EXPECT_TRUE(collector->threads.size() > 1 || !collector->threads.count(std::this_thread::get_id()))
      << "every area was delivered on the issuing thread";
  EXPECT_EQ(log.text().find("WARNING:"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("will be opened in async (unbuffered) read mode"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace stglib::synthesized
