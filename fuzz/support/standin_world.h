// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the targets over a vendor library need: the stand-in of
// tests/standin/, which the build puts in standin/ beside the folder of the
// executable (the fuzz targets' and the replay's alike), a scratch folder
// of the process's own, removed when the process ends, the stand-in's
// controls, and a stand-in put where its client loads the vendor library
// and fed each input's replies.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/util/process_env.h"
#include "core/util/registry.h"
#include "core/util/singleton_manager.h"
#include "fuzz/support/fuzz_support.h"

namespace fuzzsupport {

// The stand-in library extract_standin(<name>) builds.
inline std::filesystem::path standin_library(const std::string& name) {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  return executable.parent_path().parent_path() / "standin" / (name + ".so");
}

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

// The stand-in as the library below a service folder "svc" of `folder`,
// the folder the client's context reads from "TransportSvcPath" in the
// 32-bit view, its state reset over the folder `root` below `folder`. Each
// input feeds it a run of replies (tests/standin/standin_feed.h).
class fed_standin_t {
 public:
  struct names_t {
    const char* standin;      // extract_standin(<name>)
    const char* library;      // the library's path below the service folder
    const wchar_t* key;       // the registry key that holds "TransportSvcPath"
    const char* reset;        // the controls that reset the stand-in over a folder
    const char* feed;         // and feed it
    const char* root;         // below `folder`
  };

  fed_standin_t(const std::filesystem::path& folder, const names_t& names)
      : m_root((folder / names.root).string()), m_reset(names.reset), m_feed(names.feed) {
    const std::filesystem::path library = folder / "svc" / names.library;
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::copy_file(standin_library(names.standin), library);
    auto& registry = dynamic_cast<win::memory_registry_t&>(win::GetProductRegistry());
    registry.SetString(names.key, L"TransportSvcPath", (folder / "svc").wstring(), win::kRegSz, win::reg_view_t::k32);
    m_controls = std::make_unique<standin_controls_t>(library);
    Reset();
  }
  // The client's contexts go first, while the stand-in they call is still loaded.
  ~fed_standin_t() {
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
  }
  fed_standin_t(const fed_standin_t&) = delete;
  fed_standin_t& operator=(const fed_standin_t&) = delete;

  void Reset() const { m_controls->get<void (*)(const char*)>(m_reset)(m_root.c_str()); }

  // A run of no replies still feeds: every reply then reads as zeros. The
  // reset first lets the stand-in's record of calls start again, so an input
  // leaves nothing behind.
  void Feed(const std::string& replies) const {
    Reset();
    const std::string run = replies.empty() ? std::string(1, '\0') : replies;
    m_controls->get<void (*)(const std::uint8_t*, std::size_t)>(m_feed)(
        reinterpret_cast<const std::uint8_t*>(run.data()), run.size());
  }

 private:
  std::string m_root;
  const char* m_reset;
  const char* m_feed;
  std::unique_ptr<standin_controls_t> m_controls;
};

}  // namespace fuzzsupport
