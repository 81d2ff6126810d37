// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the fuzz targets' replay: fuzz_replay <target> <folder or file>...
// Every file is one input, fed once to the named target, in name order; a
// broken invariant aborts, an escaping exception terminates. No input at all
// fails too: every target keeps a seed corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/support/replay_targets.h"
#include "logging/core_services.h"

namespace {

namespace stdfs = std::filesystem;

std::vector<std::uint8_t> read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<stdfs::path> inputs_of(const stdfs::path& path) {
  std::vector<stdfs::path> files;
  if (stdfs::is_directory(path)) {
    for (const auto& entry : stdfs::directory_iterator(path))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
  } else if (stdfs::is_regular_file(path)) {
    files.push_back(path);
  }
  return files;
}

const fuzzreplay::target_t* find_target(const std::string& name) {
  std::size_t count = 0;
  const fuzzreplay::target_t* table = fuzzreplay::targets(count);
  for (std::size_t i = 0; i < count; ++i)
    if (name == table[i].name) return &table[i];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // First, as the program's start-up does: the targets reach core's log
  // lines, options, threads and file-access check through them.
  logging::InstallCoreServices();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <target> <folder or file>...\n", argv[0]);
    return 2;
  }
  const fuzzreplay::target_t* target = find_target(argv[1]);
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz target named '%s'\n", argv[1]);
    return 2;
  }
  // As libFuzzer calls it: with the arguments after the target's name.
  int targetArgc = argc - 1;
  char** targetArgv = argv + 1;
  if (target->initialize != nullptr) target->initialize(&targetArgc, &targetArgv);
  std::size_t replayed = 0;
  for (int i = 2; i < argc; ++i) {
    for (const stdfs::path& file : inputs_of(argv[i])) {
      const std::vector<std::uint8_t> input = read_file(file);
      // Printed first, so that a crash names the input that caused it.
      std::printf("%s (%zu bytes)\n", file.filename().c_str(), input.size());
      std::fflush(stdout);
      target->test_one_input(input.data(), input.size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  std::printf("%zu inputs replayed\n", replayed);
  return 0;
}
