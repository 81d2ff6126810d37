// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a storage's metadata: the metastore reads the format page and both
// slot headers and, without delayed loading, every bank with its CRC. With
// delayed loading the open costs the headers only, whatever the storage
// holds; the counter "peak_rss_mb" is the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"

namespace {

using namespace stglib::tstg;

// The metastore takes its bank cache limits from the context, as in the program.
class memory_file_t : public stglib::shared::IStgFile {
 public:
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    // The vector's size stands for the end of the file: a read that ends exactly there passes, and
    // one that crosses it throws without copying anything.
    if (offset + size > bytes.size()) throw std::runtime_error("short read");
    std::memcpy(buffer, bytes.data() + offset, size);
  }
  // The copy is done before the call returns, on the caller's thread.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override { return bytes.size(); }
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    // A write past the end grows the file and resize fills the gap with zeros: with 4096 bytes
    // held, 512 bytes written at 8192 give a size of 8704, and 4096 to 8191 read as zero.
    if (offset + size > bytes.size()) bytes.resize(offset + size);
    std::memcpy(bytes.data() + offset, buffer, size);
  }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {}
  void Flush() override {}
  std::string GetPathText() override { return "/bench/meta.ksf"; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath(GetPathText()); }
  void Truncate(std::uint64_t) override {}
  // Matches the version that storage_of formats the storage with.
  std::uint32_t GetStgVersion() override { return 12; }
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return true; }
  bool IsWholeBankWriteRequired() override { return false; }
  bool IsBlockCloningAvailable() override { return false; }

  std::vector<std::uint8_t> bytes;
};

// A version 12 storage holding that many block descriptors, made once per size.
std::shared_ptr<memory_file_t> storage_of(std::uint64_t descriptors) {
  static std::mutex mutex;
  static std::map<std::uint64_t, std::shared_ptr<memory_file_t>> made;
  // Held for the whole build, so a second caller asking for the same size waits and then gets the
  // finished file.
  std::lock_guard<std::mutex> lock(mutex);
  // A size not seen before gets a null pointer here, which marks it as not built. The reference
  // makes the assignment below fill the map's own entry.
  auto& file = made[descriptors];
  if (file) return file;
  file = std::make_shared<memory_file_t>();
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 1048576, 0, 12, util::guid_t()));
  const auto meta = CMetaStore::Format(format, file, pos);
  const auto store = meta->GetRuntimeStore();
  {
    // The inner scope releases the vector before the commit.
    const auto vec = storetest::new_blocks_vector(store);
    SStgBlockDescriptorV7 record;
    // Clears the padding and the fields not set below, so the stored bytes do not depend on what
    // was on the stack.
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    for (std::uint64_t i = 0; i < descriptors; ++i) {
      // Gives each descriptor its own offset, record 3 getting 12288. Only descriptors are stored,
      // no block data.
      record.offset = i * 4096;
      vec->PushBack(record);
    }
  }
  meta->Commit(false, "bench", nullptr);
  return file;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so a run's figure also
  // covers the building of the storage and all earlier runs.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_MetaStoreOpen(benchmark::State& state) {
  // Built before the loop, so making the storage is not timed.
  const auto file = storage_of(static_cast<std::uint64_t>(state.range(0)));
  const bool delayed = state.range(1) != 0;
  std::uint64_t banks = 0;
  for (auto _ : state) {
    CAllocPos pos;
    const auto format = CStgFormat::Create(*CStgFormatRW::Open(file, pos));
    const auto meta = CMetaStore::Load(format, file, pos, delayed);
    banks = meta->GetRuntimeStore()->GetBanksCount();
    // The format and the metastore are destroyed at the end of each iteration, so their teardown
    // is timed too.
    benchmark::DoNotOptimize(meta);
  }
  state.counters["banks"] = static_cast<double>(banks);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
// The delayed open comes first for each size, so its peak is taken before the full load of that
// size can raise it.
BENCHMARK(BM_MetaStoreOpen)
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
