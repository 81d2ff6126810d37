// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/flr/lin_dir_entry.h"
#include "fs/flr/name_mask.h"

namespace xml {
class node_t;
class document_t;
}  // namespace xml

namespace fslib::lindir {

// One file-level-restore listing or search of a host folder. A listing
// hands out the folder's entries in chunks of up to 1002; a search walks
// the tree depth first, reporting matching non-folders of a folder before
// its sub-folders (each folder is read twice for that), and pauses
// whenever the callback asks. Documents are one-line XML under "lists",
// names and folders Base64-encoded. Used by one thread at a time.
class lin_dir_enum {
 public:
  using SEntryInfo = SLinDirEntryInfo;
  using entry_ptr_t = std::shared_ptr<SEntryInfo>;
  using entries_ptr_t = std::shared_ptr<std::vector<entry_ptr_t>>;
  // True to go on, false to pause the search.
  using item_callback_t = std::function<bool(const SEntryInfo&)>;

  struct SDirStackEntry {
    dir_handle_ptr_t handle;
    std::string path;
    bool secondPass = false;
  };

  lin_dir_enum() = default;
  lin_dir_enum(const lin_dir_enum&) = delete;
  lin_dir_enum& operator=(const lin_dir_enum&) = delete;

  // Each start returns a new id: a braced GUID text.
  std::string StartListing(const std::wstring& path, std::wstring& document);
  // False once the folder is exhausted (or for a listing started on a file).
  bool GetNextListing(std::wstring& document);

  std::string StartSearch(const std::wstring& path, const std::wstring& mask, const std::wstring& excludeMask,
                          std::wstring& document);
  // True when paused and more may follow, false when the tree is exhausted.
  bool SearchNext(const item_callback_t& callback);

  // A search that hands out descriptions: the start folder's first, then up
  // to 1001 per call.
  entries_ptr_t StartCollectingSearch(const std::wstring& path, const std::wstring& mask);
  entries_ptr_t CollectNext();

  // "*", "*.*" and "" (blanks trimmed) set no filter and answer false.
  static bool CompileMask(const std::string& mask, name_mask_t& compiled);
  bool MatchesMask(const std::string& name) const;
  bool NotExcluded(const std::string& name) const;

  static xml::node_t CreateListsElement(xml::document_t& document);
  static void WriteItemAttributes(xml::node_t& element, const SEntryInfo& entry);

  std::uint64_t GetFilesTotal() const { return m_filesTotal; }
  std::uint64_t GetDirsTotal() const { return m_dirsTotal; }

 private:
  // Reads the top level's stream, dots skipped; at the end of the first
  // pass reopens the folder for the second. Null at the end of the second
  // pass or on a read error (readError then holds the error number).
  const struct dirent* ReadNextEntry(SDirStackEntry& level, int& readError);
  // The search start shared by both search families; returns the root's descriptor.
  int OpenSearchRoot(const std::wstring& path, const std::wstring& mask);
  SEntryInfo DescribeRoot(int fd) const;

  dir_handle_ptr_t m_current;
  std::vector<SDirStackEntry> m_stack;
  std::string m_rootPath;
  name_mask_t m_includeMask;
  name_mask_t m_excludeMask;
  std::uint64_t m_filesTotal = 0;
  std::uint64_t m_dirsTotal = 0;
  bool m_include = false;
  bool m_exclude = false;
};

}  // namespace fslib::lindir
