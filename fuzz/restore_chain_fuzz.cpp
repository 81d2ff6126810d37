// SPDX-License-Identifier: GPL-3.0-or-later
// The restore road over a backup chain: up to three storage files (the
// input gives their non-zero stretches, fuzz/support/storage_files_fuzz.h),
// written as one job's backups, one day apart. The user names the newest
// increment, or the oldest reverse increment: the chain is searched from it,
// the key sets of every file are unlocked with the backup password, the
// chain opens as the restore command opens it, and every file of up to
// kWholeRestoreLimit bytes in the named backup is restored to a file, its
// blocks decrypted, decompressed and checked against their digests.
// Input: byte 0 picks the number of files (1 to 3) and, with bit 2, names
// the older files as reverse increments of a full last file; then the files.
// A failure must be one of the program's exceptions; a restored file that
// the named backup holds whole (a FIB) has the size the storage lists for it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/stg_path.h"
#include "core/exc/exceptions.h"
#include "core/util/fs_helpers.h"
#include "fuzz/support/storage_files_fuzz.h"
#include "io/throttling.h"
#include "restore/backup_chain.h"
#include "restore/chain_key_sets.h"
#include "restore/file_restore.h"

namespace {

using fuzzsupport::guarded;

constexpr std::size_t kMaxChainFiles = 3;

// Oldest first: the full backup and its increments, or reverse increments and the full backup.
std::vector<std::string> chain_names(std::size_t count, bool reverse) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string stamp = "FuzzD2026-12-0" + std::to_string(i + 1) + "T180000";
    const bool full = reverse ? i + 1 == count : i == 0;
    names.push_back(stamp + (full ? ".ksf" : reverse ? ".ksr" : ".ksi"));
  }
  return names;
}

void restore_files(const std::vector<std::string>& chain, const restore::chain_key_sets_ptr_t& keys,
                   const std::string& target) {
  std::vector<stglib::CStgPath> paths;
  for (const std::string& path : chain) paths.emplace_back(path);
  const restore::SChainRestoreContext context = restore::OpenChainRestoreContext(paths, keys);
  std::vector<stglib::tstg::SStgItemInfo> items;
  stglib::GetStgDir(std::make_shared<io::CRepositoryThrottlingCtx>(), paths.front(), items);
  std::size_t files = 0;
  for (const auto& item : items) {
    if (item.kind < 2 || item.kind > 5 || item.size > fuzzsupport::kWholeRestoreLimit) continue;
    if (++files > fuzzsupport::kMaxRestoredFiles) break;
    stglib::CKolvafsLink link;
    link.storagePath = chain.front();
    std::tie(link.folder, link.name) = fuzzsupport::split_item_path(item.name);
    guarded([&] {
      restore::RestoreFileFromLocalBackup(context, link, target, static_cast<io::IInOut*>(nullptr));
      if (item.kind == 3) fuzzsupport::check(util::fs_file_size(target) == item.size);
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::set_up_program();
  const std::string& folder = fuzzsupport::scratch_folder("restore_chain_fuzz");
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  const std::vector<std::string> names = chain_names(choice % kMaxChainFiles + 1, (choice & 4) != 0);
  // The folder holds exactly this input's chain.
  for (const std::string& name : chain_names(kMaxChainFiles, false)) std::remove((folder + "/" + name).c_str());
  for (const std::string& name : chain_names(kMaxChainFiles, true)) std::remove((folder + "/" + name).c_str());
  for (const std::string& name : names)
    fuzzsupport::write_sparse_file(folder + "/" + name, fuzzsupport::read_sparse_file(input));

  const std::string requested = folder + "/" + ((choice & 4) != 0 ? names.front() : names.back());
  std::vector<std::string> chain;
  guarded([&] { chain = restore::FindBackupChain(requested); });
  if (chain.empty()) return 0;
  fuzzsupport::check(chain.front() == requested);
  restore::chain_key_sets_ptr_t keys;
  guarded([&] { keys = restore::LoadChainKeySets(chain, fuzzsupport::kBackupPassword); });
  guarded([&] { restore_files(chain, keys, folder + "/restored"); });
  return 0;
}
