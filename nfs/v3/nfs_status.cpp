// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v3/nfs_status.h"

#include <utility>

#include "core/util/format.h"

namespace nfs {

CNfsExc::CNfsExc(std::uint32_t status) : exc::exc_base_t(NfsStatusToText(status)), m_status(status) {
  add_msg("NFS status code: " + util::to_str(status));
}

CNfsExc::CNfsExc(const std::string& text, std::uint32_t status) : CNfsExc(status) { add_msg(text); }

CNfsExc::CNfsExc(const std::string& format, const std::string& argument, std::uint32_t status) : CNfsExc(status) {
  add_msg(util::str_format_numbered(format, argument));
}

std::shared_ptr<exc::exc_base_t> CNfsExc::clone() const { return std::make_shared<CNfsExc>(*this); }

void CNfsExc::rethrow() const { throw CNfsExc(*this); }

std::string NfsStatusToText(std::uint32_t status) {
  static const std::pair<std::uint32_t, const char*> kTexts[] = {
      {0, "The call completed successfully."},
      {1, "Not owner."},
      {2, "No such file or directory."},
      {5, "I/O error."},
      {6, "I/O error. No such device or address."},
      {13, "Permission denied."},
      {17, "The file specified already exists."},
      {18, "Attempt to do a cross-device hard link."},
      {19, "No such device."},
      {20, "Not a directory."},
      {21, "Is a directory."},
      {22, "Invalid argument."},
      {27, "File too large."},
      {28, "No space left on device."},
      {30, "Read-only file system."},
      {31, "Too many hard links."},
      {63, "The filename in an operation was too long."},
      {66, "An attempt was made to remove a directory that was not empty."},
      {69, "Resource hard limit exceeded."},
      {70, "Invalid file handle."},
      {71, "Too many levels of remote in path."},
      {10001, "Illegal NFS file handle."},
      {10002, "Update synchronization mismatch was detected during a SETATTR operation."},
      {10003, "READDIR or READDIRPLUS cookie is stale."},
      {10004, "Operation is not supported."},
      {10005, "Buffer or request is too small."},
      {10006,
       "An error occurred on the server which does not map to any of the legal NFS version 3 protocol error values."},
      {10007, "An attempt was made to create an object of a type not supported by the server."},
      {10008, "The server initiated the request, but was not able to complete it in a timely fashion."},
  };
  for (const auto& [code, text] : kTexts)
    if (code == status) return text;
  return util::str_format_numbered("Unknown NFS status (%1).", util::to_str(status));
}

}  // namespace nfs
