// SPDX-License-Identifier: GPL-3.0-or-later
// NFS path texts come from the command line, job settings and the disk
// dispatcher: the XML form "nfs://<nfs host= mount= disk=/>" and the URL
// forms "nfs://", "nfs3://", "nfs41://" with host and server path. The first
// byte picks the reader, the rest is the text (for the arithmetic, two texts
// split at the first NUL: a path and a relative one).
//
// Invariants: every failure is a program exception; mount and path of a
// path never end in "/" unless they are "/"; a name holds no separator; the
// parents of a path reach the root; the XML form prints to a text that parses
// back to the same host, mount and path, a URL form to one of the same host
// whose share is the joined server path; path components are never empty and hold no separator.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "nfs/nfs_path.h"

namespace {

using fuzzsupport::check;

bool Trimmed(const std::string& text) { return text.size() <= 1 || text.back() != '/'; }

void CheckShape(const nfs::CNfsViPath& path) {
  check(Trimmed(path.GetMount()) && Trimmed(path.GetPath()));
  check(path.GetName().find_first_of("/\\") == std::string::npos);
  check(path.GetRoot()->IsRoot());
  // Each parent is shorter, so the walk ends within the path's length.
  std::shared_ptr<nfs::CNfsViPath> at = std::make_shared<nfs::CNfsViPath>(path);
  for (std::size_t steps = 0; !at->IsRoot(); ++steps) {
    check(steps <= path.GetPath().size());
    std::string name;
    const auto parent = at->GetParent(name);
    check(parent->GetPath().size() < at->GetPath().size());
    check(name.find_first_of("/\\") == std::string::npos);
    at = parent;
  }
  (void)path.GetDescription();
  (void)path.GetFullPath();
}

void CheckPrinted(const nfs::CNfsViPath& path) {
  if (path.GetPrefixType() == nfs::kNfsPrefixXml) {
    const auto again = nfs::ParseNfsViPath(path.ToString());
    check(again->GetHost() == path.GetHost() && again->GetMount() == path.GetMount() &&
          again->GetPath() == path.GetPath());
  } else {
    // The server path comes back as the share's mount.
    const auto again = nfs::ParseNfsShareUrl(path.ToString());
    check(again->GetHost() == path.GetHost() && again->GetPrefixType() == path.GetPrefixType());
    check(again->GetMount() == nfs::CNfsViPath(std::string(), path.GetFullPath(), std::string(), 0).GetMount());
  }
}

void ReadXml(const std::string& text) {
  const auto path = nfs::ParseNfsViPath(text);
  check(path->GetPrefixType() == nfs::kNfsPrefixXml);
  CheckShape(*path);
  CheckPrinted(*path);
}

void ReadUrl(const std::string& text) {
  std::vector<std::string> parts;
  const std::uint8_t type = nfs::SplitNfsUrl(text, parts);
  check(type <= nfs::kNfsPrefixNfs41 && parts.size() == 2);
  check(parts[0].find(':') == std::string::npos);
  const auto share = nfs::ParseNfsShareUrl(text);
  check(share->GetHost() == parts[0] && share->GetPath().empty() && share->GetPrefixType() == type);
  CheckShape(*share);
  (void)share->GetPrefixName();
  if (type != nfs::kNfsPrefixXml) CheckPrinted(*share);
}

void Arithmetic(std::uint8_t type, const std::string& text) {
  const std::size_t split = text.find('\0');
  const std::string path = text.substr(0, split);
  // Texts end at a NUL wherever they come from.
  const std::string rest = split == std::string::npos ? std::string() : text.substr(split + 1);
  const std::string relative = rest.substr(0, rest.find('\0'));
  const nfs::CNfsViPath base("host", "/vol/ds1", path, type % 3);
  CheckShape(base);
  const auto child = base.Append(relative);
  CheckShape(*child);
  check(child->GetHost() == base.GetHost() && child->GetMount() == base.GetMount());
  CheckPrinted(*child);
  for (const std::string& component : nfs::SplitNfsPathComponents(text)) {
    check(!component.empty() && component.find_first_of("/\\") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  const std::string text = input.rest();
  try {
    switch (choice % 3) {
      case 0: ReadXml(text); break;
      case 1: ReadUrl(text); break;
      default: Arithmetic(choice / 3, text); break;
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
