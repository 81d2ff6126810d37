// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of storage paths, item paths and item links, in their text forms
// and the binary form a storage service sends.
#include <cstdint>
#include <string>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "core/exc/exceptions.h"
#include "core/util/guid.h"
#include "fs/extent_path.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

using stglib::CKolvafsLink;
using stglib::CStgItemPath;
using stglib::CStgPath;

const util::guid_t kExtent("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const util::guid_t kArchive("0f8fad5b-d9cb-469f-a165-70867728950e");

// Every input is read both as a text and as the binary form.
void stg_path_seeds(const seeds_t& seeds) {
  const CStgItemPath hostItem(CStgPath("/backups/job/full.ksf"), "Machines/vm1/disk-0.vmdk");
  const CStgItemPath extentItem(CStgPath("HostFS", "/repo/job/inc.ksi", fslib::extent_location_t(kExtent, kArchive)),
                                "\\config\\vm.xml");
  seeds.add("text-storage", CStgPath("/backups/job/full.ksf").ToString());
  seeds.add("text-item", hostItem.ToString());
  seeds.add("text-item-nfs", CStgItemPath("nfs3", "filer/export/job.ksr", "disk-1.vmdk").ToString());
  seeds.add("text-item-extent", extentItem.ToString());
  seeds.add("text-relative", CStgItemPath("RelativePath", "jobs/nightly/full.ksf", "").ToString());
  // As typed: an "nfc" path prints with its platform twice.
  seeds.add("text-nfc", "nfc://host/datastore/job.ksf");
  seeds.add("binary-item", written([&](auto& out) { hostItem.Serialize(out); }));
  seeds.add("binary-item-extent", written([&](auto& out) { extentItem.Serialize(out); }));
}

// The target parses with plain paths allowed when the text's length is even.
void add_link(const seeds_t& seeds, const std::string& name, const std::string& text, bool plainPathsAllowed) {
  if ((text.size() % 2 == 0) != plainPathsAllowed)
    throw exc::runtime_exc_t("Seed [%1] has the wrong length parity for the link parser: [%2].", name, text);
  seeds.add(name, text);
}

CKolvafsLink make_link(const std::string& folder, const std::string& name, const std::string& storagePath) {
  CKolvafsLink link;
  link.isLink = true;
  link.folder = folder;
  link.name = name;
  link.storagePath = storagePath;
  return link;
}

void kolvafs_link_seeds(const seeds_t& seeds) {
  CKolvafsLink level = make_link("", "disk-0.vmdk", "/backups/job/full.ksf");
  level.level = 5;
  add_link(seeds, "level-at-root", CKolvafsLink::ToString(level), true);
  CKolvafsLink options = make_link("Machines\\vm1", "disk@1.vmdk", CStgPath("/st/job.ksf").ToString());
  options.uncompressed = true;
  options.options = {{"o", "1"}, {"x", "2"}};
  add_link(seeds, "uncompressed-options", CKolvafsLink::ToString(options), true);
  CKolvafsLink any = make_link("dir/sub", "f", "nfs3://filer/jobs.ksf");
  any.anyCompression = true;
  any.hashTerminated = true;
  add_link(seeds, "any-hash-terminated", CKolvafsLink::ToString(any), false);
  CKolvafsLink extent = make_link(
      "a", "disk-2.vmdk", CStgPath("HostFS", "/repo/a.ksf", fslib::extent_location_t(kExtent, kArchive)).ToString());
  extent.level = 9;
  add_link(seeds, "level-extent", CKolvafsLink::ToString(extent), true);
  CKolvafsLink plain;
  plain.storagePath = "/data/backups/full.ksf";
  add_link(seeds, "plain-path", CKolvafsLink::ToString(plain), true);
  // Without plain paths, a text without the prefix is the item part alone.
  const std::string whole = CKolvafsLink::ToString(any);
  add_link(seeds, "item-part", whole.substr(whole.find(':', 8) + 1), false);
}

const registration_t registration{{"stg_path_fuzz", stg_path_seeds}, {"kolvafs_link_fuzz", kolvafs_link_seeds}};

}  // namespace
}  // namespace fuzzseeds
