// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/registry.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/options/options.h"
#include "nfs/v41/nfs41_binding.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/nfs_path.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/map_options.h"
#include "tests/support/memory_registry.h"
#include "tests/support/standin_calls.h"
#include "tests/support/standin_path.h"
#include "tests/support/temp_dir.h"

namespace nfstest {

// One 32-bit runtime option set for the scope's life, back to `restore` after it.
class agent_option_scope_t : public testsupport::options_scope_t {
 public:
  agent_option_scope_t(const std::string& key, std::uint32_t value, std::uint32_t restore)
      : options_scope_t({{key, value}}, {{key, restore}}) {}
};

// The NFS 4.1 library's stand-in installed for the test: a folder standing
// for the data mover's "TransportSvcPath" (set in the product registry's
// 32-bit view) with x64/nfs41/nfs41_wrapper.dll and nfs41_libtirpc.dll, both
// copies of the built stand-in (`library` names which), and their file
// versions through the module facts. Each install is a fresh copy, so the
// library's state starts empty. Control() talks to the same loaded library
// as the binding does.
class nfs41_standin_t {
 public:
  explicit nfs41_standin_t(const std::string& library = "nfs41", const std::string& wrapperVersion = "10.0.0.4319",
                           const std::string& libtirpcVersion = "")
      : m_folder(std::filesystem::path(m_dir.path()) / "x64" / "nfs41") {
    std::filesystem::create_directories(m_folder);
    const std::string built = testsupport::standin_path(library);
    std::filesystem::copy_file(built, m_folder / "nfs41_wrapper.dll");
    std::filesystem::copy_file(built, m_folder / "nfs41_libtirpc.dll");
    m_versions[m_folder / "nfs41_wrapper.dll"] = wrapperVersion;
    m_versions[m_folder / "nfs41_libtirpc.dll"] = libtirpcVersion.empty() ? wrapperVersion : libtirpcVersion;
    win::module_facts_t facts;
    facts.fileVersion = [versions = m_versions](const std::wstring& path, win::fixed_file_info_t& info) {
      auto it = versions.find(std::filesystem::path(path));
      if (it == versions.end()) throw exc::runtime_exc_t("No version resource in " + util::wstr_to_utf8(path));
      unsigned parts[4] = {};
      std::sscanf(it->second.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
      info.fileVersionMS = (parts[0] << 16) | parts[1];
      info.fileVersionLS = (parts[2] << 16) | parts[3];
    };
    m_previousFacts = win::SetModuleFacts(std::move(facts));
    registry().SetString(kTransportKey, L"TransportSvcPath", util::utf8_to_wstr(m_dir.path()), win::kRegSz, win::reg_view_t::k32);
  }
  ~nfs41_standin_t() {
    m_control.reset();
    win::SetModuleFacts(std::move(m_previousFacts));
  }
  nfs41_standin_t(const nfs41_standin_t&) = delete;
  nfs41_standin_t& operator=(const nfs41_standin_t&) = delete;

  static constexpr wchar_t kTransportKey[] = L"SOFTWARE\\Kolva\\Kolvaferry";
  static win::memory_registry_t& registry() { return testsupport::memory_registry(); }

  const std::filesystem::path& Folder() const { return m_folder; }
  std::filesystem::path Wrapper() const { return m_folder / "nfs41_wrapper.dll"; }
  // A folder the test may map an export to.
  std::filesystem::path Scratch(const std::string& name) const {
    const auto path = std::filesystem::path(m_dir.path()) / "shares" / name;
    std::filesystem::create_directories(path);
    return path;
  }

  // One request line of the stand-in's control export; its reply.
  std::string Control(const std::string& request) {
    if (!m_control) m_control = std::make_shared<win::win_module_t>(Wrapper().wstring());
    using control_t = std::uint32_t (*)(const char*, char*, std::uint32_t);
    std::string reply(1 << 16, '\0');
    const std::uint32_t size = m_control->GetProc<control_t>("Nfs41StandinControl")(
        request.c_str(), reply.data(), static_cast<std::uint32_t>(reply.size()));
    reply.resize(std::min<std::size_t>(size, reply.size() - 1));
    return reply;
  }
  std::uint64_t Count(const std::string& name) { return std::stoull(Control("count\t" + name)); }
  void Map(const std::string& host, const std::string& mount, const std::filesystem::path& folder) {
    Control("map\t" + host + "\t" + mount + "\t" + folder.string());
  }

 private:
  testsupport::temp_dir_t m_dir;
  std::filesystem::path m_folder;
  std::map<std::filesystem::path, std::string> m_versions;
  win::module_facts_t m_previousFacts;
  std::shared_ptr<win::win_module_t> m_control;
};

// The stand-in as the process-wide binding, with an export (by default
// "h:/m" over a folder of its own) mapped and registered as a share root,
// for the scope's life.
class nfs4_share_t {
 public:
  nfs4_share_t(std::string host = "h", std::string mount = "/m", std::filesystem::path folder = {})
      : m_options({}), m_host(std::move(host)), m_mount(std::move(mount)),
        m_share(folder.empty() ? m_standin.Scratch("m") : std::move(folder)) {
    nfs::ResetNfsCitiInstance();
    m_standin.Map(m_host, m_mount, m_share);
    nfs::CNfsLibCtx::Instance()->GetShareRegister()->Register(
        std::make_shared<nfs::CNfsViPath>(m_host, m_mount, "", nfs::kNfsPrefixNfs41));
  }
  ~nfs4_share_t() { nfs::ResetNfsCitiInstance(); }
  nfs4_share_t(const nfs4_share_t&) = delete;
  nfs4_share_t& operator=(const nfs4_share_t&) = delete;

  // "nfs41://<host>:<mount>" + path.
  std::shared_ptr<nfs::CNfsViPath> Item(const std::string& path) const {
    return std::make_shared<nfs::CNfsViPath>(m_host, m_mount, path, nfs::kNfsPrefixNfs41);
  }
  // The stand-in's call lines that begin with `name`, without it.
  std::vector<std::string> Calls(const std::string& name) {
    std::vector<std::string> lines;
    for (const std::string& line : standin::calls_of(m_standin.Control("calls"), name))
      lines.push_back(line.substr(std::min(line.size(), name.size() + 1)));
    return lines;
  }
  nfs41_standin_t& Standin() { return m_standin; }
  const std::filesystem::path& Share() const { return m_share; }

 private:
  options_scope_t m_options;
  lib_ctx_scope_t m_context;
  nfs41_standin_t m_standin;
  std::string m_host;
  std::string m_mount;
  std::filesystem::path m_share;
};

}  // namespace nfstest
