// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the restore engine's binary records.
#include <string>

#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "core/util/guid.h"
#include "fs/extent_path.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "restore/rp_spec.h"

namespace fuzzseeds {
namespace {

using stglib::CStgItemPath;
using stglib::CStgPath;

// Serialises three restore point specs into seeds: one with no items, one with a chain of three
// files and one that names its file by host, path and extent location. In the chain the dates run
// backwards from 3 January to 1 January, with the ksf file last, and each item names the same
// vm-1.
void rp_spec_seeds(const seeds_t& seeds) {
  const util::guid_t extent("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  const util::guid_t archive("0f8fad5b-d9cb-469f-a165-70867728950e");
  seeds.add("empty", written([&](auto& out) { restore::CRPSpec({}).Serialize(out); }));
  restore::CRPSpec chain({CStgItemPath(CStgPath("/backups/JobD2024-01-03T100000.ksi"), "vm-1"),
                          CStgItemPath(CStgPath("/backups/JobD2024-01-02T100000.ksi"), "vm-1"),
                          CStgItemPath(CStgPath("/backups/JobD2024-01-01T100000.ksf"), "vm-1")});
  seeds.add("chain", written([&](auto& out) { chain.Serialize(out); }));
  restore::CRPSpec exported(
      {CStgItemPath(CStgPath("HostFS", "/repo/job.ksf", fslib::extent_location_t(extent, archive)), "vm\\disks")});
  // The flag must be set before the lambda below serialises the spec, because the lambda captures
  // it by reference and reads its current state.
  exported.SetForceExport(true);
  seeds.add("force-export-extent", written([&](auto& out) { exported.Serialize(out); }));
}

const registration_t registration{{"rp_spec_fuzz", rp_spec_seeds}};

}  // namespace
}  // namespace fuzzseeds
