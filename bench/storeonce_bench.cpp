// SPDX-License-Identifier: GPL-3.0-or-later
// The "storeonce://" back-end over the tests' stand-in library (build the
// tests first: the stand-in is build/standin/storeonce.so): 1 GiB written
// through the write stream in 4 MiB writes and read back through the read
// stream, beside dd bs=1M copying the same bytes into and out of the
// stand-in's store folder. The stand-in keeps objects as plain files, so the
// difference is the client's own cost.
//   extract_bench --benchmark_filter=BM_StoreOnce
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log/log_file.h"
#include "core/util/process_env.h"
#include "core/util/registry.h"
#include "core/util/singleton_manager.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/log.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_sdk.h"
#include "storeonce/storeoncefs_operations.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/standin_path.h"

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;
// Must divide kFileSize, since the loops write whole pieces only: 1 GiB / 4 MiB = 256 calls.
constexpr std::uint64_t kCallSize = std::uint64_t{4} << 20;

// A process log with a place in the scratch folder, for the client's session
// log beside it; its lines are dropped, as the benchmark measures no logging.
class dropped_log_t : public logging::receiver::log_file_t {
 public:
  explicit dropped_log_t(std::string path) : m_path(std::move(path)) {}
  void write(const std::string&) override {}
  std::string get_path() const override { return m_path; }
  std::string get_line_end() const override { return "\n"; }
  std::uint64_t get_size() const override { return 0; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>&) override {}

 private:
  std::string m_path;
};

// The stand-in placed where the registry's "TransportSvcPath" points, one
// server "h" with store "S", and the 1 GiB source file for dd; made on
// first use, removed at exit.
struct standin_t {
  standin_t() {
    char name[] = "/tmp/extract-storeonce-bench-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("no scratch folder");
    dir = name;
    logging::get_process_log()->set_receiver(std::make_shared<dropped_log_t>(dir + "/logs/Job.log"));
    std::filesystem::create_directories(dir + "/logs");
    const std::string library = testsupport::standin_path("storeonce");
    if (!std::filesystem::exists(library)) throw std::runtime_error("build the tests first: no " + library);
    const std::filesystem::path folder = std::filesystem::path(dir) / "svc" / "x64" / "storeonce";
    std::filesystem::create_directories(folder);
    // The registry value below names only the "svc" folder; the library lies under it in
    // x64/storeonce, by the file name given here.
    std::filesystem::copy_file(library, folder / "libHpStoreOnce.dll");
    store = dir + "/servers/h/S";
    std::filesystem::create_directories(store);
    // The cast to a reference throws std::bad_cast if another kind of registry is installed, and
    // the set-up then fails as a whole.
    auto& registry = dynamic_cast<win::memory_registry_t&>(win::GetProductRegistry());
    registry.SetString(storeonce::kStoreOnceOptionsKey, L"TransportSvcPath", util::utf8_to_wstr(dir + "/svc"),
                       win::kRegSz, win::reg_view_t::k32);
    win::module_facts_t facts;
    // The copied library is no Windows module with version data of its own, so the answer is
    // supplied here for whatever path is asked. The high word is the major version: 0x0018 = 24,
    // minor 0.
    facts.fileVersion = [](const std::wstring&, win::fixed_file_info_t& info) { info.fileVersionMS = 0x00180000; };
    win::SetModuleFacts(std::move(facts));
    // Loaded from the copy, not from the build folder: the loader treats two files as two
    // libraries, each with its own state, and the settings made here would miss the other one.
    control = win::LoadLibraryShared((folder / "libHpStoreOnce.dll").string());
    // The signature is written out by hand and the compiler cannot check it against the library,
    // so both have to change together.
    reinterpret_cast<void (*)(const char*)>(control->GetProcAddress("standin_storeonce_reset"))(
        (dir + "/servers").c_str());
    std::vector<std::uint8_t> properties(storeonce::OSCMN_sServerPropertiesType::kSize);
    // 1 TiB, well above the 1 GiB that the runs store; the remaining property bytes stay zero.
    const std::uint64_t freeSpace = std::uint64_t{1} << 40;
    std::memcpy(properties.data() + storeonce::sdk::kServerFreeSpace, &freeSpace, sizeof(freeSpace));
    reinterpret_cast<void (*)(const char*, const void*)>(
        control->GetProcAddress("standin_storeonce_set_server_properties"))("h", properties.data());
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
    storeonce::CStoreOnceLibCtx::Instance()->GetCredsMngr()->Add(L"h", L"S", L"u", L"p");
    fslib::storeoncefs::InstallStoreOnceFsBackend();

    data.resize(kCallSize);
    // A fixed seed gives the same bytes in every run, so figures can be compared.
    std::mt19937_64 random(7);
    // The bound stops before a partial word; 4 MiB is a multiple of 8, so the whole buffer is
    // filled.
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      const std::uint64_t value = random();
      std::memcpy(data.data() + i, &value, 8);
    }
    FILE* source = std::fopen((dir + "/source").c_str(), "wb");
    if (!source) throw std::runtime_error("cannot write the source file");
    // Repeats the 4 MiB piece 256 times, which gives dd the same bytes as the write stream sends.
    for (std::uint64_t done = 0; done < kFileSize; done += data.size())
      std::fwrite(data.data(), 1, data.size(), source);
    std::fclose(source);
  }
  // Runs before the members are destroyed, so the library's file is removed while still loaded,
  // which Linux allows.
  ~standin_t() { testsupport::run("rm -rf '" + dir + "'"); }

  std::string dir;
  std::string store;
  std::shared_ptr<win::win_dynamic_dll_t> control;
  std::vector<std::uint8_t> data;
};

standin_t* Standin(benchmark::State& state) {
  static std::unique_ptr<standin_t> made;
  // Keeps the message of a failed set-up, so that later benchmarks are skipped with the same
  // reason and do not repeat the work.
  static std::string failure;
  if (!made && failure.empty()) {
    try {
      made = std::make_unique<standin_t>();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // Null is returned together with the skip, so callers only have to return.
  if (!made) state.SkipWithError(failure.c_str());
  return made.get();
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_StoreOnceWriteStream(benchmark::State& state) {
  standin_t* standin = Standin(state);
  if (!standin) return;
  fslib::storeoncefs::storeoncefs_operations_t fs;
  for (auto _ : state) {
    try {
      const auto stream = fs.CreateNewFile("storeonce://h:S@/written", kFileSize, true);
      // Every call sends the same buffer, so no time goes into making data.
      for (std::uint64_t at = 0; at < kFileSize; at += kCallSize) stream->Write(standin->data.data(), kCallSize);
      // Inside the timed loop, so the cost of finishing the file is counted.
      stream->Close(nullptr);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  Report(state);
}

void BM_StoreOnceReadStream(benchmark::State& state) {
  standin_t* standin = Standin(state);
  if (!standin) return;
  fslib::storeoncefs::storeoncefs_operations_t fs;
  // A filter may select this run alone, and then there is no object to read.
  if (!fs.IsFileExist("storeonce://h:S@/written")) {
    state.SkipWithError("run BM_StoreOnceWriteStream first");
    return;
  }
  std::vector<std::uint8_t> buffer(kCallSize);
  for (auto _ : state) {
    try {
      const auto stream = fs.OpenFile4Read("storeonce://h:S@/written");
      std::uint64_t total = 0;
      while (const std::uint64_t read = stream->Read(buffer.data(), buffer.size())) total += read;
      // The loop above ends at the first zero, so an early end shows only in the total.
      if (total != kFileSize) state.SkipWithError("the read stream came back short");
      stream->Close();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  Report(state);
}

void BM_StoreOnceDdIntoStore(benchmark::State& state) {
  standin_t* standin = Standin(state);
  if (!standin) return;
  // The figure includes starting a shell and dd each time; dd's own statistics are thrown away.
  for (auto _ : state)
    testsupport::run("dd if='" + standin->dir + "/source' of='" + standin->store + "/copied' bs=1M 2>/dev/null");
  Report(state);
}

void BM_StoreOnceDdOutOfStore(benchmark::State& state) {
  standin_t* standin = Standin(state);
  if (!standin) return;
  // "%7C" is the percent-encoded "|", part of the file name under which the store folder holds the
  // object "written".
  for (auto _ : state)
    testsupport::run("dd if='" + standin->store + "/%7Cwritten' of='" + standin->dir + "/fetched' bs=1M 2>/dev/null");
  Report(state);
}

}  // namespace

// Benchmarks run in the order of registration, so the object exists before it is read. Three
// iterations move 3 GiB per benchmark.
BENCHMARK(BM_StoreOnceWriteStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StoreOnceDdIntoStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StoreOnceReadStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StoreOnceDdOutOfStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
