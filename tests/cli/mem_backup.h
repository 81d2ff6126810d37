// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/storage_seams.h"
#include "core/exc/exceptions.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/keyset.h"
#include "tests/crypto/crypto_test_util.h"

namespace clitest {

// Backup files kept in memory: each storage path holds items (path inside
// the storage, content) and, when encrypted, the password of its storage
// key set. It serves the listing, the chain restore and the key sets the
// way the storage library does, from that data, and records the calls.
class mem_backup_t : public IStgItemLister,
                     public IChainRestorer,
                     public IChainKeySets,
                     public std::enable_shared_from_this<mem_backup_t> {
 public:
  // The path keeps whatever form the test gave it; the restore side matches it with or without a
  // leading slash.
  struct item_t {
    std::string path;
    std::string content;
  };

  // The first item added to a path creates its storage. Adding the same item path twice keeps
  // both: a listing shows both, while a restore finds the one added first.
  void AddItem(const std::string& storage, const std::string& path, const std::string& content) {
    m_storages[storage].push_back({path, content});
  }
  // Registers a storage with no items, so opening it succeeds and lists nothing; items already
  // there are kept.
  void AddStorage(const std::string& storage) { m_storages[storage]; }
  // Only the password is stored here. The storage itself must still be added, since the key set
  // lookup throws for an unknown path.
  void Encrypt(const std::string& storage, const std::string& password) { m_passwords[storage] = password; }
  // The restore of the item fails: with `written` negative before any target is made, else after
  // the target was made at the item's full size with only its first `written` bytes in it.
  void FailRestore(const std::string& path, std::int64_t written) { m_failures[path] = written; }
  // Whether an opened chain lists its requested storage itself, as the library's does.
  void ListFromOpenChain(bool on) { m_listFromOpenChain = on; }

  // The object must be owned by a shared_ptr, or shared_from_this throws. Handing out the same
  // object for three roles puts their calls into one ordered record.
  SStorageServices Services() { return {shared_from_this(), shared_from_this(), shared_from_this(), nullptr}; }

  // The call is recorded before the lookup, so a listing that fails on an unknown storage still
  // leaves its entry.
  void GetStgDir(const std::string& storagePath, std::vector<stglib::tstg::SStgItemInfo>& items) override {
    m_calls.push_back("list " + storagePath);
    ListInto(storagePath, items);
  }
  // Appends without clearing and records nothing, so each of its two callers decides on both for
  // itself.
  void ListInto(const std::string& storagePath, std::vector<stglib::tstg::SStgItemInfo>& items) const {
    for (const item_t& item : Storage(storagePath))
      items.push_back({3, item.path, static_cast<std::uint64_t>(item.content.size())});
  }

  std::shared_ptr<IChainRestoreContext> OpenChain(const std::vector<std::string>& chain, const chain_keys_t&) override {
    std::string names;
    for (const std::string& path : chain) {
      // Looked up only for the exception: one unknown file of the chain fails the open before
      // anything is recorded.
      Storage(path);
      names += (names.empty() ? "" : ",") + path;
    }
    m_calls.push_back("open " + names);
    return std::make_shared<context_t>(shared_from_this(), chain);
  }

  // Paths in the order they were unlocked, repeats included: unlocking a and then b gives "a;b;".
  std::string LoadedKeySetsText() const {
    std::string text;
    for (const std::string& path : m_unlocked) text += path + ";";
    return text;
  }

  // Goes file by file in chain order, so a wrong password on the second file leaves the first one
  // already counted as unlocked. The null result carries no keys; success shows in
  // LoadedKeySetsText.
  keys_t LoadChainKeySets(const std::vector<std::string>& chain, const std::string& password) override {
    for (const std::string& path : chain) (void)UnlockKeySets(RetrieveStorageKeySets(path), password);
    return nullptr;
  }

  crypto::CKeySetCollection RetrieveStorageKeySets(const std::string& path) override {
    Storage(path);
    m_calls.push_back("key sets " + path);
    crypto::CKeySetCollection keySets;
    // A storage without a password yields an empty collection, which UnlockKeySets then accepts
    // with any password.
    if (m_passwords.count(path) != 0) keySets.PushBack(KeySetOf(path));
    return keySets;
  }

  keys_t UnlockKeySets(const crypto::CKeySetCollection& keySets, const std::string& password) override {
    for (const crypto::keyset_ptr_t& keySet : keySets.GetList()) {
      // The key set must be one that KeySetOf made; at() throws std::out_of_range for a stranger.
      const std::string& path = m_keySetPaths.at(keySet);
      if (m_passwords.at(path) != password)
        throw alglib::crypter::CWrongPasswordExc("Cannot decrypt keyset with user password.");
      m_unlocked.push_back(path);
    }
    return nullptr;
  }

  std::shared_ptr<crypto::ICipherContext> GetStorageKeySetCipher() override { return nullptr; }

  const std::vector<std::string>& Calls() const { return m_calls; }

 private:
  class context_t : public IChainRestoreContext {
   public:
    context_t(std::shared_ptr<mem_backup_t> backup, std::vector<std::string> chain)
        : m_backup(std::move(backup)), m_chain(std::move(chain)) {}

    void RestoreFile(const stglib::CKolvafsLink& item, const std::string& targetPath, io::IInOut&,
                     restore::SFileRestoreProgress& outcome) override {
      // Looked up first, so an item the chain lacks throws before a set failure is considered or a
      // target is made.
      const std::string content = Find(item);
      const std::string path = item.folder + "/" + item.name;
      // Failures are matched on "folder/name" without a leading slash, even when the item was
      // stored with one.
      const auto failure = m_backup->m_failures.find(path);
      const bool fails = failure != m_backup->m_failures.end();
      if (fails && failure->second < 0) throw exc::runtime_exc_t("The restore point of [%1] is damaged.", path);
      // For 10 bytes of content and a failure set at 4, the target gets 4 real bytes and 6 zeros,
      // and the outcome reports size 10 with 4 restored. The set count must not exceed the content
      // size, as the subtraction below is unsigned.
      const std::uint64_t written = fails ? static_cast<std::uint64_t>(failure->second) : content.size();
      std::ofstream out(targetPath, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(written));
      out.write(std::string(content.size() - written, '\0').data(),
                static_cast<std::streamsize>(content.size() - written));
      out.close();
      // Checked after close, so that an error in flushing the last bytes is caught too.
      if (!out) throw exc::runtime_exc_t("Cannot write [%1].", targetPath);
      // Filled in before the failure is thrown, so the caller can see how far a broken restore
      // got.
      outcome.targetCreated = true;
      outcome.fileSize = content.size();
      outcome.restoredBytes = written;
      if (fails) throw exc::runtime_exc_t("A block of [%1] is damaged.", path);
      // Reached only by a restore that completed; failed ones leave no entry.
      m_backup->m_calls.push_back("restore " + path + " -> " + targetPath);
    }
    // Set failures do not apply to reads into memory.
    std::string RestoreFileToMemory(const stglib::CKolvafsLink& item, io::IInOut&) override {
      m_backup->m_calls.push_back("read " + item.folder + "/" + item.name);
      return Find(item);
    }
    // On false the caller's list is left untouched; otherwise it is replaced by the items of the
    // chain's first file alone.
    bool ListRequestedItems(std::vector<stglib::tstg::SStgItemInfo>& items) override {
      if (!m_backup->m_listFromOpenChain) return false;
      m_backup->m_calls.push_back("list open " + m_chain.front());
      items.clear();
      m_backup->ListInto(m_chain.front(), items);
      return true;
    }

   private:
    // The newest file of the chain that holds the item.
    std::string Find(const stglib::CKolvafsLink& item) const {
      // The chain runs from newest to oldest, so the first match wins over older copies of the
      // item.
      for (const std::string& path : m_chain) {
        for (const item_t& stored : m_backup->Storage(path)) {
          if (stored.path == item.folder + "/" + item.name || stored.path == "/" + item.folder + "/" + item.name)
            return stored.content;
        }
      }
      throw exc::runtime_exc_t("No file [%1] in the restore point.", item.name);
    }

    std::shared_ptr<mem_backup_t> m_backup;
    std::vector<std::string> m_chain;
  };

  // Uses find rather than operator[], so that asking for an unknown path throws instead of
  // creating an empty storage.
  const std::vector<item_t>& Storage(const std::string& path) const {
    const auto found = m_storages.find(path);
    if (found == m_storages.end()) throw exc::runtime_exc_t("Cannot open the storage [%1].", path);
    return found->second;
  }

  // One key set per storage, made once; it is known again by its address.
  crypto::keyset_ptr_t KeySetOf(const std::string& path) {
    for (const auto& [keySet, stored] : m_keySetPaths) {
      if (stored == path) return keySet;
    }
    // The id is seeded from the count of sets made so far, 1 for the first and 2 for the second;
    // the cast to a byte repeats seeds after 256 sets.
    auto keySet = std::make_shared<crypto::CKeySet>(
        cryptotest::id_of(static_cast<std::uint8_t>(m_keySetPaths.size() + 1)), 0, L"hint", 2, crypto::key_list_t{},
        crypto::repair_rec_list_t{}, cryptotest::filetime(0, 0));
    m_keySetPaths[keySet] = path;
    return keySet;
  }

  std::map<std::string, std::vector<item_t>> m_storages;
  std::map<std::string, std::string> m_passwords;
  std::map<std::string, std::int64_t> m_failures;
  bool m_listFromOpenChain = false;
  // Holding the pointers as keys keeps every set alive, so an address cannot be reused for another
  // storage.
  std::map<crypto::keyset_ptr_t, std::string> m_keySetPaths;
  std::vector<std::string> m_unlocked;
  std::vector<std::string> m_calls;
};

// A summary document of the "BackupSummary" form.
inline std::string BackupSummary(const std::string& name, const std::string& host, const std::string& id,
                                 std::uint64_t size, bool corrupted = false,
                                 const std::string& date = "2021-03-04T05:06:07") {
  // The strings go in without XML escaping, so they must not hold markup characters such as < or
  // &.
  return "<BackupSummary><Object><object_name>" + name + "</object_name><host_name>" + host +
         "</host_name><object_id>" + id + "</object_id><corrupted>" + (corrupted ? "true" : "false") +
         "</corrupted><size>" + std::to_string(size) + "</size></Object><Summary><datestart>" + date +
         "</datestart></Summary></BackupSummary>";
}

}  // namespace clitest
