// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_raw_buf.h"
#include "core/crypto/keyset_id.h"

namespace stglib::shared {
class IStgFile;
}

// The serialised forms of a bank, chosen by the bank layout and CRC of the
// version's row:
//
//   versions          size     page area  zero tail  encrypted image limit  CRC
//   4, 5 (others)     4198400  4194304    none       not encryptable        CRC-32
//   7                 5246976  5242880    1048576    5242880                CRC-32
//   9, 10             5246976  5242880    1048576    5242880                CRC-32C
//   11, 12, 0x10008   4202496  4198400    4096       4198400                CRC-32C
//
// 7, 9 and 10 share the wide layout, 11, 12 and 0x10008 the compact one. In a
// crypt-capable form the header page is never encrypted; the 4194304-byte
// page area is either plain at offset 4096, followed by the zero tail, or one
// encrypted image of n bytes (n at 3092, key set at 3076) followed by zeros.
// The CRC covers every byte of the form as stored.
namespace stglib::tstg {

class IBankDataAccessor;

inline constexpr shared::stg_version_t kPlainBankVersion = shared::kStgVersion5;

// Looked up in the version's row (its bank layout).
bool IsCryptCapableVersion(shared::stg_version_t version);
bool IsCompactLayoutVersion(shared::stg_version_t version);
std::uint64_t GetSerializedSize(shared::stg_version_t version);
std::uint64_t GetCryptFormSize(shared::stg_version_t version);
std::uint64_t GetCryptLimit(shared::stg_version_t version);
std::uint64_t GetTailSize(shared::stg_version_t version);
constexpr std::uint64_t GetPagesAreaSize() { return kBankPagesAreaSize; }
constexpr std::uint64_t GetHdrPageSize() { return kMetaPageSize; }
constexpr std::uint64_t GetPlainSize() { return kBankPlainSize; }

// The form a bank is wanted in: a version and the key set to encrypt with
// (the null id: plain).
struct SBankFormat {
  SBankFormat() = default;
  SBankFormat(shared::stg_version_t formatVersion, const std::shared_ptr<crypto::CKeySetId>& keySet)
      : version(formatVersion), keySetId(crypto::CKeySetId::GetOrNull(keySet)) {}

  shared::stg_version_t version = 0;
  crypto::CKeySetId keySetId;
};

// A serialised bank. The raw buffer may be shared with other serialisation
// buffers and with a page accessor: in-place decryption changes it for all.
// Every operation that reads the header first checks that the buffer has the
// size of its form, so a bank cut short on disk is refused, never overrun.
class CBankSerializationBuf {
 public:
  CBankSerializationBuf(shared::stg_version_t version, bank_raw_buf_ptr_t raw);
  static std::shared_ptr<CBankSerializationBuf> Make(shared::stg_version_t version, bank_raw_buf_ptr_t raw);

  shared::stg_version_t GetVersion() const { return m_version; }
  const bank_raw_buf_ptr_t& GetRawBuf() const { return m_raw; }

  // Zeroed, with the header of a new bank: page count 1024, every page free.
  static bank_raw_buf_ptr_t CreateRawBuf(shared::stg_version_t version);
  static std::shared_ptr<CBankSerializationBuf> CreateEmpty(shared::stg_version_t version);
  // "Invalid size (%1) of the bank's serialization buffer. Required size of the buffer: [%2]."
  static void CheckSerializedSize(std::uint64_t size, shared::stg_version_t version);

  std::uint32_t GetCrc() const;
  static std::uint32_t CalcCrc(const CBankRawBuf& raw, shared::stg_version_t version);

  bool IsEncrypted() const;
  // The null id unless encrypted.
  crypto::CKeySetId GetKeySetId() const;
  // Copies the first 3076 bytes of the record over the buffer's header; the
  // key-set id and the encrypted length stay.
  void SetHdrPage(const SBankHeader& header);
  std::shared_ptr<CBankHdrPage> MakeHdrPage() const;
  static std::shared_ptr<CBankHdrPage> MakeHdrPage(const CBankRawBuf& raw, shared::stg_version_t version);

  // Storable as the format without conversion.
  bool IsCompatible(const SBankFormat& format) const;
  // As IsCompatible; with allowOtherVersion two crypt-capable versions of one layout also match.
  bool IsCompatibleFamily(const SBankFormat& format, bool allowOtherVersion) const;

  // The raw buffer with its page area in plain form: the buffer itself when
  // it is not encrypted, else decrypted in place or into a new buffer.
  static bank_raw_buf_ptr_t GetDecryptedBuf(shared::stg_version_t version, const bank_raw_buf_ptr_t& raw, bool inPlace);
  // For a bank that is only read: the page area in plain form where it lies, decrypted only up to
  // its last page in use and zero after it, which is what a bank holds past its last page in use
  // unless pages before it were freed. False, the buffer untouched, for a bank that is not
  // encrypted or not of the version's whole encrypted form (GetDecryptedBuf then decides); fails
  // as GetDecryptedBuf does when the key set is missing. With restZeroed the caller has made every
  // byte after the pages in use zero already.
  static bool DecryptUsedPagesInPlace(shared::stg_version_t version, CBankRawBuf& raw, bool restZeroed = false);
  // The bytes of a bank's stored form that DecryptUsedPagesInPlace decrypts and keeps (its header
  // page and pages in use), or 0 when it would return false for this header.
  static std::uint64_t UsedEncryptedLength(shared::stg_version_t version, std::uint64_t bankSize,
                                           const SBankHeader& header);
  // A page accessor over the bank, decrypting the buffer in place when needed.
  std::shared_ptr<IBankDataAccessor> ToPlainPages();

  // A new buffer in the wanted form and key set.
  std::shared_ptr<CBankSerializationBuf> Convert(const SBankFormat& format) const;
  std::shared_ptr<CBankSerializationBuf> ConvertToV5() const;
  std::shared_ptr<CBankSerializationBuf> ConvertToV7V9(const SBankFormat& format) const;
  static bank_raw_buf_ptr_t CryptV7(shared::stg_version_t targetVersion, const crypto::CKeySetId& keySetId,
                                    const CBankRawBuf& plain);
  static bank_raw_buf_ptr_t ConvertLayout(shared::stg_version_t sourceVersion, shared::stg_version_t targetVersion,
                                          const bank_raw_buf_ptr_t& plain);

  // The whole bank at position; the area must be exactly the bank's size.
  void WriteWhole(shared::IStgFile& file, std::uint64_t position, std::uint64_t areaSize) const;
  // The header page (when changed) and the changed pages, ascending; refused
  // for an encrypted bank. The area must hold this bank as it was when the
  // change set began.
  void WriteIncremental(shared::IStgFile& file, std::uint64_t position, std::uint64_t areaSize, bool hdrChanged,
                        const std::set<std::int32_t>& changedPages) const;

 private:
  const SBankHeader& Header() const;

  shared::stg_version_t m_version;
  bank_raw_buf_ptr_t m_raw;
};

using bank_serialization_buf_ptr_t = std::shared_ptr<CBankSerializationBuf>;

}  // namespace stglib::tstg
