// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/seeds/seed_registry.h"

#include <fstream>

#include "core/exc/exceptions.h"

namespace fuzzseeds {

namespace {

// Function-local, so that registrations from other files' static
// initialisers find them constructed whatever the link order.
std::map<std::string, seed_writer_t>& writers() {
  static std::map<std::string, seed_writer_t> all;
  return all;
}

std::set<std::string>& duplicates() {
  static std::set<std::string> all;
  return all;
}

}  // namespace

seeds_t::seeds_t(const std::filesystem::path& root, const std::string& target) : m_folder(root / target) {
  std::filesystem::create_directories(m_folder);
}

void seeds_t::add(const std::string& name, const std::string& bytes) const {
  std::ofstream out(m_folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw exc::runtime_exc_t("Cannot write seed [%1].", (m_folder / name).string());
}

void seeds_t::add(const std::string& name, std::uint8_t choice, const std::string& bytes) const {
  add(name, std::string(1, static_cast<char>(choice)) + bytes);
}

registration_t::registration_t(std::initializer_list<std::pair<const char*, seed_writer_t>> entries) {
  // No exception may leave a static initialiser: main reports duplicates.
  for (const auto& [target, writer] : entries)
    if (!writers().emplace(target, writer).second) duplicates().insert(target);
}

const std::map<std::string, seed_writer_t>& registered_writers() { return writers(); }

const std::set<std::string>& duplicate_registrations() { return duplicates(); }

}  // namespace fuzzseeds
