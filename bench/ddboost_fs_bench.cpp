// SPDX-License-Identifier: GPL-3.0-or-later
// The "ddboost://" back-end over the tests' stand-in library, which keeps
// files as plain files of a folder: 1 GiB written through the write stream
// (4 MiB writes, then Close) and read back through the read stream (4 MiB
// reads), beside dd bs=1M copying the same bytes into and out of the
// stand-in's folder. What the stream costs above dd is the client's own.
// Needs the stand-in built (target standin_ddboost).
//   extract_bench --benchmark_filter=BM_DDBoostFs
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ddboost/ddboostfs_operations.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/support/peer_process.h"

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kRequest = std::uint64_t{4} << 20;

std::vector<std::uint8_t> RandomBlock() {
  std::vector<std::uint8_t> bytes(kRequest);
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

// A scratch folder holding the service folder with a copy of the stand-in,
// the stand-in's storage root with unit "SU" of storage "dd1", and a local
// file of the bytes the cases write, for dd to copy. The registry names the
// service folder; the unit's credentials are stored.
struct world_t {
  std::string dir;
  std::string local;
  std::unique_ptr<ddboosttest::standin_t> standin;
  win::module_facts_t facts;
  fslib::ddboostfs::ddboostfs_operations_t fs{false};
  std::vector<std::uint8_t> block = RandomBlock();

  world_t() {
    char name[] = "/tmp/extract-ddboost-bench-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("no scratch folder");
    dir = name;
    const std::string library = dir + "/service/x64/ddboost/libDDBoost.dll";
    std::filesystem::create_directories(dir + "/service/x64/ddboost");
    std::filesystem::copy_file(testsupport::standin_path("ddboost"), library);
    std::filesystem::create_directories(dir + "/root/dd1/SU");
    facts = win::SetModuleFacts({[] { return std::wstring(L"/opt/kolva/bin/extract.exe"); },
                                 [](const std::wstring&, win::fixed_file_info_t& info) {
                                   info.fileVersionMS = (9u << 16) | 5u;
                                   info.fileVersionLS = (4u << 16) | 2866u;
                                 }});
    ddboosttest::Registry().Clear();
    ddboosttest::Registry().SetString(ddboost::kDDBoostRegistryKey, L"TransportSvcPath",
                                      std::filesystem::path(dir + "/service").wstring(), win::kRegSz,
                                      win::reg_view_t::k32);
    standin = std::make_unique<ddboosttest::standin_t>(library);
    standin->Reset(dir + "/root");
    ddboosttest::ddboost_scope_t::Renew();
    ddboost::CDDBoostLibCtx::Instance()->GetCredsMngr()->Add(L"dd1", L"SU", L"backup", L"secret", 0);
    local = dir + "/local";
    FILE* file = std::fopen(local.c_str(), "wb");
    for (std::uint64_t done = 0; file && done < kFileSize; done += kRequest) std::fwrite(block.data(), 1, kRequest, file);
    if (file) std::fclose(file);
  }
  ~world_t() {
    ddboosttest::ddboost_scope_t::Renew();
    ddboosttest::Registry().Clear();
    win::SetModuleFacts(std::move(facts));
    standin.reset();
    std::filesystem::remove_all(dir);
  }
  std::string Unit(const std::string& inner) const { return dir + "/root/dd1/SU/" + inner; }
};

bool HaveStandin(benchmark::State& state) {
  if (std::filesystem::exists(testsupport::standin_path("ddboost"))) return true;
  state.SkipWithError("build the stand-in first (target standin_ddboost)");
  return false;
}

void BM_DDBoostFsWriteStream(benchmark::State& state) {
  if (!HaveStandin(state)) return;
  world_t world;
  for (auto _ : state) {
    const auto stream = world.fs.CreateNewFile("ddboost://dd1:SU@/written", 0, true);
    for (std::uint64_t done = 0; done < kFileSize; done += kRequest) stream->Write(world.block.data(), kRequest);
    stream->Close(nullptr);
  }
  if (std::filesystem::file_size(world.Unit("written")) != kFileSize) state.SkipWithError("short file");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DDBoostFsWriteStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DDBoostFsReadStream(benchmark::State& state) {
  if (!HaveStandin(state)) return;
  world_t world;
  std::filesystem::copy_file(world.local, world.Unit("source"));
  std::vector<std::uint8_t> buffer(kRequest);
  for (auto _ : state) {
    const auto stream = world.fs.OpenFile4Read("ddboost://dd1:SU@/source");
    std::uint64_t total = 0;
    while (const std::uint64_t read = stream->Read(buffer.data(), buffer.size())) total += read;
    stream->Close();
    if (total != kFileSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DDBoostFsReadStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DDBoostFsDdIntoFolder(benchmark::State& state) {
  if (!HaveStandin(state)) return;
  world_t world;
  for (auto _ : state) {
    testsupport::run("dd if='" + world.local + "' of='" + world.Unit("copied") + "' bs=1M status=none");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DDBoostFsDdIntoFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DDBoostFsDdOutOfFolder(benchmark::State& state) {
  if (!HaveStandin(state)) return;
  world_t world;
  std::filesystem::copy_file(world.local, world.Unit("source"));
  for (auto _ : state) {
    testsupport::run("dd if='" + world.Unit("source") + "' of=/dev/null bs=1M status=none");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DDBoostFsDdOutOfFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
