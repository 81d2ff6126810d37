// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the NFS path texts: the XML form as the paths print it, with
// escaped values and without an attribute; the three URL forms in any case,
// without a colon and with trailing separators; and pairs of a path and a
// relative text for the arithmetic.
#include <cstdint>
#include <string>

#include "fuzz/seeds/seed_registry.h"
#include "nfs/nfs_path.h"

namespace fuzzseeds {
namespace {

void nfs_path_seeds(const seeds_t& seeds) {
  // 0: the XML form.
  seeds.add("xml", 0, nfs::CNfsViPath("10.0.0.5", "/vol/ds1", "vm1/vm1-flat.vmdk", nfs::kNfsPrefixXml).ToString());
  seeds.add("xml-escaped", 0, nfs::CNfsViPath("filer&<1>", "/vol/\"q\"///", "a\\b/'c'/", nfs::kNfsPrefixXml).ToString());
  seeds.add("xml-root", 0, nfs::CNfsViPath("h", "/", "", nfs::kNfsPrefixXml).ToString());
  seeds.add("xml-no-disk", 0, "NFS://<nfs host=\"h\" mount=\"/m\" />");
  seeds.add("xml-not-element", 0, "nfs://<!-- nfs -->");
  seeds.add("xml-wrong-prefix", 0, "nfc://<nfs host=\"h\" mount=\"/m\" disk=\"d\" />");
  // 1: the URL forms.
  seeds.add("url-nfs3", 1, nfs::CNfsViPath("filer01", "/vol/repo", "/jobs/a.bin", nfs::kNfsPrefixNfs3).ToString());
  seeds.add("url-nfs41", 1, nfs::CNfsViPath("filer01", "/export", "", nfs::kNfsPrefixNfs41).ToString());
  seeds.add("url-upper", 1, "NFS3://filer:/e//");
  seeds.add("url-no-colon", 1, "nfs41://filer");
  seeds.add("url-nfs", 1, "nfs://host:/vol/ds1");
  seeds.add("url-other", 1, "smb://filer:/e");
  // 2 and up: a path, a NUL and a relative text; the byte over 3 picks the prefix type.
  seeds.add("append", 2, std::string("x\0/a/b", 6));
  seeds.add("append-to-root", 5, std::string("\0a", 2));
  seeds.add("append-slashes", 8, std::string("a//b///\0//c\\d", 14));
  seeds.add("backslashes", 2, std::string("\\\\\0\\", 4));
}

const registration_t registration{{"nfs_path_fuzz", nfs_path_seeds}};

}  // namespace
}  // namespace fuzzseeds
