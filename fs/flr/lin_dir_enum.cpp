// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/lin_dir_enum.h"

#include <errno.h>

#include "core/posix/errno_exc.h"
#include "core/posix/posix_file.h"
#include "core/util/base64.h"
#include "core/util/guid.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"

namespace fslib::lindir {
namespace {

// A listing chunk ends after the entry that finds more than this many before it.
constexpr std::uint64_t kListingChunkLimit = 1000;
// A collecting call stops once it holds this many descriptions.
constexpr std::size_t kCollectLimit = 1000;

std::string NewId() { return util::guid_to_astr(util::guid_t::create_new()); }

std::string JoinEntryPath(const std::string& first, const std::string& second) {
  return util::fs_path_join_with(first, second, '/');
}

// Link targets and user or group names go into the XML as plain bytes, so the text need not be
// valid UTF-8; the lenient conversion puts U+FFFD for bad sequences.
std::wstring DocumentText(const xml::document_t& document) { return ToWideLenient(document.to_string()); }

// Callers pass the start path, so the message names the root of the walk, not the sub-folder whose
// stream failed. The error number is taken by value at the call, before building the exception can
// change errno.
[[noreturn]] void ThrowReadDirFailed(const std::string& rootPath, int error) {
  throw posix::errno_exc_t("Failed to call readdir for item: %1", rootPath, error);
}

const char* Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// The start calls put the root's attributes on this element itself, while a listing chunk leaves
// it bare and adds one "list" child per entry.
xml::node_t lin_dir_enum::CreateListsElement(xml::document_t& document) {
  return xml::node_t(document).add_child("lists");
}

void lin_dir_enum::WriteItemAttributes(xml::node_t& element, const SEntryInfo& entry) {
  std::string name = entry.name;
  std::string dir = entry.dir;
  const std::shared_ptr<CCommonLibCtx> context = CCommonLibCtx::Instance();
  if (context && context->HasNfsMappings()) {
    const std::string mapped = context->MapNfsAbsolutePath(util::fs_join_path(entry.dir, entry.name));
    // SplitPath prepends to what its outputs hold, so both must be emptied first, or the unmapped
    // name and folder would stay glued behind the mapped ones.
    name.clear();
    dir.clear();
    SplitPath(mapped, name, dir);
  }
  // Names are raw host bytes that may not be valid UTF-8 or legal in XML; Base64 carries them
  // unchanged through the lenient wide conversion.
  element.set_attr("file_name", util::base64_encode(name.data(), name.size()));
  element.set_attr("file_dir", util::base64_encode(dir.data(), dir.size()));
  element.set_attr("dir", Flag(entry.isDirectory));
  element.set_attr("link", Flag(entry.isLink));
  element.set_attr("is_reg", Flag(entry.isRegular));
  element.set_attr("link_to", entry.linkTarget);
  element.set_attr("has_sub_dirs", Flag(entry.hasSubDirs));
  element.set_attr("user_name", entry.userName);
  element.set_attr("group_name", entry.groupName);
  element.set_attr("mode", entry.modeText);
  element.set_attr("size", entry.size);
  // The cast wraps a negative time: -1 becomes 18446744073709551615.
  element.set_attr("mtime", static_cast<std::uint64_t>(entry.mtime));
  element.set_attr("uid", entry.uid);
  element.set_attr("gid", entry.gid);
  // Written only for an entry with an error, so a missing attribute means 0.
  if (entry.accessError != 0) element.set_attr("AccessError", static_cast<std::uint64_t>(entry.accessError));
}

// Reads the attributes through the open descriptor, so they belong to the object that was opened
// even if the path is renamed or replaced meanwhile.
lin_dir_enum::SEntryInfo lin_dir_enum::DescribeRoot(int fd) const {
  struct stat info {};
  FStat(fd, info, m_rootPath);
  std::string name;
  std::string dir;
  SplitPath(m_rootPath, name, dir);
  SEntryInfo entry;
  FillEntryInfo(entry, name, dir, info);
  return entry;
}

std::string lin_dir_enum::StartListing(const std::wstring& path, std::wstring& document) {
  const std::string id = NewId();
  m_rootPath = util::wstr_to_utf8(path);

  SEntryInfo root;
  struct stat info {};
  // stat follows symbolic links, so a start path that links to a folder is listed as that folder.
  if (stat(m_rootPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    m_current = OpenDir(m_rootPath);
    root = DescribeRoot(GetDirFd(m_current, m_rootPath));
  } else {
    const posix::posix_file_ptr_t file = posix::posix_file_t::Open4Read(m_rootPath);
    root = DescribeRoot(file->get_fd());
  }

  xml::document_t doc;
  xml::node_t lists = CreateListsElement(doc);
  WriteItemAttributes(lists, root);
  document = DocumentText(doc);
  return id;
}

// The position is kept in the open stream, so each call goes on where the last one stopped. A
// folder of exactly 1002 entries answers true first, then false with a document holding no
// entries.
bool lin_dir_enum::GetNextListing(std::wstring& document) {
  if (!m_current || !m_current->IsOpen()) return false;

  xml::document_t doc;
  xml::node_t lists = CreateListsElement(doc);
  std::uint64_t count = 0;
  bool more = false;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const struct dirent* entry = readdir(m_current->Get());
    if (entry == nullptr) {
      if (errno != 0) ThrowReadDirFailed(m_rootPath, errno);
      break;
    }
    if (IsDotEntry(*entry)) continue;
    const std::string name = entry->d_name;
    struct stat info {};
    // An entry that cannot be examined, for instance one deleted since readdir, is left out and
    // does not count toward the chunk.
    if (!LStat(JoinEntryPath(m_rootPath, name), info)) continue;

    SEntryInfo described;
    FillEntryInfo(described, name, m_rootPath, info);
    xml::node_t item = lists.add_child("list");
    WriteItemAttributes(item, described);
    // Tested after the entry is written but before it is counted: the 1002nd entry finds count at
    // 1001, is still delivered, and ends the chunk.
    if (count > kListingChunkLimit) {
      more = true;
      break;
    }
    ++count;
  }
  document = DocumentText(doc);
  return more;
}

// On false, compiled stays as it was, so callers must go by the answer. "*.*" has to be caught
// here, because as a glob it would reject names without a dot, such as "readme".
bool lin_dir_enum::CompileMask(const std::string& mask, name_mask_t& compiled) {
  const std::string trimmed = util::str_trim(mask, " ");
  if (trimmed.empty() || trimmed == "*" || trimmed == "*.*") return false;
  compiled = name_mask_t(trimmed);
  logging::channels::fs().info("Search mask is " + compiled.GetPatternText());
  return true;
}

// The name is lowered by the same function as the mask, which makes the comparison ignore case.
// Without an include mask every name passes.
bool lin_dir_enum::MatchesMask(const std::string& name) const {
  return !m_include || m_includeMask.Matches(LowerMaskText(name));
}

bool lin_dir_enum::NotExcluded(const std::string& name) const {
  return !m_exclude || !m_excludeMask.Matches(LowerMaskText(name));
}

// Resets the totals and leaves the stack holding just the root in its first pass. The returned
// descriptor belongs to the stream in m_current: use it while that stream is open and do not close
// it.
int lin_dir_enum::OpenSearchRoot(const std::wstring& path, const std::wstring& mask) {
  m_filesTotal = 0;
  m_dirsTotal = 0;
  m_rootPath = util::wstr_to_utf8(path);
  m_current = OpenDir(m_rootPath);
  m_include = CompileMask(LowerMaskText(util::wstr_to_utf8(mask)), m_includeMask);
  const int fd = GetDirFd(m_current, m_rootPath);
  m_stack.clear();
  m_stack.push_back(SDirStackEntry{m_current, m_rootPath, false});
  return fd;
}

std::string lin_dir_enum::StartSearch(const std::wstring& path, const std::wstring& mask,
                                      const std::wstring& excludeMask, std::wstring& document) {
  const std::string id = NewId();
  // The exclude mask is compiled first so that a bad one fails before any folder is opened.
  name_mask_t exclude;
  const bool excludeSet = CompileMask(LowerMaskText(util::wstr_to_utf8(excludeMask)), exclude);
  const int fd = OpenSearchRoot(path, mask);
  m_exclude = excludeSet;
  m_excludeMask = exclude;

  xml::document_t doc;
  xml::node_t lists = CreateListsElement(doc);
  WriteItemAttributes(lists, DescribeRoot(fd));
  document = DocumentText(doc);
  return id;
}

// The returned entry lives in the stream's own buffer, so the caller must copy the name before the
// next read or reopening.
const struct dirent* lin_dir_enum::ReadNextEntry(SDirStackEntry& level, int& readError) {
  readError = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(level.handle->Get());
    if (entry != nullptr) {
      if (IsDotEntry(*entry)) continue;
      return entry;
    }
    if (errno != 0) {
      readError = errno;
      return nullptr;
    }
    if (level.secondPass) return nullptr;
    level.handle = OpenDir(level.path);
    // m_current shares ownership of the old stream; moving it along lets that stream close and
    // keeps it on the folder being read.
    m_current = level.handle;
    level.secondPass = true;
  }
}

// The whole walk state sits in m_stack, so a paused search resumes at the next unread entry. A
// pause on the very last match still answers true; the following call then finds nothing and
// answers false.
bool lin_dir_enum::SearchNext(const item_callback_t& callback) {
  if (!m_current || !m_current->IsOpen()) return false;

  std::uint64_t found = 0;
  std::uint64_t dirsEntered = 0;
  std::uint64_t inappropriate = 0;
  bool answer = true;
  std::string state = "ending";
  bool paused = false;

  while (!m_stack.empty() && !paused) {
    // Copied, because pushing a sub-folder may reallocate the stack and invalidate references into
    // it.
    const std::string levelPath = m_stack.back().path;
    bool descended = false;
    int readError = 0;
    while (const struct dirent* raw = ReadNextEntry(m_stack.back(), readError)) {
      const std::string name = raw->d_name;
      const std::string fullPath = JoinEntryPath(levelPath, name);
      struct stat info {};
      if (!LStat(fullPath, info)) continue;
      const bool isDir = S_ISDIR(info.st_mode);
      // The first pass keeps non-folders, the second keeps folders. The type comes from lstat, so
      // a link to a folder counts as a non-folder and is never descended into, which rules out
      // loops through links.
      if (isDir != m_stack.back().secondPass) continue;
      // Folders skip the masks; otherwise matches below a folder with an unmatched name would be
      // lost.
      if (!isDir && !(MatchesMask(name) && NotExcluded(name))) {
        ++inappropriate;
        continue;
      }

      SEntryInfo entry;
      FillEntryInfo(entry, name, levelPath, info);
      const bool goOn = callback(entry);
      ++found;
      if (isDir && !entry.isLink && entry.accessError == 0) {
        ++dirsEntered;
        m_current = OpenDir(fullPath);
        m_stack.push_back(SDirStackEntry{m_current, fullPath, false});
        descended = true;
      }
      // Handled after the descent: a folder whose callback asks for a pause is already on the
      // stack, so the next call starts inside it.
      if (!goOn) paused = true;
      if (descended || paused) break;
    }
    // The level is unfinished in both cases and must stay on the stack; popping it would drop its
    // remaining entries.
    if (descended || paused) continue;
    if (readError != 0) ThrowReadDirFailed(m_rootPath, readError);
    m_stack.pop_back();
  }

  if (paused) {
    state = "waiting next command";
  } else {
    answer = false;
  }

  logging::channels::fs().info(
      util::str_format("Find %1 items, count of dirs is %2. And %3 Inpropriate items. Searching is %4", found,
                       dirsEntered, inappropriate, state));
  // With 5 items reported and 2 folders entered, this adds 3 here and 2 to the folder total.
  m_filesTotal += found - dirsEntered;
  m_dirsTotal += dirsEntered;
  logging::channels::fs().info(
      util::str_format("FULL STATISTIC: Find %1 files, count of dirs is %2.", m_filesTotal, m_dirsTotal));
  return answer;
}

lin_dir_enum::entries_ptr_t lin_dir_enum::StartCollectingSearch(const std::wstring& path, const std::wstring& mask) {
  const int fd = OpenSearchRoot(path, mask);
  auto entries = std::make_shared<std::vector<entry_ptr_t>>();
  entries->push_back(std::make_shared<SEntryInfo>(DescribeRoot(fd)));
  return entries;
}

// Reads each folder once, so files and sub-folders come in stream order, and a sub-folder is
// walked as soon as it is met. An empty result means the tree is exhausted.
lin_dir_enum::entries_ptr_t lin_dir_enum::CollectNext() {
  auto entries = std::make_shared<std::vector<entry_ptr_t>>();
  if (!m_current || !m_current->IsOpen()) return entries;

  std::uint64_t dirsEntered = 0;
  while (!m_stack.empty() && entries->size() < kCollectLimit) {
    const std::string levelPath = m_stack.back().path;
    // Borrowed from the handle on the stack; after the pop below it may be closed, so the loop
    // must be left at once.
    DIR* stream = m_stack.back().handle->Get();
    for (;;) {
      errno = 0;
      const struct dirent* raw = readdir(stream);
      if (raw == nullptr) {
        if (errno != 0) ThrowReadDirFailed(m_rootPath, errno);
        m_stack.pop_back();
        break;
      }
      if (IsDotEntry(*raw)) continue;
      const std::string name = raw->d_name;
      const std::string fullPath = JoinEntryPath(levelPath, name);
      struct stat info {};
      if (!LStat(fullPath, info)) continue;
      const bool isDir = S_ISDIR(info.st_mode);
      if (!isDir && !(MatchesMask(name) && NotExcluded(name))) continue;

      auto entry = std::make_shared<SEntryInfo>();
      FillEntryInfo(*entry, name, levelPath, info);
      entries->push_back(entry);
      if (isDir && entry->accessError == 0) {
        ++dirsEntered;
        m_current = OpenDir(fullPath);
        m_stack.push_back(SDirStackEntry{m_current, fullPath, false});
        break;
      }
      // Stops at 1001 descriptions inside one folder, whereas a descent that brings the size to
      // 1000 ends the call in the outer condition.
      if (entries->size() > kCollectLimit) break;
    }
  }
  m_filesTotal += entries->size() - dirsEntered;
  m_dirsTotal += dirsEntered;
  return entries;
}

}  // namespace fslib::lindir
