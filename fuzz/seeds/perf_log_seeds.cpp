// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the performance log: a restore command's records, written by the
// log writer itself (its ticks come from the clock, so the bytes differ
// from run to run).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/seeds/seed_registry.h"
#include "logging/perf_log.h"
#include "logging/perf_restore_stat.h"

namespace fuzzseeds {
namespace {

// Drives a real CPerfLogWriter through one command's events in a scratch folder under the system's
// temporary directory, then reads the finished file back and stores its bytes as a single seed.
// The writer sits in an inner block so that it is destroyed before the file is opened for reading,
// and the path is copied out first because it is needed after that. The record helper turns each
// argument list into a payload and hands it to the writer, so the order of the calls is the order
// of the events. The scratch folder is cleared before and after.
void perf_log_seeds(const seeds_t& seeds) {
  namespace stdfs = std::filesystem;
  const stdfs::path folder = stdfs::temp_directory_path() / "fuzz-seed-writer-perf";
  stdfs::remove_all(folder);
  std::string path;
  {
    perf::CPerfLogWriter writer((folder / "perf.bin").string(), 64 * 1024);
    path = writer.GetPath();
    // The pointers refer to elements of args, so the payload has to be built while that list is
    // alive; an empty list is passed on as no pointers at all.
    const auto record = [&](std::int32_t id, const std::vector<perf::CPerfEventArg>& args) {
      std::vector<const perf::CPerfEventArgBase*> pointers;
      for (const auto& arg : args) pointers.push_back(&arg);
      const std::vector<std::uint8_t> payload = perf::BuildPayload(pointers);
      writer.WriteRecord(id, payload.size(), payload.data());
    };
    FILETIME start{};
    start.dwLowDateTime = 0x12345678;
    start.dwHighDateTime = 0x01D9F000;
    record(perf::stat::kEvtCommandEnter, {perf::CPerfEventArg("restoreDiskContent"), perf::CPerfEventArg(start)});
    record(perf::stat::kEvtCommandArgs, {perf::CPerfEventArg("-disk"), perf::CPerfEventArg("0")});
    record(perf::stat::kEvtReaderThreadEnter, {});
    record(perf::stat::kEvtCreateOrOpenExit,
           {perf::CPerfEventArg(std::int32_t{1}), perf::CPerfEventArg("/b/full.ksf")});
    for (int i = 0; i < 4; ++i) {
      record(perf::stat::kEvtSeekEnter,
             {perf::CPerfEventArg(std::int32_t{1}), perf::CPerfEventArg(std::uint64_t{4096})});
      record(perf::stat::kEvtSeekExit, {perf::CPerfEventArg(std::int32_t{1})});
      record(perf::stat::kEvtReadEnter,
             {perf::CPerfEventArg(std::int32_t{1}), perf::CPerfEventArg(std::int32_t{65536})});
      record(perf::stat::kEvtReadExit, {perf::CPerfEventArg(std::int32_t{1})});
    }
    FILETIME end = start;
    // FILETIME counts 100 ns units, so this is 5 seconds later. 0x12345678 plus 50000000 is
    // 355419896, which fits the low half, so no carry into the high half is needed.
    end.dwLowDateTime += 50000000;
    record(perf::stat::kEvtCommandExit, {perf::CPerfEventArg("restoreDiskContent"), perf::CPerfEventArg(end)});
  }
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators skip no whitespace, so the binary log arrives byte for byte.
  seeds.add("restore-command", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  stdfs::remove_all(folder);
}

const registration_t registration{{"perf_log_fuzz", perf_log_seeds}};

}  // namespace
}  // namespace fuzzseeds
