// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program's connection folders: the process's redirected
// temporary folder, whose tag moves the library's temporary paths.
#include "core/win/windows_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/win/temp_redirection.h"
#include "vddk/session/vm_temp_folders.h"

namespace disklib::vddk::session {
namespace {

namespace fs = std::filesystem;

// Checks that the connection folders of the Windows program work on the process's own redirected
// temporary folder: setting a tag changes where library paths are redirected, and cleaning a tag
// empties the folders below it. The tag is state of the one redirection manager, so both tests
// hold a tag_scope_t, which remembers the tag at construction and restores it at the end, even
// when an assertion leaves the test early.
class tag_scope_t {
 public:
  tag_scope_t() : m_previous(win::GetTempRedirectionManager().GetTag()) {}
  ~tag_scope_t() { win::GetTempRedirectionManager().SetTag(m_previous); }

 private:
  std::wstring m_previous;
};

TEST(RedirectedTempFolders, TheTagMovesLibraryPathsIntoTheConnectionsFolder) {
  tag_scope_t restore;
  const std::shared_ptr<vm_temp_folders_t> folders = CreateProcessTempFolders();
  win::temp_redirection_t& manager = win::GetTempRedirectionManager();
  EXPECT_EQ(folders->GetRoot(), manager.GetRedirectedFolder());
  EXPECT_EQ(folders->GetLibraryFolderName().rfind(L"vmware-", 0), 0u);
  folders->SetTag(L"conn-a");
  std::wstring path = manager.GetRedirectedFolder() + L"\\vmware-x\\lock.lck";
  // RedirectPath rewrites its argument in place: the folder conn-a.533am is inserted between the
  // redirected root and vmware-x.
  ASSERT_TRUE(manager.RedirectPath(path));
  EXPECT_EQ(path, manager.GetRedirectedFolder() + L"\\conn-a.533am\\vmware-x\\lock.lck");
}

TEST(RedirectedTempFolders, CleaningEmptiesTheTaggedFoldersAndAMissingOneIsNothingToClean) {
  tag_scope_t restore;
  const std::shared_ptr<vm_temp_folders_t> folders = CreateProcessTempFolders();
  EXPECT_NO_THROW(folders->CleanTaggedFolder(L"conn-never-made"));
  const fs::path tagged = fs::path(folders->GetRoot()) / L"conn-b.533am";
  const fs::path library = tagged / folders->GetLibraryFolderName();
  fs::create_directories(library / L"inner");
  std::ofstream(library / L"lock.lck") << "held";
  folders->CleanTaggedFolder(L"conn-b");
  // Cleaning removes the file and the inner folder but keeps the library folder itself.
  EXPECT_TRUE(fs::exists(library));
  EXPECT_TRUE(fs::is_empty(library));
  // The root is the process's real folder and outlives the test, so the tagged folder is removed
  // by hand.
  fs::remove_all(tagged);
}

}  // namespace
}  // namespace disklib::vddk::session
