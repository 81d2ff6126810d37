// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/stg_item_info.h"
#include "cli/stg_key_set_reader.h"
#include "core/io/in_out.h"
#include "crypto/keyset_collection.h"
#include "restore/file_restore_progress.h"

namespace restore {
class CChainKeySets;
}
namespace crypto {
class ICipherContext;
}

// What the listing, the restore command and the wizard need of the storage
// library and the restore engine, one narrow interface per service. The
// program plugs in the library's own implementations; each is used on the
// main thread only.

// The items of one storage, listed through a host-file-system storage
// factory made for the call.
class IStgItemLister {
 public:
  virtual ~IStgItemLister() = default;
  // Appends one record per item (kind, path inside the storage, size), in
  // the storage's order. A storage of an unsupported version throws.
  virtual void GetStgDir(const std::string& storagePath, std::vector<stglib::tstg::SStgItemInfo>& items) = 0;
};

// A backup chain opened read-only: the requested storage at once, the others
// when a restore first needs them. Releasing the last reference closes the
// storages.
class IChainRestoreContext {
 public:
  virtual ~IChainRestoreContext() = default;
  // Restores the item's file from the chain into the target file, which is
  // created (or replaced) there; progress is shown on the console. The
  // outcome says, also when the restore fails, whether the target was
  // created and how much of it holds the file's bytes.
  virtual void RestoreFile(const stglib::CKolvafsLink& item, const std::string& targetPath, io::IInOut& console,
                           restore::SFileRestoreProgress& outcome) = 0;
  // The item's file from the chain, whole, as bytes.
  virtual std::string RestoreFileToMemory(const stglib::CKolvafsLink& item, io::IInOut& console) = 0;
  // Tells the context which items are about to be restored, so that it can read the chain once
  // for all of them; restoring an item that was not named works all the same.
  virtual void PrepareFiles(const std::vector<stglib::CKolvafsLink>& items) {}
  // The requested point's items (as IStgItemLister::GetStgDir gives them), listed from the
  // storage the context already holds open; false when it cannot, and the caller lists them.
  virtual bool ListRequestedItems(std::vector<stglib::tstg::SStgItemInfo>& items) { return false; }
};

// The key sets a command unlocked for a chain (IChainKeySets), which it holds to its end; may be empty.
using chain_keys_t = std::shared_ptr<restore::CChainKeySets>;

// Opens a chain (requested file first, full backup last) for restoring.
class IChainRestorer {
 public:
  virtual ~IChainRestorer() = default;
  // The opened chain's restores ask the chain's key sets, while the caller holds them, for the
  // files a load ahead or on demand still unlocks.
  virtual std::shared_ptr<IChainRestoreContext> OpenChain(const std::vector<std::string>& chain,
                                                          const chain_keys_t& keys) = 0;
};

// The key sets of a chain's files: read still locked, unlocked with the
// backup password into the process-wide runtime key store, and the cipher
// of the storage key set the first password unlocked. What a load or an
// unlock gives stays in the store while the command holds the result; a
// result may be empty when nothing needs giving back.
class IChainKeySets {
 public:
  using keys_t = chain_keys_t;

  virtual ~IChainKeySets() = default;
  // Every file of the chain in order, retrieved and unlocked; stops at the
  // first failure.
  [[nodiscard]] virtual keys_t LoadChainKeySets(const std::vector<std::string>& chain, const std::string& password) = 0;
  // Returns once the first file and the full backup are unlocked (a wrong password fails there)
  // and every file read; the others are unlocked meanwhile, a restored block waiting for its own
  // file and the result's Complete for all, each throwing what a whole load would have thrown.
  [[nodiscard]] virtual keys_t LoadChainKeySetsAhead(const std::vector<std::string>& chain,
                                                     const std::string& password) {
    return LoadChainKeySets(chain, password);
  }
  // The first file now, where a wrong password fails; the others when a restore first reads from
  // them. For a command that may need only the first.
  [[nodiscard]] virtual keys_t LoadChainKeySetsOnDemand(const std::vector<std::string>& chain,
                                                        const std::string& password) {
    return LoadChainKeySets(chain, password);
  }
  virtual crypto::CKeySetCollection RetrieveStorageKeySets(const std::string& path) = 0;
  // A wrong password throws the crypto layer's exception, which the driver
  // reports as "Password is incorrect".
  [[nodiscard]] virtual keys_t UnlockKeySets(const crypto::CKeySetCollection& keySets, const std::string& password) = 0;
  // Before a password has unlocked a storage key set: empty, or the failure
  // "Storage keyset not initialized".
  virtual std::shared_ptr<crypto::ICipherContext> GetStorageKeySetCipher() = 0;
};

// The services a command may need; a command runs only when each one it
// needs is present.
struct SStorageServices {
  std::shared_ptr<IStgItemLister> lister;
  std::shared_ptr<IChainRestorer> restorer;
  std::shared_ptr<IChainKeySets> keySets;
  // The encryption-status command's only need.
  std::shared_ptr<IStgKeySetReader> keySetReader;

  // Listing and restoring need all three.
  bool CanReadChains() const { return lister && restorer && keySets; }
};
