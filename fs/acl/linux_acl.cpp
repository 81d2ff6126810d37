// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/acl/linux_acl.h"

#include <acl/libacl.h>
#include <errno.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <vector>

#include "core/exc/rethrow.h"
#include "core/posix/errno_exc.h"
#include "core/util/process.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"

namespace linuxacl {
namespace {

// Converts POSIX ACLs between files, libacl handles and a text form, and tells whether a path
// carries more than its permission bits. Reading goes from acl_get_file through a CAclHolder to
// AclToText; writing goes from AclFromText through a holder to acl_set_file. Handles go into a
// holder as soon as they are obtained, so an exception on the way still frees them. Libacl
// failures become exceptions built from errno, which must be read before another call can change
// it. When a file's ACL is read or set, a file system without ACL support counts as having none,
// not as a failure.
[[noreturn]] void ThrowErrno(const std::string& text, int error) { throw posix::errno_exc_t(text, error); }

[[noreturn]] void ThrowErrnoForPath(const std::string& text, const std::string& path, int error) {
  posix::errno_exc_t e(text, error);
  e.add_msg("Path: [%1].", path);
  throw e;
}

// A file system without ACLs answers with this error.
bool IsNoAclSupport(int error) { return error == EOPNOTSUPP || error == ENOTSUP; }

// acl_get_perm answers 1 for set, 0 for clear and -1 for an error, so the error has to be ruled
// out before the result is turned into a digit.
char PermFlag(acl_permset_t permset, acl_perm_t perm, const char* failure) {
  const int result = acl_get_perm(permset, perm);
  if (result == -1) ThrowErrno(failure, errno);
  return result == 1 ? '1' : '0';
}

// acl_get_qualifier hands out an allocated copy of the id that the caller must release, so the
// number is turned into text before acl_free. Valid only for ACL_USER and ACL_GROUP entries; other
// tags have no qualifier and make the call fail.
std::string QualifierText(acl_entry_t entry, const char* failure, const char* releaseFailure) {
  void* qualifier = acl_get_qualifier(entry);
  if (qualifier == nullptr) ThrowErrno(failure, errno);
  const std::string text = util::to_str(static_cast<std::uint64_t>(*static_cast<id_t*>(qualifier)));
  if (acl_free(qualifier) != 0) ThrowErrno(releaseFailure, errno);
  return text;
}

// Parses one "tag:qualifier:rwx" entry and adds it to the holder's ACL. For example, "2:1000:110"
// gives tag 2 (ACL_USER), uid 1000, read and write but no execute. The entry is created before its
// fields are checked, so after an exception the ACL may hold a half-filled entry; AclFromText then
// drops the whole holder.
void AddEntryFromText(CAclHolder& holder, const std::string& entryText) {
  std::vector<std::string> fields;
  util::str_split(entryText, ':', fields, true);
  if (fields.size() != 3) throw exc::runtime_exc_t("Exactly 3 arguments are expected.");

  acl_entry_t entry = nullptr;
  // acl_create_entry takes the address of the handle and may change it, so it works on a local
  // copy that is handed back to the holder.
  acl_t acl = holder.Get();
  const int created = acl_create_entry(&acl, &entry);
  // libacl may move the ACL to grow it; the old handle is gone then.
  holder.AdoptMoved(acl);
  if (created != 0) ThrowErrno("Unable to create ACL entry.", errno);
  const acl_tag_t tag = static_cast<acl_tag_t>(util::str_to_num<unsigned int>(fields[0]));
  if (acl_set_tag_type(entry, tag) != 0) ThrowErrno("Unable to set tag.", errno);
  // Only these two tags take a qualifier; for the others the middle field is ignored, as in
  // "4::101".
  if (tag == ACL_USER || tag == ACL_GROUP) {
    const id_t id = static_cast<id_t>(util::str_to_int32(fields[1]));
    if (acl_set_qualifier(entry, &id) != 0) {
      ThrowErrno(tag == ACL_USER ? "Unable to set user qualifier." : "Unable to set group qualifier.", errno);
    }
  }

  const std::string& perms = fields[2];
  if (perms.size() != 3) throw exc::runtime_exc_t("Exactly 3 permission flags are expected.");
  acl_permset_t permset = nullptr;
  if (acl_get_permset(entry, &permset) != 0) ThrowErrno("Unable to extract permission set.", errno);
  if (acl_clear_perms(permset) != 0) ThrowErrno("Unable to clear permission set.", errno);
  // Only '1' grants a permission; with any other character the bit stays cleared by
  // acl_clear_perms above.
  if (perms[0] == '1' && acl_add_perm(permset, ACL_READ) != 0) ThrowErrno("Unable to set ACL_READ.", errno);
  if (perms[1] == '1' && acl_add_perm(permset, ACL_WRITE) != 0) ThrowErrno("Unable to set ACL_WRITE.", errno);
  if (perms[2] == '1' && acl_add_perm(permset, ACL_EXECUTE) != 0) ThrowErrno("Unable to set ACL_EXECUTE.", errno);
  if (acl_set_permset(entry, permset) != 0) ThrowErrno("Unable to set permission set.", errno);
}

// Wraps a handle from a libacl call, keeping the call's error number: the
// holder's allocation may change errno.
std::shared_ptr<CAclHolder> Hold(acl_t handle, int& error) {
  error = errno;
  return MakeAclHolder(handle);
}

// The text is parsed before the file is touched, so malformed text throws with this ACL of the
// file unchanged. On a file system without ACLs the call does nothing and reports no error.
void ApplyText(const std::string& path, acl_type_t type, const std::string& text) {
  const std::shared_ptr<CAclHolder> acl = AclFromText(text);
  if (acl_set_file(path.c_str(), type, acl->Get()) != 0) {
    const int error = errno;
    if (!IsNoAclSupport(error)) ThrowErrnoForPath("Failed to apply ACL data to file.", path, error);
  }
}

}  // namespace

CAclHolder::~CAclHolder() {
  if (m_handle != nullptr) acl_free(m_handle);
}

// If make_shared throws, no holder exists whose destructor could free the handle, so it is freed
// here. The caller gives up ownership in either case and must not free the handle itself.
std::shared_ptr<CAclHolder> MakeAclHolder(acl_handle_t handle) {
  try {
    return std::make_shared<CAclHolder>(handle);
  } catch (...) {
    if (handle != nullptr) acl_free(handle);
    throw;
  }
}

mode_t GetFileMode(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ThrowErrnoForPath("lstat64() failed.", path, errno);
  return info.st_mode;
}

// Builds the ACL that the permission bits alone would give and compares it with the real access
// ACL. With mode 0640 and an extra entry for one named user, the two differ and the answer is true
// at once. Only when they are equal, and the path is a directory, does the default ACL decide.
bool HasExtendedAcl(const std::string& path) {
  try {
    int error = 0;
    const std::shared_ptr<CAclHolder> minimal = Hold(acl_from_mode(GetFileMode(path)), error);
    if (!minimal->IsValid()) ThrowErrnoForPath("Failed to create minimal ACL data for file.", path, error);

    const std::shared_ptr<CAclHolder> access = Hold(acl_get_file(path.c_str(), ACL_TYPE_ACCESS), error);
    if (!access->IsValid()) {
      if (IsNoAclSupport(error)) return false;
      ThrowErrnoForPath("Failed to obtain ACL data for file.", path, error);
    }

    // acl_cmp returns 0 for equal, 1 for different and -1 for an error.
    const int compared = acl_cmp(minimal->Get(), access->Get());
    if (compared == -1) ThrowErrno("Failed to compare ACL data.", errno);
    if (compared == 1) return true;
    if (!S_ISDIR(GetFileMode(path))) return false;

    const std::shared_ptr<CAclHolder> defaults = Hold(acl_get_file(path.c_str(), ACL_TYPE_DEFAULT), error);
    if (!defaults->IsValid()) {
      if (IsNoAclSupport(error)) return false;
      ThrowErrnoForPath("Failed to obtain ACL data for file.", path, error);
    }
    // A directory without a default ACL yields a valid ACL with no entries, not a null handle, so
    // the count decides.
    const int entries = acl_entries(defaults->Get());
    if (entries == -1) ThrowErrno("Failed to get ACL entries count.", errno);
    return entries >= 1;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check whether file [%1] has extended attributes set.", path, e);
  }
}

SAclData GetAcl(const std::string& path) {
  try {
    SAclData result;
    int error = 0;
    {
      // Hold sets error on every call, even after success, so it means something only when the
      // handle is null.
      const std::shared_ptr<CAclHolder> access = Hold(acl_get_file(path.c_str(), ACL_TYPE_ACCESS), error);
      if (access->IsValid()) {
        result.access = AclToText(access);
      } else if (!IsNoAclSupport(error)) {
        ThrowErrnoForPath("Failed to obtain ACL data for file.", path, error);
      }
    }
    if (S_ISDIR(GetFileMode(path))) {
      const std::shared_ptr<CAclHolder> defaults = Hold(acl_get_file(path.c_str(), ACL_TYPE_DEFAULT), error);
      if (defaults->IsValid()) {
        result.defaults = AclToText(defaults);
      } else if (!IsNoAclSupport(error)) {
        ThrowErrnoForPath("Failed to obtain ACL data for file.", path, error);
      }
    }
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to get ACL for path: [%1].", path, e);
  }
}

// An absent part leaves that ACL of the file alone, while a present but empty text is applied as
// an ACL without entries. The access part goes first and stays in place if the default part then
// throws.
void SetAcl(const std::string& path, const SAclData& acl) {
  try {
    if (acl.access) ApplyText(path, ACL_TYPE_ACCESS, *acl.access);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) ThrowErrnoForPath("lstat64() failed.", path, errno);
    if (!S_ISDIR(info.st_mode)) return;
    if (acl.defaults) ApplyText(path, ACL_TYPE_DEFAULT, *acl.defaults);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to set ACL for path: [%1].", path, e);
  }
}

// Walks the entries in libacl's order and writes the form AclFromText reads. The plain ACL of mode
// 0640 becomes "1::110|4::100|32::000": owner, group and others, each with an empty qualifier.
std::string AclToText(const std::shared_ptr<CAclHolder>& holder) {
  try {
    if (!holder || !holder->IsValid()) ThrowErrno("Invalid acl storage.", errno);
    std::string text;
    acl_entry_t entry = nullptr;
    bool first = true;
    // acl_get_entry returns 1 with an entry, 0 at the end and -1 on failure. The loop stops only
    // at 0, so a failure reaches the check inside and throws instead of passing for the end of a
    // shortened list.
    for (int result = acl_get_entry(holder->Get(), ACL_FIRST_ENTRY, &entry); result != 0;
         result = acl_get_entry(holder->Get(), ACL_NEXT_ENTRY, &entry)) {
      if (result != 1) ThrowErrno("Unable to extract entry.", errno);
      if (!first) text += '|';
      first = false;

      acl_tag_t tag = ACL_UNDEFINED_TAG;
      if (acl_get_tag_type(entry, &tag) != 0) ThrowErrno("Unable to extract tag.", errno);
      text += util::to_str(static_cast<std::int64_t>(tag));
      text += ':';
      if (tag == ACL_USER) text += QualifierText(entry, "Unable to extract user id.", "Unable to release user id.");
      if (tag == ACL_GROUP) {
        text += QualifierText(entry, "Unable to extract group id.", "Unable to release group id.");
      }
      text += ':';

      acl_permset_t permset = nullptr;
      if (acl_get_permset(entry, &permset) != 0) ThrowErrno("Unable to extract permissions.", errno);
      text += PermFlag(permset, ACL_READ, "Unable to extract ACL_READ permission.");
      text += PermFlag(permset, ACL_WRITE, "Unable to extract ACL_WRITE permission.");
      text += PermFlag(permset, ACL_EXECUTE, "Unable to extract ACL_EXECUTE permission.");
    }
    return text;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to convert ACL data to text", e);
  }
}

std::shared_ptr<CAclHolder> AclFromText(const std::string& text) {
  try {
    acl_t acl = acl_init(0);
    if (acl == nullptr) ThrowErrno("Unable to allocate acl storage.", errno);
    // The holder owns the ACL before any parsing, so an entry that throws below does not leak it.
    std::shared_ptr<CAclHolder> holder = MakeAclHolder(acl);
    // Empty text means an ACL without entries; it must not reach the entry parser, which insists
    // on three fields.
    if (text.empty()) return holder;

    std::vector<std::string> entries;
    util::str_split(text, '|', entries, true);
    for (const std::string& entryText : entries) {
      try {
        AddEntryFromText(*holder, entryText);
      } catch (const std::exception& e) {
        // This layer names the failing entry; the outer handler logs and adds the whole text.
        exc::rethrow_with_msg("Failed to convert ACL entry from text [%1]", entryText, e);
      }
    }
    return holder;
  } catch (const std::exception& e) {
    logging::channels::fs().warning("Invalid ACL data: %1", text);
    exc::rethrow_with_msg("Failed to convert ACL data from text [%1]", text, e);
  }
}

}  // namespace linuxacl
