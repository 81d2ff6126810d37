// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/keyset.h"

#include <algorithm>
#include <set>

#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"

namespace crypto {

// Guards a key set's fields with one recursive mutex and moves the set to and from its binary
// record. Getters return copies of the lists, but the key objects in them stay shared with the
// set. The clone methods differ in whether they share the keys, copy them or drop them, and all of
// them build the result through CopyWith, which keeps id, text, role and creation time. Each
// repair record names the master key set that opens its blob. Serialize and Deserialize handle the
// fields in the same order, so the two must change together.
std::string KeySetRoleName(std::uint32_t role) {
  switch (role) {
    case enSessionRole:
      return "session";
    case enStorageRole:
      return "storage";
    case enMetaRole:
      return "meta";
    case enEnterpriseRole:
      return "enterprise";
    case enUserRole:
      return "user";
    case enArchiveRole:
      return "archive";
    case enPolicyRole:
      return "policy";
    case enAgentRole:
      return "agent";
    case enNasSessionRole:
      return "nas session";
    case enNasBackupRole:
      return "nas backup";
  }
  return util::str_format("unknown ('%1')", role);
}

std::string KeySetAlgorithmName(std::uint32_t algorithm) {
  switch (algorithm) {
    case enAes256Cbc:
      return "AES256CBC";
    case enRsa:
      return "RSA";
  }
  return "Unknown Algorithm";
}

bool IsAesAlgorithm(std::uint32_t algorithm) { return algorithm == enAes256Cbc; }

void CRestoreKeyRepairRec::Serialize(io::binary_stream_tt& stream) const {
  try {
    CKeySetId::GetOrNull(m_masterKeySetId).Serialize(stream);
    // A null blob is written as length 0 and reads back as an empty buffer, not as null.
    const std::uint64_t size = m_blob ? m_blob->size() : 0;
    stream.WriteValue(util::checked_cast<std::uint32_t>(size));
    if (size != 0) stream.WriteExact(m_blob->data(), size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize keyset repair record from memory stream.", e);
  }
}

std::shared_ptr<CRestoreKeyRepairRec> CRestoreKeyRepairRec::Deserialize(io::binary_stream_tt& stream) {
  try {
    const auto idSize = stream.ReadValue<std::uint32_t>();
    // The id is read into a fixed-size array, so any other size would shift every field after it.
    if (idSize != CKeySetId::kSize)
      throw exc::runtime_exc_t("The size of the serialized keyset id is unexpected (%1).", idSize);
    CKeySetId::raw_t raw;
    stream.ReadExact(raw.data(), raw.size());
    const auto blobLength = stream.ReadValue<std::uint32_t>();
    auto blob = std::make_shared<sec_array_t>();
    io::read_bounded(stream, blobLength, *blob);
    return std::make_shared<CRestoreKeyRepairRec>(std::make_shared<CKeySetId>(raw), std::move(blob));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to de-serialize keyset repair record from memory stream.", e);
  }
}

CKeySet::CKeySet(std::shared_ptr<CKeySetId> id, std::uint32_t algorithm, std::wstring text, std::uint32_t role,
                 key_list_t keys, repair_rec_list_t repairRecords, const FILETIME& creationTime)
    : m_algorithm(algorithm),
      m_id(std::move(id)),
      m_text(std::move(text)),
      m_keys(std::move(keys)),
      m_repairRecords(std::move(repairRecords)),
      m_role(role),
      m_creationTime(creationTime) {}

std::shared_ptr<CKeySetId> CKeySet::GetId() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_id;
}

std::uint32_t CKeySet::GetAlgorithm() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_algorithm;
}

std::string CKeySet::GetAlgorithmName() const { return KeySetAlgorithmName(GetAlgorithm()); }

std::uint32_t CKeySet::GetRole() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_role;
}

void CKeySet::SetRole(std::uint32_t role) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_role = role;
}

std::string CKeySet::GetRoleName() const { return KeySetRoleName(GetRole()); }

// Returns a reference without taking the lock, so it is valid only while the set lives and relies
// on the text staying unchanged after construction.
const std::wstring& CKeySet::GetText() const { return m_text; }

FILETIME CKeySet::GetCreationTime() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_creationTime;
}

std::string CKeySet::GetCreationTimeText() const { return util::filetime_to_string(GetCreationTime()); }

bool CKeySet::HasKeys() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return !m_keys.empty();
}

// The list is a copy, so later AddKey calls don't show in it, but a WipeKeys on this set empties
// the keys it points to.
key_list_t CKeySet::GetKeys() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_keys;
}

// Takes over the pointers, not the key bytes: the caller's list and this set then share the same
// key objects.
void CKeySet::SetKeys(const key_list_t& keys) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_keys = keys;
}

void CKeySet::AddKey(const key_ptr_t& key) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_keys.push_back(key);
}

// Skips null entries and returns the first match when several keys have the type. A wiped key has
// become enUnknownKey and is no longer found under its old type.
key_ptr_t CKeySet::FindKeyByType(std::int32_t type) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const key_ptr_t& key : m_keys)
    if (key && key->GetType() == type) return key;
  return nullptr;
}

// Wipes the key objects but leaves them in the list, so HasKeys still returns true afterwards.
// Each set made by Clone, and each list from GetKeys, shares these objects and loses its keys too.
void CKeySet::WipeKeys() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const key_ptr_t& key : m_keys)
    if (key) key->Wipe();
}

bool CKeySet::HasRepairRecords() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return !m_repairRecords.empty();
}

repair_rec_list_t CKeySet::GetRepairRecords() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_repairRecords;
}

void CKeySet::SetRepairRecords(const repair_rec_list_t& records) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_repairRecords = records;
}

void CKeySet::AddRepairRecord(const std::shared_ptr<CKeySetId>& masterKeySetId, const sec_array_ptr_t& blob) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_repairRecords.push_back(std::make_shared<CRestoreKeyRepairRec>(masterKeySetId, blob));
}

// Stores a new record made from the id and blob of the given one, which must not be null.
void CKeySet::AddRepairRecord(const repair_rec_ptr_t& record) {
  AddRepairRecord(record->GetMasterKeySetId(), record->GetBlob());
}

// Gathers under one lock the fields that IsSame needs, so they belong to the same moment. The
// copied pointers keep the keys alive after the lock is released.
CKeySet::snapshot_t CKeySet::Snapshot() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return snapshot_t{m_algorithm, m_role, m_text.size(), m_keys};
}

bool CKeySet::IsSame(const std::shared_ptr<CKeySet>& other) const {
  if (!other) return false;
  // Taken under the other set's mutex alone, so no thread ever waits for
  // one key-set mutex while holding another.
  const snapshot_t theirs = other->Snapshot();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_algorithm != theirs.algorithm || m_role != theirs.role) return false;
  if (m_text.size() != theirs.textLength) return false;
  if (m_keys.size() != theirs.keys.size()) return false;
  // Keys are paired by type, not by position, so {AES, RSA private} equals {RSA private, AES} if
  // the bytes agree. A null entry on this side makes the sets differ.
  for (const key_ptr_t& key : m_keys) {
    if (!key) return false;
    const auto match = std::find_if(theirs.keys.begin(), theirs.keys.end(),
                                    [&](const key_ptr_t& k) { return k && k->GetType() == key->GetType(); });
    if (match == theirs.keys.end() || !key->IsEqual(*match)) return false;
  }
  return true;
}

// Takes no lock itself: callers hold m_mutex, so that the lists they pass and the fields read here
// are consistent.
std::shared_ptr<CKeySet> CKeySet::CopyWith(key_list_t keys, repair_rec_list_t records) const {
  return std::make_shared<CKeySet>(m_id, m_algorithm, m_text, m_role, std::move(keys), std::move(records),
                                   m_creationTime);
}

// A shallow copy: the lists are separate, but both sets point to the same keys. Use
// CloneWithKeyCopies where one side may be wiped.
std::shared_ptr<CKeySet> CKeySet::Clone() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return CopyWith(m_keys, m_repairRecords);
}

std::shared_ptr<CKeySet> CKeySet::CloneWithoutSecrets() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  key_list_t keys;
  // CKey::IsSecret returns true for every type, public keys included, so at present the clone ends
  // up with no keys at all. The repair records are kept, since they are what lets the keys be
  // recovered.
  for (const key_ptr_t& key : m_keys)
    if (key && !key->IsSecret()) keys.push_back(key->Clone());
  return CopyWith(std::move(keys), m_repairRecords);
}

std::shared_ptr<CKeySet> CKeySet::CloneWithKeyCopies() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  key_list_t keys;
  keys.reserve(m_keys.size());
  for (const key_ptr_t& key : m_keys) keys.push_back(key ? key->Clone() : nullptr);
  // The repair records are left out of this copy; CloneMergingRepairRecords puts them back in its
  // own result.
  return CopyWith(std::move(keys), {});
}

std::shared_ptr<CKeySet> CKeySet::CloneMergingRepairRecords(const repair_rec_list_t& records) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Locks m_mutex a second time on this thread, which works only because the mutex is recursive.
  std::shared_ptr<CKeySet> copy = CloneWithKeyCopies();
  repair_rec_list_t merged = m_repairRecords;
  // Orders ids by SharedLess rather than by pointer address, so that separate objects holding the
  // same id count as one master.
  std::set<std::shared_ptr<CKeySetId>, decltype(&CKeySetId::SharedLess)> masters(&CKeySetId::SharedLess);
  for (const repair_rec_ptr_t& record : merged) masters.insert(record->GetMasterKeySetId());
  // A record is added only if its master is new, so the set's own records win over incoming ones.
  // Own masters {A, B} merged with incoming {B, C, C} give A, B, C, with the first C kept.
  for (const repair_rec_ptr_t& record : records)
    if (masters.insert(record->GetMasterKeySetId()).second) merged.push_back(record);
  copy->SetRepairRecords(merged);
  return copy;
}

std::string CKeySet::ToString() const {
  // Read once, on the first call in the process, so a later change of the flag has no effect here.
  // When it is set, the text stops after the id and role.
  static const bool masked = logging::channels::alg().get_log_flag();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::string text("ID: ");
  text.append(CKeySetId::GetOrNull(m_id).ToString()).append(" (").append(KeySetRoleName(m_role)).append(")");
  if (masked) return text;
  text.append(", keys: ").append(util::to_str(static_cast<std::uint64_t>(m_keys.size())));
  text.append(", repair records: ").append(util::to_str(static_cast<std::uint64_t>(m_repairRecords.size())));
  text.append(" (master keys:");
  for (const repair_rec_ptr_t& record : m_repairRecords)
    text.append(" ").append(CKeySetId::GetOrNull(record->GetMasterKeySetId()).ToString());
  text.append(")");
  return text;
}

void CKeySet::Serialize(io::binary_stream_tt& stream) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  stream.WriteValue(kVersion);
  stream.WriteValue(m_algorithm);
  stream.WriteString(util::wstr_to_utf8(m_text));
  stream.WriteValue(m_role);
  // Both counts come before the lists, so a reader can check them against the remaining bytes
  // before it parses a single entry.
  stream.WriteValue(util::checked_cast<std::uint32_t>(m_keys.size()));
  stream.WriteValue(util::checked_cast<std::uint32_t>(m_repairRecords.size()));
  // FILETIME is a 64-bit count split into two halves; the low half goes first.
  stream.WriteValue(static_cast<std::uint32_t>(m_creationTime.dwLowDateTime));
  stream.WriteValue(static_cast<std::uint32_t>(m_creationTime.dwHighDateTime));
  for (const key_ptr_t& key : m_keys) key->Serialize(stream);
  for (const repair_rec_ptr_t& record : m_repairRecords) record->Serialize(stream);
  CKeySetId::GetOrNull(m_id).Serialize(stream);
}

std::shared_ptr<CKeySet> CKeySet::Deserialize(io::binary_stream_tt& stream) {
  const auto version = stream.ReadValue<std::uint32_t>();
  // Checked before anything else is read, because the layout of what follows is known only for
  // this version.
  if (version != kVersion) throw exc::runtime_exc_t("Unknown keyset version: '%1'.", version);
  const auto algorithm = stream.ReadValue<std::uint32_t>();
  std::string utf8;
  stream.ReadString(utf8);
  std::wstring text = util::utf8_to_wstr(utf8);
  const auto role = stream.ReadValue<std::uint32_t>();
  const auto keyCount = stream.ReadValue<std::uint32_t>();
  const auto recordCount = stream.ReadValue<std::uint32_t>();
  FILETIME creationTime;
  creationTime.dwLowDateTime = stream.ReadValue<std::uint32_t>();
  creationTime.dwHighDateTime = stream.ReadValue<std::uint32_t>();
  // The lists and the id record that follow need at least this much.
  io::check_count(stream, keyCount, 8, "keys");
  // Each record needs at least its fixed fields, so a count too large for the rest of the stream
  // is caught before the loops start.
  io::check_count(stream, recordCount, CRestoreKeyRepairRec::kMinSerializedSize, "repair records");
  // Each count may fit alone while the two together don't, so the sum is checked as well. It is
  // done in 64 bits: 536870912 keys of 8 bytes make 4294967296, which would wrap to 0 in 32 bits.
  // The 8 is a key record's type and length with no material.
  io::check_remaining(stream, std::uint64_t{keyCount} * 8 +
                                  std::uint64_t{recordCount} * CRestoreKeyRepairRec::kMinSerializedSize +
                                  CKeySetId::GetSerializedSize());
  key_list_t keys;
  for (std::uint32_t i = 0; i < keyCount; ++i) keys.push_back(CKey::Deserialize(stream));
  repair_rec_list_t records;
  for (std::uint32_t i = 0; i < recordCount; ++i) records.push_back(CRestoreKeyRepairRec::Deserialize(stream));
  // The id comes last in the record, after both lists, so it can be read only once every entry has
  // been consumed.
  std::shared_ptr<CKeySetId> id = CKeySetId::Deserialize(stream);
  return std::make_shared<CKeySet>(std::move(id), algorithm, std::move(text), role, std::move(keys), std::move(records),
                                   creationTime);
}

}  // namespace crypto
