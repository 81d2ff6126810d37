// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the targets over whole storage files and backup chains, written by
// the demo chain writer (the storage library's own write side) with 4096-byte
// blocks: a plain chain and one encrypted with the targets' password, their
// blocks stored uncompressed, with LZ4 and with zlib. And the words of the
// program's commands with the names of such chains.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/demo/demo_chain.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/support/storage_files_fuzz.h"

namespace fuzzseeds {
namespace {

constexpr std::uint64_t kBlockSize = 4096;
// Random, random, random, zero, text, text: a block of each codec and a sparse one.
constexpr std::uint64_t kImageSize = 6 * kBlockSize;

struct demo_chains_t {
  std::vector<std::string> plain;
  std::vector<std::string> encrypted;
};

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Written once per run of the seed writer, into a folder removed at its end.
const demo_chains_t& demo_chains() {
  static const demo_chains_t chains = [] {
    fuzzsupport::set_up_program();
    const std::filesystem::path folder = fuzzsupport::scratch_folder("storage_file_seeds");
    demo::SDemoChainSpec spec;
    spec.folder = folder.string();
    spec.blockSize = kBlockSize;
    spec.imageSize = kImageSize;
    spec.codecs = demo::EDemoCodecs::kMixed;
    demo_chains_t read;
    spec.increments = 2;
    for (const std::string& path : demo::WriteDemoChain(spec, {"web01", "web01.lab", "vm-101", "WebJob", "", 1}, {}))
      read.plain.push_back(read_bytes(path));
    spec.increments = 1;
    for (const std::string& path :
         demo::WriteDemoChain(spec, {"db01", "db01.lab", "vm-102", "DbJob", fuzzsupport::kBackupPassword, 2}, {}))
      read.encrypted.push_back(read_bytes(path));
    std::filesystem::remove_all(folder);
    return read;
  }();
  return chains;
}

std::string encoded(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& file : files) out += fuzzsupport::encode_sparse_file(file);
  return out;
}

void storage_file_seeds(const seeds_t& seeds) {
  const demo_chains_t& chains = demo_chains();
  seeds.add("plain-full", encoded({chains.plain[0]}));
  seeds.add("plain-increment", encoded({chains.plain[1]}));
  seeds.add("encrypted-full", encoded({chains.encrypted[0]}));
  seeds.add("encrypted-increment", encoded({chains.encrypted[1]}));
}

// The first byte: the number of files less one.
void restore_chain_seeds(const seeds_t& seeds) {
  const demo_chains_t& chains = demo_chains();
  seeds.add("plain-full", 0, encoded({chains.plain[0]}));
  seeds.add("plain-chain", 2, encoded(chains.plain));
  seeds.add("encrypted-chain", 1, encoded(chains.encrypted));
}

std::string words(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& word : list) out += word + '\n';
  return out;
}

void names_and_words_seeds(const seeds_t& seeds) {
  const std::vector<std::string> chain{"DbJobD2026-12-01T200000.ksf", "DbJobD2026-12-02T200000.ksi",
                                       "DbJobD2026-12-03T200000.ksi"};
  seeds.add("dir", words({"-dir", chain[2], "-vm", "db01", "-password", "secret"}));
  seeds.add("restore",
            words({"-restore", chain[1], "out", "-host", "db01.lab", "-log", "-logpath", "x.log", chain[0]}));
  seeds.add("encryption-status", words({"-getEncryptionStatus", chain[0]}));
  seeds.add("wizard", words({chain[2], "-PASSWORD", "secret"}));
  seeds.add("help", words({"--help"}));
  seeds.add("missing-value", words({"-restore", chain[2], "-vm"}));
  seeds.add("gfs-and-meta", words({"JobD2026-12-01T200000_W.ksf", "JobD2026-12-02T200000_meta.ksi",
                                   "Job_A1B2D2026-12-03T200000_C3D4.ksi"}));
  seeds.add("guid", words({"Job_6F9619FF-8B86-D011-B42D-00C04FC964FFD2026-12-01T200000.ksf",
                           "Job_6F9619FF-8B86-D011-B42D-00C04FC964FFD2026-12-02T200000.ksi"}));
  seeds.add("reverse", words({"RevD2026-12-01T200000.ksr", "RevD2026-12-02T200000.ksr", "RevD2026-12-03T200000.ksf"}));
  seeds.add("unc-and-odd", words({"\\\\server\\share\\JobD2026-12-01T200000.ksf", "a:b*c?.ksi", "noext", ".ksi"}));
}

const registration_t registration{{"storage_file_fuzz", storage_file_seeds},
                                  {"restore_chain_fuzz", restore_chain_seeds},
                                  {"names_and_words_fuzz", names_and_words_seeds}};

}  // namespace
}  // namespace fuzzseeds
