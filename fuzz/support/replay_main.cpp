// SPDX-License-Identifier: GPL-3.0-or-later
// The main of a fuzz target's replay: <target>_replay <folder or file>...
// Every file is one input, fed once, in name order; a broken invariant
// aborts, an escaping exception terminates. No input at all fails too:
// every target keeps a seed corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Defined by the targets that set something up once, as libFuzzer calls it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder or file>...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const stdfs::path& file : inputs_of(argv[i])) {
      const std::vector<std::uint8_t> input = read_file(file);
      // Printed first, so that a crash names the input that caused it.
      std::printf("%s (%zu bytes)\n", file.filename().c_str(), input.size());
      std::fflush(stdout);
      LLVMFuzzerTestOneInput(input.data(), input.size());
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
