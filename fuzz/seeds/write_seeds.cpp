// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of every fuzz target from the program's own
// writers: valid blocks, streams, records and documents of each kind a
// target reads, a few bytes to a few KiB each, one input per file. Each
// target's writer lives in the seeds file of its area (seed_registry.h).
//
//   fuzz_seed_writer <folder> [target...]  writes <folder>/<target>/<seed>,
//                                          for every target or those named
//   fuzz_seed_writer --list                prints the targets with a writer
//   fuzz_seed_writer --rsa-test-key        prints a new 1024-bit RSA key in the
//                                          form fuzz/support/fuzz_keys.h holds
//
// Keys, salts and times are fixed, so a second run writes the same bytes,
// except where a writer itself takes the clock (performance-log ticks) or
// randomness (RSA padding).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "crypto/keyset.h"
#include "crypto/openssl/rsa_context.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "fuzz/support/fuzz_support.h"
#include "logging/core_services.h"

namespace {

void print_rsa_test_key() {
  crypto::openssl::CRsaPrivateKeyContext context(1024, crypto::enRsaPkcs1);
  context.GenerateKeys(L"fuzz", crypto::enEnterpriseRole);
  std::cout << fuzzseeds::str(*context.GetPrivateKeyBuffer(crypto::enRsaPem));
}

}  // namespace

int main(int argc, char** argv) {
  logging::InstallCoreServices();
  fuzzsupport::use_singletons();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [target...] | --list | --rsa-test-key\n", argv[0]);
    return 2;
  }
  const auto& writers = fuzzseeds::registered_writers();
  if (!fuzzseeds::duplicate_registrations().empty()) {
    for (const std::string& target : fuzzseeds::duplicate_registrations())
      std::fprintf(stderr, "more than one seed writer for %s\n", target.c_str());
    return 1;
  }
  const std::string first = argv[1];
  try {
    if (first == "--rsa-test-key") {
      print_rsa_test_key();
      return 0;
    }
    if (first == "--list") {
      for (const auto& [target, writer] : writers) std::cout << target << '\n';
      return 0;
    }
    std::vector<std::string> targets(argv + 2, argv + argc);
    for (const std::string& target : targets) {
      if (writers.count(target) == 0) {
        std::fprintf(stderr, "no seed writer for %s\n", target.c_str());
        return 2;
      }
    }
    const std::filesystem::path root = first;
    for (const auto& [target, writer] : writers) {
      if (!targets.empty() && std::find(targets.begin(), targets.end(), target) == targets.end()) continue;
      writer(fuzzseeds::seeds_t(root, target));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
