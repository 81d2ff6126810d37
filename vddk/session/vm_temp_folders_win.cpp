// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/windows_api.h"

#include "core/win/temp_redirection.h"
#include "vddk/session/library_folder_name.h"
#include "vddk/session/vm_temp_folders.h"

namespace disklib::vddk::session {
namespace {

// The process's redirected temporary folder: the tag set here is the one
// the library's temporary paths are moved into.
class redirected_temp_folders_t : public vm_temp_folders_t {
 public:
  void SetTag(const std::wstring& tag) override { win::GetTempRedirectionManager().SetTag(tag); }
  std::wstring GetRoot() const override { return win::GetTempRedirectionManager().GetRedirectedFolder(); }
  std::wstring GetLibraryFolderName() const override { return CurrentLibraryFolderName(); }
  void CleanTaggedFolder(const std::wstring& tag) override {
    win::temp_redirection_t& manager = win::GetTempRedirectionManager();
    const std::wstring folder = manager.GetRedirectedFolder() + L"\\" + tag + win::kTaggedFolderMarker;
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    manager.CleanFolders(L"*", tag);
  }
};

}  // namespace

std::shared_ptr<vm_temp_folders_t> CreateProcessTempFolders() { return std::make_shared<redirected_temp_folders_t>(); }

}  // namespace disklib::vddk::session
