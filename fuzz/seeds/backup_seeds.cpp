// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the backup specifications' binary forms.
#include <memory>
#include <string>

#include "backup/recorders/synth_backup_spec.h"
#include "backup/recorders/trad_backup_spec.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

using stglib::CKolvafsLink;

// Builds sample backup specifications of two kinds, serialises each and adds the bytes under a
// short name to the seed set it is given. Link parses the text form of a storage link into the
// object the constructors take. Nothing here calls the two builder functions directly; the
// registration table at the end pairs each with the name of a fuzz target.
CKolvafsLink Link(const std::string& text) { return CKolvafsLink::Parse(text, "", true); }

void synth_backup_spec_seeds(const seeds_t& seeds) {
  const io::block::crypto_policy_t decrypt(true, nullptr, true);
  backup::CSynthBackupSpecV3 alone(Link("kolvafs:5:vm-1\\disk.vmdk@/backups/full.ksf"), nullptr, true, false, false,
                                   io::block::crypto_policy_t());
  seeds.add("alone", written([&](auto& out) { alone.Serialize(out); }));
  backup::CSynthBackupSpecV3 rollback(
      Link("kolvafs:a,diskFormat=vmdk:vm-1\\disk.vmdk#/backups/full.ksf"),
      std::make_shared<CKolvafsLink>(Link("kolvafs:9:vm-1\\disk.vmdk@/backups/rbk.ksr")), false, true, false, decrypt);
  // Both setters must run before the write below, which serialises the object as it stands then; a
  // value set later would miss the seed.
  rollback.SetUpdateExistingItem(true);
  rollback.SetInitialSize(1 << 20);
  seeds.add("rollback", written([&](auto& out) { rollback.Serialize(out); }));
}

void trad_backup_spec_seeds(const seeds_t& seeds) {
  const io::block::crypto_policy_t decrypt(true, nullptr, true);
  backup::CTradBackupSpecV5 first(false, Link("kolvafs:5:vm-1\\disk.vmdk@/backups/full.ksf"), true,
                                  io::block::crypto_policy_t());
  seeds.add("first", written([&](auto& out) { first.Serialize(out); }));
  // Unlike the first seed, this one passes a list of two links, an increment and a full backup,
  // and a policy that is not the default.
  backup::CTradBackupSpecV5 chain({Link("kolvafs:5:vm-1\\disk.vmdk@/backups/inc-1.ksi"), Link("/backups/full.ksf")},
                                  Link("kolvafs:*:vm-1\\disk.vmdk@/backups/inc-2.ksi"), false,
                                  backup::SPrevBackupsAccessMode(2, true), decrypt);
  chain.SetUpdateExistingItem(true);
  seeds.add("chain", written([&](auto& out) { chain.Serialize(out); }));
}

const registration_t registration{{"synth_backup_spec_fuzz", synth_backup_spec_seeds},
                                  {"trad_backup_spec_fuzz", trad_backup_spec_seeds}};

}  // namespace
}  // namespace fuzzseeds
