// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/io/filetime.h"

namespace crypto {
class CKeySetId;
}

namespace stglib::tstg {

inline constexpr std::uint32_t kKeySetExtensionMark = 0xA110CA2E;
inline constexpr std::uint64_t kKeySetHintLimit = 512;

#pragma pack(push, 1)

// One key set of the crypto store, 592 bytes, little-endian, packed.
struct SKeySetRec {
  std::uint8_t id[16];
  std::uint32_t algorithm;
  char hint[512];  // UTF-8, zero-padded; under 512 bytes when written
  std::uint32_t role;
  std::uint32_t extensionMark;  // kKeySetExtensionMark: the fields from here on are valid
  std::uint32_t inactive;       // 1: not the active key set of its role
  std::uint8_t zero[24];
  std::uint64_t keysPage;    // blob of the key set's keys
  std::uint64_t repairPage;  // blob of its repair records
  FILETIME time;

  // A hint of 512 UTF-8 bytes or more is refused before anything is written.
  // Both blob pages become -1: the caller stores the blobs afterwards.
  void Init(const crypto::CKeySetId& keySetId, std::uint32_t algorithmType, const std::wstring& hintText,
            std::uint32_t keySetRole, const FILETIME& timeStamp);

  // Without the extension mark, bytes 536-567 are zeroed first.
  void SetInactive(bool flag);
  // 0 when the extension mark is absent, whatever lies at 540.
  std::uint32_t IsInactive() const;
  bool HasExtension() const { return extensionMark == kKeySetExtensionMark; }

  std::shared_ptr<crypto::CKeySetId> GetId() const;
  std::wstring GetHint() const;
  std::uint32_t GetAlgorithm() const { return algorithm; }
  std::uint32_t GetRole() const { return role; }
  // Copied bytewise: a reference to the packed field may be misaligned.
  FILETIME GetTime() const {
    FILETIME value;
    std::memcpy(&value, &time, sizeof(value));
    return value;
  }
  std::uint64_t GetKeysPage() const { return keysPage; }
  void SetKeysPage(std::uint64_t page) { keysPage = page; }
  std::uint64_t GetRepairPage() const { return repairPage; }
  void SetRepairPage(std::uint64_t page) { repairPage = page; }
};

#pragma pack(pop)

static_assert(sizeof(SKeySetRec) == 592);

// The crypto store's header page as created: u64 root page of the key-set
// vector, u64 record count 0, then zero up to byte 272.
inline constexpr std::uint64_t kCryptoStoreHeaderSize = 272;
void InitCryptoStoreHeader(void* page, std::uint64_t vectorRootPage);

}  // namespace stglib::tstg
