// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto/keyset_id.h"
#include "core/io/binary_stream.h"
#include "core/io/filetime.h"
#include "crypto/key.h"
#include "crypto/sec_buffer.h"

namespace crypto {

enum EKeySetAlgorithm : std::uint32_t {
  enAes256Cbc = 0,  // "AES256CBC"
  enRsa = 1,        // "RSA"
};

enum EKeySetRole : std::uint32_t {
  enSessionRole = 1,
  enStorageRole = 2,
  enMetaRole = 3,
  enEnterpriseRole = 4,
  enUserRole = 5,
  enArchiveRole = 6,
  enPolicyRole = 8,
  enAgentRole = 9,
  enNasSessionRole = 10,
  enNasBackupRole = 11,
};

// "session", "storage", ... ; "unknown ('<code>')" for 0, 7 and others.
std::string KeySetRoleName(std::uint32_t role);
// "AES256CBC", "RSA", else "Unknown Algorithm".
std::string KeySetAlgorithmName(std::uint32_t algorithm);
bool IsAesAlgorithm(std::uint32_t algorithm);

// A record naming the master key set that can recover its owner; the blob
// is opened by the key-set recovery. Immutable; both pointers are shared.
//
// Repair record, little-endian: u32 16, 16 bytes master key-set id, u32
// blob length N, N bytes of blob.
class CRestoreKeyRepairRec {
 public:
  CRestoreKeyRepairRec(std::shared_ptr<CKeySetId> masterKeySetId, sec_array_ptr_t blob)
      : m_masterKeySetId(std::move(masterKeySetId)), m_blob(std::move(blob)) {}

  std::shared_ptr<CKeySetId> GetMasterKeySetId() const { return m_masterKeySetId; }
  const sec_array_ptr_t& GetBlob() const { return m_blob; }

  void Serialize(io::binary_stream_tt& stream) const;
  static std::shared_ptr<CRestoreKeyRepairRec> Deserialize(io::binary_stream_tt& stream);

  // Fixed bytes of a record: the id part and the blob length.
  static constexpr std::uint64_t kMinSerializedSize = 4 + CKeySetId::kSize + 4;

 private:
  std::shared_ptr<CKeySetId> m_masterKeySetId;
  sec_array_ptr_t m_blob;
};

using key_ptr_t = std::shared_ptr<CKey>;
using key_list_t = std::vector<key_ptr_t>;
using repair_rec_ptr_t = std::shared_ptr<CRestoreKeyRepairRec>;
using repair_rec_list_t = std::vector<repair_rec_ptr_t>;

// A key set: identifier, algorithm, role, text (a user key set's password
// hint), creation time, keys and repair records. Every operation takes the
// set's recursive mutex; identifier, algorithm, text and time never change.
// Copies come from the Clone operations only.
//
// Key-set record, version 1, little-endian:
//   u32 version (1), u32 algorithm, u32 text length L, L bytes UTF-8 text,
//   u32 role, u32 key count K, u32 repair-record count R,
//   u32 creation time low, u32 creation time high,
//   K key records, R repair records, 20-byte key-set id record.
class CKeySet {
 public:
  static constexpr std::uint32_t kVersion = 1;
  // Fixed bytes of a record: eight u32 fields and the id record.
  static constexpr std::uint64_t kMinSerializedSize = 8 * 4 + CKeySetId::GetSerializedSize();

  CKeySet(std::shared_ptr<CKeySetId> id, std::uint32_t algorithm, std::wstring text, std::uint32_t role,
          key_list_t keys, repair_rec_list_t repairRecords, const FILETIME& creationTime);
  CKeySet(const CKeySet&) = delete;
  CKeySet& operator=(const CKeySet&) = delete;

  std::shared_ptr<CKeySetId> GetId() const;
  std::uint32_t GetAlgorithm() const;
  std::string GetAlgorithmName() const;
  std::uint32_t GetRole() const;
  void SetRole(std::uint32_t role);
  std::string GetRoleName() const;
  // The text never changes, so the reference stays valid.
  const std::wstring& GetText() const;
  FILETIME GetCreationTime() const;
  std::string GetCreationTimeText() const;

  bool HasKeys() const;
  key_list_t GetKeys() const;
  void SetKeys(const key_list_t& keys);
  void AddKey(const key_ptr_t& key);
  // The first key of that type, or null.
  key_ptr_t FindKeyByType(std::int32_t type) const;
  // Wipes every key; the keys stay in the list.
  void WipeKeys();

  bool HasRepairRecords() const;
  repair_rec_list_t GetRepairRecords() const;
  void SetRepairRecords(const repair_rec_list_t& records);
  void AddRepairRecord(const std::shared_ptr<CKeySetId>& masterKeySetId, const sec_array_ptr_t& blob);
  void AddRepairRecord(const repair_rec_ptr_t& record);

  // Same algorithm, role, text length and equal keys (by type); ids, times
  // and repair records take no part.
  bool IsSame(const std::shared_ptr<CKeySet>& other) const;
  // Same keys and records (shared).
  std::shared_ptr<CKeySet> Clone() const;
  // Without secret keys (every key is secret) and with the same records.
  std::shared_ptr<CKeySet> CloneWithoutSecrets() const;
  // Fresh copies of the keys, no records.
  std::shared_ptr<CKeySet> CloneWithKeyCopies() const;
  // Fresh key copies, this set's records, then those given records whose
  // master id is not present yet.
  std::shared_ptr<CKeySet> CloneMergingRepairRecords(const repair_rec_list_t& records) const;
  // "ID: <hex> (<role>), keys: K, repair records: R (master keys: <hex> ...)";
  // only "ID: <hex> (<role>)" while the process log masks details.
  std::string ToString() const;

  void Serialize(io::binary_stream_tt& stream) const;
  static std::shared_ptr<CKeySet> Deserialize(io::binary_stream_tt& stream);

 private:
  struct snapshot_t {
    std::uint32_t algorithm;
    std::uint32_t role;
    std::size_t textLength;
    key_list_t keys;
  };
  snapshot_t Snapshot() const;
  std::shared_ptr<CKeySet> CopyWith(key_list_t keys, repair_rec_list_t records) const;

  mutable std::recursive_mutex m_mutex;
  const std::uint32_t m_algorithm;
  const std::shared_ptr<CKeySetId> m_id;
  const std::wstring m_text;
  key_list_t m_keys;
  repair_rec_list_t m_repairRecords;
  std::uint32_t m_role;
  const FILETIME m_creationTime;
};

using keyset_ptr_t = std::shared_ptr<CKeySet>;

}  // namespace crypto
