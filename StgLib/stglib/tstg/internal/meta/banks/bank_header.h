// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <utility>

// The metadata bank: one 4096-byte header page and 1024 pages of 4096 bytes,
// the unit in which metadata is read, written, checked, encrypted and cached.
namespace stglib::tstg {

inline constexpr std::uint64_t kMetaPageSize = 4096;
inline constexpr std::uint32_t kBankPageCount = 1024;
// Header page and pages of the plain form.
inline constexpr std::uint64_t kBankPagesAreaSize = kMetaPageSize * kBankPageCount;
inline constexpr std::uint64_t kBankPlainSize = kMetaPageSize + kBankPagesAreaSize;
// A header copied between buffers: up to the key-set id when either side is
// the plain form or a header is written back, with the crypt fields when a
// bank is encrypted or decrypted.
inline constexpr std::uint64_t kPlainHdrCopySize = 3076;
inline constexpr std::uint64_t kCryptHdrCopySize = 3128;

// Bank kinds: the pool allocates a page only in banks of the allocator's kind.
inline constexpr std::uint8_t kBankKindGeneral = 0;
inline constexpr std::uint8_t kBankKindDedup = 1;
inline constexpr std::uint8_t kBankKindCryptoStore = 2;  // never encrypted

#pragma pack(push, 1)

// The header page record at offset 0 of every form of a bank.
struct SBankHeader {
  std::uint16_t pageCount;  // 1024; above is refused
  std::uint8_t kind;
  std::uint8_t reserved;
  std::uint8_t freeFlags[kBankPageCount];  // 1: page free, 0: in use
  std::uint8_t reserved2[2048];
  // The crypt-capable forms only from here on.
  std::uint8_t keySetId[16];  // all zero: the page area is not encrypted
  std::uint32_t encryptedLength;
  std::uint8_t reserved3[32];
  std::uint8_t unused[968];
};

#pragma pack(pop)

static_assert(sizeof(SBankHeader) == kMetaPageSize);

void InitPlainHdr(SBankHeader& header);
void InitCryptHdr(SBankHeader& header);
void ResetKindAndCryptFields(SBankHeader& header);
void ResetKind(SBankHeader& header);
void SetFlagByte(std::uint8_t& flag);
bool IsPageCountValid(const SBankHeader& header);
// "Declared number of bank pages (%1) is exceed limit (%2)".
void CheckPageCount(const SBankHeader& header);
// "Page index (%1) exceeds the bank pages count (%2)" outside 0..1023; the
// bound is the constant, not the header's count.
void CheckPageIndex(std::int64_t pageIndex);
// Kind other than the crypto store's and a non-null key-set id.
bool IsHdrEncrypted(const SBankHeader& header);

// Absolute page index: bank index in the high 32 bits, page in the low 32.
inline std::uint64_t MakeAbsPageIndex(std::uint32_t bank, std::uint32_t page) {
  return (static_cast<std::uint64_t>(bank) << 32) | page;
}
inline std::pair<std::uint32_t, std::uint32_t> SplitAbsPageIndex(std::uint64_t index) {
  return {static_cast<std::uint32_t>(index >> 32), static_cast<std::uint32_t>(index)};
}

// Bytes of a bank in the plain form: memory budgets become bank counts with it.
inline constexpr std::uint64_t GetBankSizeBytes() { return kBankPlainSize; }

}  // namespace stglib::tstg
