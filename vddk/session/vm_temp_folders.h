// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

// Where the library's temporary files of one VM connection go: a tagged
// folder "<root>/<tag>.533am" holding the library's own temporary folder.
// The Windows program redirects the process's temporary folder there; the
// Linux build keeps a plain folder, which tests place under their own.
namespace disklib::vddk::session {

class vm_temp_folders_t {
 public:
  virtual ~vm_temp_folders_t() = default;
  // Process-wide: the last tag set is the one paths go to.
  virtual void SetTag(const std::wstring& tag) = 0;
  virtual std::wstring GetRoot() const = 0;
  // "vmware-" and the user's name.
  virtual std::wstring GetLibraryFolderName() const = 0;
  // Empties each sub-folder of the tagged folder and keeps it; a missing
  // tagged folder is nothing to clean. "Failed to cleanup agent's temporary
  // directory. Directory path: [%1]."
  virtual void CleanTaggedFolder(const std::wstring& tag) = 0;
};

// A plain folder under `root`.
std::shared_ptr<vm_temp_folders_t> CreateFolderTempFolders(const std::wstring& root);

// The build's own: the process's redirected temporary folder on Windows,
// whose tag also moves the library's paths; on Linux a folder of this
// process under the system's temporary folder.
std::shared_ptr<vm_temp_folders_t> CreateProcessTempFolders();

// The process's folders: until set, the build's own.
std::shared_ptr<vm_temp_folders_t> GetVmTempFolders();
// Returns the folders used before.
std::shared_ptr<vm_temp_folders_t> SetVmTempFolders(std::shared_ptr<vm_temp_folders_t> folders);

}  // namespace disklib::vddk::session
