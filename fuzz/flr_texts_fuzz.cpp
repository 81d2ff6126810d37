// SPDX-License-Identifier: GPL-3.0-or-later
// Texts the file-level-restore layer takes from backups and clients: ACL
// texts stored in file descriptions, search masks and mounted paths.
// Failures must be program exceptions; what parses must keep its meaning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"
#include "fs/acl/linux_acl.h"
#include "fs/flr/flr_context.h"
#include "fs/flr/name_mask.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

void FuzzAclText(const std::string& text) {
  std::string printed;
  try {
    printed = linuxacl::AclToText(linuxacl::AclFromText(text));
  } catch (const exc::exc_base_t&) {
    return;
  }
  // The printed form is canonical: it parses and prints to itself.
  check(linuxacl::AclToText(linuxacl::AclFromText(printed)) == printed);
}

void FuzzMask(const std::string& mask, const std::string& name) {
  const fslib::lindir::name_mask_t compiled(mask);
  compiled.Matches(name);
  if (mask.find_first_of("*?") == std::string::npos && mask.find("; ") == std::string::npos) {
    check(compiled.Matches(mask));
  }
}

void FuzzMountedPath(const std::string& path) {
  static fslib::CFLRContext* context = [] {
    auto* made = new fslib::CFLRContext();
    made->AddMappingRule("/srv/root", "mnt");
    return made;
  }();
  std::string real;
  try {
    if (!context->MapPath(path, real)) return;
  } catch (const exc::exc_base_t&) {
    return;
  }
  check(real.rfind("/srv/root", 0) == 0);
  for (const std::string& part : util::fs_split_path_components(real)) check(part != "..");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  FuzzAclText(input);
  FuzzMountedPath(input);
  const std::size_t split = input.find('\0');
  if (split != std::string::npos) FuzzMask(input.substr(0, split), input.substr(split + 1));
  return 0;
}
