// SPDX-License-Identifier: GPL-3.0-or-later
// extract_demo_chain: writes a small backup chain to try the program on.
#include <cctype>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/demo/demo_chain.h"
#include "cli/driver.h"
#include "core/util/singleton_manager.h"
#include "logging/options/options.h"

namespace {

// The usage text spells this default out, so the two must be changed together.
constexpr const char* kDefaultPassword = "demo-password";

// Goes to stdout for --help and to stderr after a usage error. The size and increment defaults it
// quotes are set in SDemoChainSpec, so a change there must be repeated here.
const char* const kUsage =
    "usage: extract_demo_chain [options] <folder>\n"
    "Writes into <folder> the backup chains of two machines, each a full backup (.ksf) and its\n"
    "increments (.ksi): web01 (job WebJob, not encrypted) and db01 (job DbJob, encrypted with the\n"
    "password). Blocks are compressed with LZ4 (see --codecs); db01's are encrypted with AES-256.\n"
    "  --password <text>    password of db01's chain (default: demo-password)\n"
    "  --codecs <lz4|mixed> block compression (default: lz4); mixed stores block i of each file\n"
    "                       uncompressed when i mod 3 is 0, with LZ4 when 1, with zlib when 2\n"
    "  --image-size <size>  size of each generated disk image (default: 8MiB): half random bytes,\n"
    "                       a quarter zeros, a quarter text; suffixes K, M, G, KiB, MiB, GiB\n"
    "  --image <file>       take the disk image of the full backups from this raw file\n"
    "  --block-size <size>  storage block size (default: 1MiB)\n"
    "  --increments <n>     incremental backups after the full one (default: 1)\n"
    "  --salt-per-file      give each backup file of db01's chain key sets of its own, with\n"
    "                       its own password salt, its metadata encrypted under a meta key set\n"
    "                       of its own (default: one set for the whole chain)\n"
    "  --machine <name>     write only this machine's chain (web01 or db01)\n"
    "  --sources <folder>   also write each backup's files, as a restore of that backup gives\n"
    "                       them back, to <folder>/<backup file name without extension>/\n";

// A mistake in the command line. It must be thrown inside main's first try block, which prints the
// usage and exits with 2; from the second it would be caught as a plain std::exception and exit
// with 1.
class CUsageExc : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Leaves the parsing at once. It does not derive from std::exception, so it needs its own handler
// in main.
struct CHelpRequest {};

// Splits the text into leading digits and a case-sensitive unit: "8MiB" gives 8 * 1048576 =
// 8388608, while "1.5G" leaves the unit ".5G", which matches nothing and is refused.
std::uint64_t ParseSize(const std::string& option, const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) ++digits;
  const std::string unit = text.substr(digits);
  std::uint64_t factor = 0;
  if (unit.empty()) factor = 1;
  if (unit == "K" || unit == "KiB") factor = 1ull << 10;
  if (unit == "M" || unit == "MiB") factor = 1ull << 20;
  if (unit == "G" || unit == "GiB") factor = 1ull << 30;
  // A factor still at 0 means an unknown unit. The digit limit keeps the number within the range
  // of std::stoull.
  if (digits == 0 || digits > 12 || factor == 0) throw CUsageExc("Invalid size for " + option + ": " + text);
  return std::stoull(text.substr(0, digits)) * factor;
}

struct arguments_t {
  demo::SDemoChainSpec spec;
  std::string password = kDefaultPassword;
  std::string machine;
};

arguments_t ParseArguments(const std::vector<std::string>& args) {
  arguments_t parsed;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help") throw CHelpRequest();
    // True for anything that does not start with "--", so "-x" counts as a folder name.
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    // An option without a value must be handled before the next check, or it would swallow the
    // argument after it.
    if (arg == "--salt-per-file") {
      parsed.spec.keySetsPerFile = true;
      continue;
    }
    if (i + 1 >= args.size()) throw CUsageExc("Option " + arg + " needs a value.");
    // The value is taken as it stands, even when it begins with "--". `arg` still refers to the
    // option, since only the index moves.
    const std::string& value = args[++i];
    if (arg == "--password") {
      parsed.password = value;
    } else if (arg == "--image-size") {
      parsed.spec.imageSize = ParseSize(arg, value);
    } else if (arg == "--image") {
      parsed.spec.imagePath = value;
    } else if (arg == "--block-size") {
      parsed.spec.blockSize = ParseSize(arg, value);
    } else if (arg == "--increments") {
      // Suffixes work here too: "1K" means 1024 and is over the limit. The check comes before the
      // cast to 32 bits; 0 is allowed and leaves just the full backup.
      const std::uint64_t count = ParseSize(arg, value);
      if (count > 1000) throw CUsageExc("At most 1000 increments: " + value);
      parsed.spec.increments = static_cast<std::uint32_t>(count);
    } else if (arg == "--codecs") {
      if (value == "lz4") {
        parsed.spec.codecs = demo::EDemoCodecs::kLz4;
      } else if (value == "mixed") {
        parsed.spec.codecs = demo::EDemoCodecs::kMixed;
      } else {
        throw CUsageExc("Unknown codecs: " + value);
      }
    } else if (arg == "--machine") {
      parsed.machine = value;
    } else if (arg == "--sources") {
      parsed.spec.sourcesFolder = value;
    } else {
      throw CUsageExc("Unknown option: " + arg);
    }
  }
  if (positional.size() != 1) throw CUsageExc("One output folder is expected.");
  parsed.spec.folder = positional.front();
  // The storage refuses the sizes it cannot keep; 0 would not even make an image.
  if (parsed.spec.blockSize == 0) throw CUsageExc("The block size must not be 0.");
  // WriteDemoChain takes an empty password as "not encrypted", which would silently turn db01 into
  // a plain chain.
  if (parsed.password.empty()) throw CUsageExc("The password must not be empty.");
  return parsed;
}

std::vector<demo::SDemoMachine> Machines(const arguments_t& arguments) {
  // The values follow the field order of SDemoMachine. The last one, the seed, also sets the hour
  // in the file names: 18 + 101 % 6 = 23 for web01, 18 + 102 % 6 = 18 for db01.
  const std::vector<demo::SDemoMachine> all = {
      {"web01", "esx-demo-1", "vm-101", "WebJob", "", 101},
      {"db01", "esx-demo-2", "vm-102", "DbJob", arguments.password, 102},
  };
  if (arguments.machine.empty()) return all;
  for (const demo::SDemoMachine& machine : all) {
    if (machine.name == arguments.machine) return {machine};
  }
  throw CUsageExc("Unknown machine: " + arguments.machine);
}

}  // namespace

int main(int argc, char** argv) {
  arguments_t arguments;
  std::vector<demo::SDemoMachine> machines;
  // The whole command line is checked here, machine name included, before any service starts or
  // file is written.
  try {
    arguments = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    machines = Machines(arguments);
  } catch (const CHelpRequest&) {
    std::cout << kUsage;
    return 0;
  } catch (const CUsageExc& e) {
    std::cerr << e.what() << "\n\n" << kUsage;
    return 2;
  }
  try {
    InstallRuntimeServices();
    CAgentOptions::Instance().Load();
    // Lives to the end of the try block, so it outlasts every chain written below and is destroyed
    // before the handler runs.
    const util::CSingletonManagerHolder singletons;
    RegisterHostStorageFactory();
    for (const demo::SDemoMachine& machine : machines) {
      // A path is printed once its backup is written and closed, so after a failure the output
      // still lists the finished files.
      demo::WriteDemoChain(arguments.spec, machine, [](const std::string& path) { std::cout << path << "\n"; });
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
