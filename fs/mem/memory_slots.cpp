// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/mem/memory_slots.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/guid.h"
#include "core/util/str_helpers.h"

namespace fslib {

namespace {

// Built before main runs, so that the first use from any thread finds it.
memory_slots_t& g_instance = memory_slots_t::Instance();

}  // namespace

std::string MakeMemFsPath(const std::string& name) { return kMemFsPrefix + name; }

bool IsMemFsPath(const std::string& path) { return util::str_is_starts_with(path, kMemFsPrefix); }

void GetMemSlotName(const std::string& path, std::string& name) {
  if (!IsMemFsPath(path)) throw exc::runtime_exc_t("Invalid MemFS path: [%1]", path);
  name.assign(path, std::strlen(kMemFsPrefix), std::string::npos);
}

std::string GetMemSlotName(const std::string& path) {
  std::string name;
  GetMemSlotName(path, name);
  return name;
}

memory_slots_t& memory_slots_t::Instance() {
  static memory_slots_t instance;
  return instance;
}

mem_slot_buf_ptr_t memory_slots_t::Create(const std::string& name) {
  auto buffer = std::make_shared<mem_slot_buf_t>();
  std::lock_guard<std::mutex> guard(m_lock);
  m_slots[name] = buffer;
  return buffer;
}

mem_slot_buf_ptr_t memory_slots_t::TryCreateNew(const std::string& name) {
  auto buffer = std::make_shared<mem_slot_buf_t>();
  std::lock_guard<std::mutex> guard(m_lock);
  return m_slots.emplace(name, buffer).second ? buffer : nullptr;
}

mem_slot_buf_ptr_t memory_slots_t::GetOrCreate(const std::string& name) {
  auto buffer = std::make_shared<mem_slot_buf_t>();
  std::lock_guard<std::mutex> guard(m_lock);
  return m_slots.emplace(name, buffer).first->second;
}

mem_slot_buf_ptr_t memory_slots_t::Get(const std::string& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_slots.find(name);
  if (found == m_slots.end()) throw exc::runtime_exc_t("Memory slot does not exist: [%1].", name);
  return found->second;
}

bool memory_slots_t::Exists(const std::string& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_slots.count(name) != 0;
}

void memory_slots_t::Remove(const std::string& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_slots.erase(name);
}

void memory_slots_t::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_slots.clear();
}

std::string memory_slots_t::MakeUniqueName(const std::string& base) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (;;) {
    std::string candidate = base + "_" + util::guid_to_astr(util::guid_t::create_new());
    if (m_slots.count(candidate) == 0) return candidate;
  }
}

}  // namespace fslib
