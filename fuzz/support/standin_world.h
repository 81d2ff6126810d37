// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the targets over a vendor library need: the stand-in of
// tests/standin/, which the build puts in standin/ beside the folder of the
// executable (the fuzz targets' and the replay's alike), a scratch folder
// of the process's own, removed when the process ends, and the stand-in's
// controls.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/util/process_env.h"
#include "fuzz/support/fuzz_support.h"

namespace fuzzsupport {

// The stand-in library extract_standin(<name>) builds.
inline std::filesystem::path standin_library(const std::string& name) {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  return executable.parent_path().parent_path() / "standin" / (name + ".so");
}

// A folder of this process's own under the system's temporary folder.
class scratch_folder_t {
 public:
  explicit scratch_folder_t(const std::string& target) {
    std::string pattern = (std::filesystem::temp_directory_path() / (target + ".XXXXXX")).string();
    check(::mkdtemp(pattern.data()) != nullptr);
    m_path = pattern;
  }
  ~scratch_folder_t() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
  }
  scratch_folder_t(const scratch_folder_t&) = delete;
  scratch_folder_t& operator=(const scratch_folder_t&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The controls of a loaded stand-in; a missing one stops the target.
class standin_controls_t {
 public:
  explicit standin_controls_t(const std::filesystem::path& library)
      : m_module(win::win_dynamic_dll_t::Load(library.string())) {}

  template <class Function>
  Function get(const char* name) const {
    void* address = m_module->GetProcAddress(name);
    check(address != nullptr);
    return reinterpret_cast<Function>(address);
  }

 private:
  std::shared_ptr<win::win_dynamic_dll_t> m_module;
};

}  // namespace fuzzsupport
