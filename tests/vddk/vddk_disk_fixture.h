// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "io/disk/async_io_task.h"
#include "logging/options/options.h"
#include "tests/support/map_options.h"
#include "tests/support/temp_dir.h"
#include "tests/vddk/vddk_standin_control.h"
#include "vddk/api/vddk_api_factory.h"
#include "vddk/disk_lib_context.h"
#include "vddk/session/vddk_pause.h"
#include "vddk/session/vm_connection.h"
#include "vddk/session/vm_temp_folders.h"
#include "vddk/vddk_path_spec.h"
#include "vsphere/vim/vi_connection_spec.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace disklib::vddk::test {

constexpr char kConnectionName[] = "vddk-disk-test";

// The options a test sets; every other key keeps its default. Loading a set
// replaces every key named in kKnown, so one test's values never leak.
inline void LoadOptions(std::map<std::string, std::uint32_t> values) {
  std::map<std::string, std::uint32_t> all = {{"VddkLogonRetryLimit", 5},      {"VddkPreReadQueueDepth", 2},
                                              {"VddkAsyncNbdBufferLimit", 0},  {"VddkAsyncTimeout", 0},
                                              {"NfcMaxSectors2ReadWriteOnce", 2048}, {"VddkExtraFlags", 0}};
  for (const auto& [key, value] : values) all[key] = value;
  testsupport::load_options(testsupport::option_numbers(all));
}

// Hears its outcomes and counts them; Wait bounds the wait.
class counting_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_completed;
    m_changed.notify_all();
  }
  void OnFailed(const std::exception& error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_failed;
    m_failure = error.what();
    m_changed.notify_all();
  }
  bool WaitOutcome(int ms = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_completed + m_failed > 0; });
  }
  int Completed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_completed;
  }
  int Failed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
  }
  std::string Failure() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_completed = 0;
  int m_failed = 0;
  std::string m_failure;
};

// Polls `done` every few milliseconds for at most `ms`.
template <class Done>
bool WaitFor(Done done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The stand-in loaded as the process's interface with disks under <temp>/ds,
// a registered vSphere connection, pauses counted instead of slept.
class VddkDiskTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      kolvavi::get_vi_connections_pool()->AllocateConnection(std::make_shared<kolvavi::vi_connection_spec_t>(
          kConnectionName, "vc.example", 8443, "administrator", "secret", "AA:BB:CC"));
      return true;
    }();
    (void)registered;
    win::module_facts_t facts;
    const std::wstring executable = util::utf8_to_wstr(m_dir / "extract");
    facts.executablePath = [executable] { return executable; };
    m_previousFacts = win::SetModuleFacts(std::move(facts));
    m_previousFolders = session::SetVmTempFolders(session::CreateFolderTempFolders(util::utf8_to_wstr(m_dir / "tmp")));
    std::filesystem::create_directories(std::filesystem::path(m_dir / "ds"));
    LoadOptions({});
    m_previousPause = SetPauseForTests([this](std::chrono::milliseconds ms) {
      std::lock_guard<std::mutex> lock(m_pauseMutex);
      m_pauses.push_back(ms);
    });
    UseRelease(6, 7);
    session::GetVmConnectionPool()->RemoveAll();
  }
  void TearDown() override {
    session::GetVmConnectionPool()->RemoveAll();
    if (m_control) m_control->Reset(m_dir.path());
    CDiskLibContext::Get()->SetVddkApiForTests(std::move(m_previousApi));
    SetPauseForTests(std::move(m_previousPause));
    session::SetVmTempFolders(std::move(m_previousFolders));
    win::SetModuleFacts(std::move(m_previousFacts));
    LoadOptions({});
  }

  void UseRelease(int major, int minor) {
    const std::string folder = "vddk_" + std::to_string(major) + "_" + std::to_string(minor);
    // The release in use goes first: while the Windows program's
    // redirection is in, a load of the library's file name from another
    // folder is sent to the folder of the release in use.
    auto previous = CDiskLibContext::Get()->SetVddkApiForTests(nullptr);
    if (!m_previousSet) {
      m_previousApi = std::move(previous);
      m_previousSet = true;
    }
    previous.reset();
    m_control = std::make_unique<testsupport::vddk::standin_control_t>(
        testsupport::vddk::InstallStandin(m_dir.path(), folder));
    m_control->Reset(m_dir.path());
    CDiskLibContext::Get()->SetVddkApiForTests(api::CVddkApiFactory(major, minor).CreateApi(false));
  }

  // A disk file of `size` bytes whose every byte depends on its offset.
  std::string MakeDisk(const std::string& name, std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919 + (i >> 9)) & 0xFF);
    std::ofstream(std::filesystem::path(m_dir / "ds") / name, std::ios::binary) << content;
    return content;
  }
  std::string DiskFile(const std::string& name) const {
    std::ifstream in(std::filesystem::path(m_dir / "ds") / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static vddk_path_spec_t PathSpec(std::vector<std::string> transports, const std::string& disk = "vm.vmdk",
                                   bool async = false) {
    vddk_path_spec_t path;
    path.name = kConnectionName;
    path.vmx_path.vmRef = "vm-42";
    path.vmx_path.datastoreName = "ds";
    path.vmx_path.path = "vm.vmx";
    path.vmdk_datastore_name = "ds";
    path.vmdk_path = disk;
    path.transports = std::move(transports);
    path.asyncIo = async;
    path.read_buffer_size = 1 << 20;
    return path;
  }

  std::vector<std::chrono::milliseconds> Pauses() {
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    return m_pauses;
  }

  testsupport::temp_dir_t m_dir;
  std::unique_ptr<testsupport::vddk::standin_control_t> m_control;

 private:
  win::module_facts_t m_previousFacts;
  std::shared_ptr<api::IVddkApi> m_previousApi;
  bool m_previousSet = false;
  std::shared_ptr<session::vm_temp_folders_t> m_previousFolders;
  pause_fn_t m_previousPause;
  std::mutex m_pauseMutex;
  std::vector<std::chrono::milliseconds> m_pauses;
};

}  // namespace disklib::vddk::test
