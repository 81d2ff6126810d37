// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/io/array.h"

namespace fslib {

// The bytes of one memory slot. The registry holds one reference; whoever
// took the array holds more, so an array outlives the removal of its slot.
using mem_slot_buf_t = cnt::array_t<char>;
using mem_slot_buf_ptr_t = std::shared_ptr<mem_slot_buf_t>;

// The prefix of MemFS paths, which the path factory's memory row compares too.
inline constexpr char kMemFsPrefix[] = "MemFs://";

// "MemFs://" + name.
std::string MakeMemFsPath(const std::string& name);
// At least 8 characters, the first 8 equal "MemFs://" ignoring case.
bool IsMemFsPath(const std::string& path);
// Everything after the first 8 characters (possibly empty); a path that is
// not a MemFS path fails with "Invalid MemFS path: [%1]".
std::string GetMemSlotName(const std::string& path);
void GetMemSlotName(const std::string& path, std::string& name);

// The process-wide registry of named in-memory byte arrays behind "MemFs://"
// paths. Every operation holds the registry mutex for its whole duration,
// so any thread may call any of them.
class memory_slots_t {
 public:
  static memory_slots_t& Instance();

  memory_slots_t(const memory_slots_t&) = delete;
  memory_slots_t& operator=(const memory_slots_t&) = delete;

  // A new empty array stored under the name; an existing slot is replaced.
  mem_slot_buf_ptr_t Create(const std::string& name);
  // A new empty array stored under the name, or null when the name has a
  // slot already (which stays as it is): create-if-absent in one step.
  mem_slot_buf_ptr_t TryCreateNew(const std::string& name);
  // The slot's array, made empty when the name has none.
  mem_slot_buf_ptr_t GetOrCreate(const std::string& name);
  // "Memory slot does not exist: [%1]." for a missing name.
  mem_slot_buf_ptr_t Get(const std::string& name);
  bool Exists(const std::string& name);
  // A missing name is no error.
  void Remove(const std::string& name);
  void Clear();
  // base + "_" + a braced GUID text, free at the moment of the call; the
  // name is not reserved.
  std::string MakeUniqueName(const std::string& base);

 private:
  memory_slots_t() = default;

  std::mutex m_lock;
  // Ordered byte-wise.
  std::map<std::string, mem_slot_buf_ptr_t> m_slots;
};

}  // namespace fslib
