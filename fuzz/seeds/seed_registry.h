// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The seed writers of the fuzz targets, one per target, each in the seeds
// file of its area (fuzz/seeds/<area>_seeds.cpp), which registers it at start-up:
//
//   void lz4_block_seeds(const fuzzseeds::seeds_t& seeds) { seeds.add(...); }
//   const fuzzseeds::registration_t registration{{"lz4_block_fuzz", lz4_block_seeds}};
//
// A new target adds its own file, so that targets added side by side never
// touch the same lines. fuzz_seed_writer runs the writers in target-name order.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace fuzzseeds {

// The folder of one target's seeds: <root>/<target>/, one input per file.
class seeds_t {
 public:
  seeds_t(const std::filesystem::path& root, const std::string& target);

  void add(const std::string& name, const std::string& bytes) const;
  // A seed whose first byte picks what the target reads.
  void add(const std::string& name, std::uint8_t choice, const std::string& bytes) const;
  std::filesystem::path path(const std::string& name) const { return m_folder / name; }

 private:
  std::filesystem::path m_folder;
};

using seed_writer_t = void (*)(const seeds_t& seeds);

// Registers writers by target name; a name registered twice stops the seed
// writer before it writes anything.
class registration_t {
 public:
  registration_t(std::initializer_list<std::pair<const char*, seed_writer_t>> writers);
};

// Every registered writer, by target name.
const std::map<std::string, seed_writer_t>& registered_writers();
// Target names registered more than once.
const std::set<std::string>& duplicate_registrations();

}  // namespace fuzzseeds
