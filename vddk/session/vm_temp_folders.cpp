// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/vm_temp_folders.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_path_name.h"
#include "vddk/session/library_folder_name.h"

namespace disklib::vddk::session {
namespace {

namespace fs = std::filesystem;

class folder_temp_folders_t : public vm_temp_folders_t {
 public:
  explicit folder_temp_folders_t(std::wstring root) : m_root(std::move(root)) {}

  void SetTag(const std::wstring& tag) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tag = tag;
  }
  std::wstring GetRoot() const override { return m_root; }
  std::wstring GetLibraryFolderName() const override { return CurrentLibraryFolderName(); }
  void CleanTaggedFolder(const std::wstring& tag) override {
    const fs::path folder = util::fs_path_from_wstr(m_root) / util::fs_path_from_wstr(tag + L".533am");
    try {
      std::error_code error;
      if (!fs::exists(folder, error)) return;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (!entry.is_directory()) continue;
        for (const fs::directory_entry& inner : fs::directory_iterator(entry.path())) fs::remove_all(inner.path());
      }
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to cleanup agent's temporary directory. Directory path: [%1].",
                              util::fs_path_to_utf8(folder), e);
    }
  }

 private:
  const std::wstring m_root;
  std::mutex m_mutex;
  std::wstring m_tag;
};

std::mutex g_mutex;
std::shared_ptr<vm_temp_folders_t> g_folders;

}  // namespace

std::shared_ptr<vm_temp_folders_t> CreateFolderTempFolders(const std::wstring& root) {
  return std::make_shared<folder_temp_folders_t>(root);
}

std::shared_ptr<vm_temp_folders_t> GetVmTempFolders() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_folders) g_folders = CreateProcessTempFolders();
  return g_folders;
}

std::shared_ptr<vm_temp_folders_t> SetVmTempFolders(std::shared_ptr<vm_temp_folders_t> folders) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::swap(g_folders, folders);
  return folders;
}

}  // namespace disklib::vddk::session
