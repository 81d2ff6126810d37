// SPDX-License-Identifier: GPL-3.0-or-later
// A whole storage file of the current format (the input gives its non-zero
// stretches, fuzz/support/storage_files_fuzz.h), opened as the program opens
// one: through the host storage factory, read-only. Then what a user's
// listing, restore and check do with it: every item listed, the key sets
// read and unlocked with the backup password, the first areas of every file
// read, files of up to kWholeRestoreLimit restored whole to a file (with the
// block digest checks of a restore), and the storage checked at level 3.
// Counts, sizes, page ids and offsets are untrusted: a failure must be one of
// the program's exceptions, never a crash, a hang, a leak or an allocation
// sized by a damaged field.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/current_format.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_open_ticket.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/stg.h"
#include "core/exc/exceptions.h"
#include "crypto/keyset_collection.h"
#include "fuzz/support/storage_files_fuzz.h"
#include "io/area/area.h"
#include "io/throttling.h"
#include "restore/chain_key_sets.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "restore/rp_spec.h"

namespace {

using fuzzsupport::guarded;

using fuzzsupport::kWholeRestoreLimit;

constexpr std::size_t kFirstAreas = 4;
constexpr std::int32_t kCheckLevel = 3;

struct file_item_t {
  std::string folder;
  std::string name;
  std::uint64_t size = 0;
};

// Internal and external FIBs, patches and increments, split at their last separator.
std::vector<file_item_t> files_of(const std::vector<stglib::tstg::SStgItemInfo>& items) {
  std::vector<file_item_t> files;
  for (const auto& item : items) {
    if (item.kind < 2 || item.kind > 5) continue;
    auto [folder, name] = fuzzsupport::split_item_path(item.name);
    files.push_back({std::move(folder), std::move(name), item.size});
    if (files.size() == fuzzsupport::kMaxRestoredFiles) break;
  }
  return files;
}

// The storage opened once, as a restore opens the chain's requested file; the listing, the
// restores and the check share it.
std::shared_ptr<stglib::tstg::IStg> opened_storage(stglib::cache::CStgsCache& cache, const stglib::CStgPath& path) {
  const auto ticket = std::make_shared<stglib::SStgOpenTicket>(path, true);
  std::vector<stglib::stg_open_ticket_ptr_t> misses;
  cache.TakeCachedStorages({ticket}, misses);
  return stglib::current_format::AsStg(ticket->readResult);
}

void read_first_areas(const restore::SChainRestoreContext& context, const file_item_t& file) {
  const auto spec = std::make_shared<restore::CRPSpec>(
      std::vector<stglib::CStgItemPath>{stglib::CStgItemPath(context.storagePaths.front(), file.folder)});
  const auto stream = restore::CreateFileRestoreStreamCached(file.name, spec, context.cache,
                                                             std::make_shared<io::CRepositoryThrottlingCtx>());
  stream->GetFileSize();
  for (std::size_t i = 0; i < kFirstAreas; ++i) {
    if (!stream->ReadArea()) break;
  }
}

void restore_whole(const restore::SChainRestoreContext& context, const file_item_t& file, const std::string& target) {
  stglib::CKolvafsLink item;
  item.storagePath = context.storagePaths.front().GetPath();
  item.folder = file.folder;
  item.name = file.name;
  restore::RestoreFileFromLocalBackup(context, item, target, static_cast<io::IInOut*>(nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::set_up_program();
  const std::string& folder = fuzzsupport::scratch_folder("storage_file_fuzz");
  const std::string path = folder + "/FuzzD2026-12-01T180000.ksf";
  const std::string target = folder + "/restored";
  fuzzsupport::input_t input(data, size);
  fuzzsupport::write_sparse_file(path, fuzzsupport::read_sparse_file(input));

  restore::SChainRestoreContext context;
  guarded([&] { context = restore::OpenChainRestoreContext({stglib::CStgPath(path)}); });
  if (!context.cache) return 0;
  const std::shared_ptr<stglib::tstg::IStg> storage = opened_storage(*context.cache, context.storagePaths.front());
  if (!storage) return 0;
  std::vector<stglib::tstg::SStgItemInfo> items;
  guarded([&] { storage->EnumStgItems(items); });
  restore::chain_key_sets_ptr_t keys;
  guarded([&] {
    stglib::key_sets_t keySets;
    storage->EnumKeySets(keySets);
    keys = restore::UnlockKeySets(crypto::CKeySetCollection(keySets), fuzzsupport::kBackupPassword);
  });
  for (const file_item_t& file : files_of(items)) {
    guarded([&] { read_first_areas(context, file); });
    if (file.size <= kWholeRestoreLimit) guarded([&] { restore_whole(context, file, target); });
  }
  guarded([&] { storage->Check(kCheckLevel); });
  guarded([&] { context.cache->CloseAll(); });
  return 0;
}
