// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/storage_services.h"

#include <string>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/stg_path.h"
#include "cli/backup_path.h"
#include "io/throttling.h"
#include "restore/chain_key_sets.h"
#include "restore/file_restore.h"

namespace {

// Plugs the storage library and the restore engine into the command line's service interfaces,
// through thin adapters that mostly convert arguments and results. Text paths become the library's
// storage paths here, and a chain keeps its order, since its first entry is the requested file.
// Keys unlocked through the key set adapter go into OpenChain, whose context then serves the
// listing, preparation and restores of that chain. Nothing is caught here, so a failure reaches
// the caller as the library threw it.
std::vector<stglib::CStgPath> ToStoragePaths(const std::vector<std::string>& chain) {
  std::vector<stglib::CStgPath> paths;
  paths.reserve(chain.size());
  for (const std::string& path : chain) paths.emplace_back(path);
  return paths;
}

class CLibraryItemLister : public IStgItemLister {
 public:
  void GetStgDir(const std::string& storagePath, std::vector<stglib::tstg::SStgItemInfo>& items) override {
    // The factory and both throttling contexts are made for this call, so one listing leaves no
    // state behind for the next.
    stglib::CHtStgFactory factory(std::make_shared<io::CRepositoryThrottlingCtx>(),
                                  std::make_shared<io::CNetworkTrottlingCtx>());
    factory.GetStgDir(stglib::CStgPath(storagePath), items);
  }
};

class CLibraryChainRestoreContext : public IChainRestoreContext {
 public:
  explicit CLibraryChainRestoreContext(restore::SChainRestoreContext context) : m_context(std::move(context)) {}

  void RestoreFile(const stglib::CKolvafsLink& item, const std::string& targetPath, io::IInOut& console,
                   restore::SFileRestoreProgress& outcome) override {
    // The console and the outcome go on as pointers to the caller's objects; the outcome is filled
    // in place, which is how it stays readable after a throw.
    restore::RestoreFileFromLocalBackup(m_context, item, targetPath, &console, &outcome);
  }

  void PrepareFiles(const std::vector<stglib::CKolvafsLink>& items) override {
    restore::PrepareChainRestore(m_context, items);
  }

  bool ListRequestedItems(std::vector<stglib::tstg::SStgItemInfo>& items) override {
    return restore::ListRequestedStorageItems(m_context, items);
  }

  std::string RestoreFileToMemory(const stglib::CKolvafsLink& item, io::IInOut& console) override {
    const fslib::mem_slot_buf_ptr_t content = restore::RestoreFileToMemory(m_context, item, &console);
    // Built from pointer and size, not as a C string, so zero bytes inside the file are kept and
    // do not end it early.
    return std::string(content->data(), content->size());
  }

 private:
  // One context for the object's whole life: what PrepareFiles sets up is there for the restores
  // that follow, so preparing on one object and restoring on another gains nothing.
  restore::SChainRestoreContext m_context;
};

class CLibraryChainRestorer : public IChainRestorer {
 public:
  std::shared_ptr<IChainRestoreContext> OpenChain(const std::vector<std::string>& chain,
                                                  const chain_keys_t& keys) override {
    return std::make_shared<CLibraryChainRestoreContext>(restore::OpenChainRestoreContext(ToStoragePaths(chain), keys));
  }
};

class CLibraryChainKeySets : public IChainKeySets {
 public:
  keys_t LoadChainKeySets(const std::vector<std::string>& chain, const std::string& password) override {
    return restore::LoadChainKeySets(chain, password);
  }
  keys_t LoadChainKeySetsAhead(const std::vector<std::string>& chain, const std::string& password) override {
    return restore::LoadChainKeySetsAhead(chain, password);
  }
  keys_t LoadChainKeySetsOnDemand(const std::vector<std::string>& chain, const std::string& password) override {
    return restore::LoadChainKeySetsOnDemand(chain, password);
  }
  crypto::CKeySetCollection RetrieveStorageKeySets(const std::string& path) override {
    // Returned by value, so the caller owns its collection object and does not depend on the
    // pointer the engine gave.
    return *restore::RetrieveStorageKeySets(path);
  }
  keys_t UnlockKeySets(const crypto::CKeySetCollection& keySets, const std::string& password) override {
    return restore::UnlockKeySets(keySets, password);
  }
  // Before a password unlocked a storage key set this fails with "Storage
  // keyset not initialized", the text the summary reader gives itself.
  std::shared_ptr<crypto::ICipherContext> GetStorageKeySetCipher() override {
    return restore::GetStorageKeySetCipher();
  }
};

class CLibraryKeySetReader : public IStgKeySetReader {
 public:
  std::uint32_t GetStgVersion(const std::string& path) override {
    // Comes before the library call, so an error thrown by this check is reported in place of the
    // library's own failure to open the path.
    CheckBackupPathOnThisHost(path);
    return stglib::GetStgVersion(std::make_shared<io::CRepositoryThrottlingCtx>(), stglib::CStgPath(path));
  }
  void RetrieveKeySets(const std::string& path, crypto::CKeySetCollection& keySets) override {
    // The library gets the collection's own list, not a copy, so the key sets land directly in the
    // caller's object.
    stglib::RetrieveKeySetsFromEncryptedStorage(std::make_shared<io::CRepositoryThrottlingCtx>(),
                                                stglib::CStgPath(path), keySets.GetList());
  }
};

}  // namespace

// Fills all four services, so CanReadChains holds for the result. The reader comes from its own
// function, which also serves a command that needs nothing else.
SStorageServices MakeLibraryStorageServices() {
  SStorageServices services;
  services.lister = std::make_shared<CLibraryItemLister>();
  services.restorer = std::make_shared<CLibraryChainRestorer>();
  services.keySets = std::make_shared<CLibraryChainKeySets>();
  services.keySetReader = MakeLibraryKeySetReader();
  return services;
}

std::shared_ptr<IStgKeySetReader> MakeLibraryKeySetReader() { return std::make_shared<CLibraryKeySetReader>(); }
