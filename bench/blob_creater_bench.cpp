// SPDX-License-Identifier: GPL-3.0-or-later
// The blob collector gathers records in memory and compresses once per
// blob: steady writing costs one memory copy per record plus one LZ4 pass
// and one CRC pass per 30 MiB, with the record buffer and the compression
// buffer reused from blob to blob.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fs/blob/blob_creater.h"
#include "fs/blob/blobfs_connection.h"

namespace {

class counting_connection_t : public fslib::blobfs::CBlobFsConnnection {
 public:
  explicit counting_connection_t(const std::string& folder) : CBlobFsConnnection(folder, "", "") {}
  void OnBlobCreated(const std::string& name) override { std::filesystem::remove(GetFolder() + "/" + name); }
};

// One collector for every run, so that runs measure steady writing rather
// than the first blob's buffers coming into being.
fslib::blobfs::BlobCreater& SharedCreater() {
  // Destroyed after the collector, which writes its last blob on the way out.
  struct folder_t {
    std::string path = (std::filesystem::temp_directory_path() / "blob-bench-XXXXXX").string();
    folder_t() {
      if (mkdtemp(path.data()) == nullptr) std::abort();
    }
    ~folder_t() { std::filesystem::remove_all(path); }
  };
  static const folder_t holder;
  const std::string& folder = holder.path;
  static fslib::blobfs::BlobCreater creater(std::make_shared<counting_connection_t>(folder));
  return creater;
}

void BM_BlobCreaterData(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::vector<char> data(chunk);
  for (std::size_t i = 0; i < chunk; i += 512) data[i] = static_cast<char>(i >> 9);
  auto& creater = SharedCreater();
  static std::uint64_t offset = 0;
  for (auto _ : state) {
    creater.AddData("file", offset, data.data(), chunk);
    offset += chunk;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk));
}
BENCHMARK(BM_BlobCreaterData)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
