// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"

#include <algorithm>
#include <cstring>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_mem_mapper.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "crypto/crypter/block_crypter.h"
#include "io/block/content_buf.h"
#include "logging/channels.h"

namespace stglib::tstg {

namespace {

// Moves a serialised bank between its stored forms: the plain one, and the wide and compact
// crypt-capable layouts, whose page area is plain or encrypted. The version's layout fixes the
// sizes, and the key set id in the header is set on encryption and reset to null on decryption.
// For reading, the shared buffer is decrypted in place and handed to a page accessor. Conversion
// works on new buffers instead: it decrypts, changes the layout and encrypts for the wanted key
// set. Writing stores the buffer whole or, for a bank that is not encrypted, by changed pages.
constexpr std::uint64_t kWideFormSize = 5246976;
constexpr std::uint64_t kCompactFormSize = 4202496;
// A form is the header page plus this limit: 4096 + 5242880 = 5246976 for the wide layout, 4096 +
// 4198400 = 4202496 for the compact one.
constexpr std::uint64_t kWideCryptLimit = 5242880;
constexpr std::uint64_t kCompactCryptLimit = 4198400;
// What remains of the limit behind the plain page area: 5242880 - 4194304 = 1048576 and 4198400 -
// 4194304 = 4096. An encrypted image may reach into it, so decryption has to clear it.
constexpr std::uint64_t kWideTail = 1048576;
constexpr std::uint64_t kCompactTail = 4096;
// The key set id starts at 3076 and takes 16 bytes, so a buffer of 3092 bytes is just long enough
// to hold one.
constexpr std::uint64_t kEncryptedLengthOffset = 3092;

// Only the known plain versions convert into each other by copying.
bool IsPlainPairVersion(shared::stg_version_t version) {
  // A version without a row answers false here.
  const shared::SStgVersionTraits* row = shared::FindStgVersionTraits(version);
  return row != nullptr && row->family == shared::EStgFamily::Current && row->bankLayout == shared::EBankLayout::Plain;
}

bool IsSameLayout(shared::stg_version_t source, shared::stg_version_t target) {
  // Meaningful only between crypt-capable versions: a plain and a wide version are both not
  // compact and would match.
  return IsCompactLayoutVersion(source) == IsCompactLayoutVersion(target);
}

// Nothing is checked here; the buffer must already be known to hold a whole header.
const SBankHeader& HeaderOf(const CBankRawBuf& raw) { return *reinterpret_cast<const SBankHeader*>(raw.GetData()); }
SBankHeader& HeaderOf(CBankRawBuf& raw) { return *reinterpret_cast<SBankHeader*>(raw.GetData()); }

crypto::CKeySetId KeySetIdOf(const SBankHeader& header) {
  crypto::CKeySetId::raw_t bytes;
  std::memcpy(bytes.data(), header.keySetId, bytes.size());
  return crypto::CKeySetId(bytes);
}

void SetKeySetId(SBankHeader& header, const crypto::CKeySetId& id) {
  std::memcpy(header.keySetId, id.GetData().data(), sizeof(header.keySetId));
}

// The header's key set, or the null id when the buffer is too short to hold one.
crypto::CKeySetId KeySetIdForTrace(const CBankRawBuf& raw) {
  // ToPlainPages calls this before it has checked the buffer's size, so the length is tested here.
  if (raw.GetSize() < kEncryptedLengthOffset) return crypto::CKeySetId();
  return KeySetIdOf(HeaderOf(raw));
}

}  // namespace

bool IsCryptCapableVersion(shared::stg_version_t version) {
  return shared::GetStgVersionTraits(version).bankLayout != shared::EBankLayout::Plain;
}

bool IsCompactLayoutVersion(shared::stg_version_t version) {
  return shared::GetStgVersionTraits(version).bankLayout == shared::EBankLayout::Compact;
}

std::uint64_t GetSerializedSize(shared::stg_version_t version) {
  // Version 5 gives 4198400, version 9 gives 5246976 and version 12 gives 4202496.
  return IsCryptCapableVersion(version) ? GetCryptFormSize(version) : kBankPlainSize;
}

std::uint64_t GetCryptFormSize(shared::stg_version_t version) {
  // Meaningful only for a crypt-capable version; a plain one is not compact and would get the wide
  // size. The same holds for the limit and the tail size below.
  return IsCompactLayoutVersion(version) ? kCompactFormSize : kWideFormSize;
}

std::uint64_t GetCryptLimit(shared::stg_version_t version) {
  return IsCompactLayoutVersion(version) ? kCompactCryptLimit : kWideCryptLimit;
}

std::uint64_t GetTailSize(shared::stg_version_t version) {
  return IsCompactLayoutVersion(version) ? kCompactTail : kWideTail;
}

// --- Buffer -----------------------------------------------------------------

CBankSerializationBuf::CBankSerializationBuf(shared::stg_version_t version, bank_raw_buf_ptr_t raw)
    : m_version(version), m_raw(std::move(raw)) {}

std::shared_ptr<CBankSerializationBuf> CBankSerializationBuf::Make(shared::stg_version_t version,
                                                                   bank_raw_buf_ptr_t raw) {
  return std::make_shared<CBankSerializationBuf>(version, std::move(raw));
}

bank_raw_buf_ptr_t CBankSerializationBuf::CreateRawBuf(shared::stg_version_t version) {
  auto raw = std::make_shared<CBankRawBuf>(GetSerializedSize(version));
  // The heap block arrives with arbitrary content, and the CRC covers the whole form, so the
  // unused bytes and the tail must be zero too.
  raw->Zero();
  if (IsCryptCapableVersion(version))
    InitCryptHdr(HeaderOf(*raw));
  else
    InitPlainHdr(HeaderOf(*raw));
  return raw;
}

std::shared_ptr<CBankSerializationBuf> CBankSerializationBuf::CreateEmpty(shared::stg_version_t version) {
  return Make(version, CreateRawBuf(version));
}

void CBankSerializationBuf::CheckSerializedSize(std::uint64_t size, shared::stg_version_t version) {
  const std::uint64_t required = GetSerializedSize(version);
  // The match is exact: a buffer that is too long is refused like one that is too short.
  if (size != required)
    throw exc::runtime_exc_t("Invalid size (%1) of the bank's serialization buffer. Required size of the buffer: [%2].",
                             size, required);
}

const SBankHeader& CBankSerializationBuf::Header() const {
  // The constructor takes the buffer unchecked, so the size is verified on each access to the
  // header.
  CheckSerializedSize(m_raw->GetSize(), m_version);
  return HeaderOf(*m_raw);
}

// The value belongs to the buffer's present content: decrypting in place changes it, so a stored
// CRC has to be compared before that.
std::uint32_t CBankSerializationBuf::GetCrc() const { return CalcCrc(*m_raw, m_version); }

std::uint32_t CBankSerializationBuf::CalcCrc(const CBankRawBuf& raw, shared::stg_version_t version) {
  return CalcBankCrc(version, raw.GetData(), raw.GetSize());
}

// The version is tested first, so for a plain form the header is not looked at and the buffer's
// size is not checked.
bool CBankSerializationBuf::IsEncrypted() const { return IsCryptCapableVersion(m_version) && IsHdrEncrypted(Header()); }

crypto::CKeySetId CBankSerializationBuf::GetKeySetId() const {
  return IsEncrypted() ? KeySetIdOf(Header()) : crypto::CKeySetId();
}

void CBankSerializationBuf::SetHdrPage(const SBankHeader& header) {
  // Called for its size check alone.
  Header();
  std::memcpy(m_raw->GetData(), &header, kPlainHdrCopySize);
}

std::shared_ptr<CBankHdrPage> CBankSerializationBuf::MakeHdrPage() const {
  Header();
  return MakeHdrPage(*m_raw, m_version);
}

std::shared_ptr<CBankHdrPage> CBankSerializationBuf::MakeHdrPage(const CBankRawBuf& raw,
                                                                 shared::stg_version_t version) {
  // The header page is all that is read, so any buffer of at least 4096 bytes will do. A shorter
  // one matches no form, and the check then throws.
  if (raw.GetSize() < kMetaPageSize) CheckSerializedSize(raw.GetSize(), version);
  return std::make_shared<CBankHdrPage>(version, raw.GetData());
}

bool CBankSerializationBuf::IsCompatible(const SBankFormat& format) const { return IsCompatibleFamily(format, false); }

// Two plain versions match at once. Otherwise the versions must be equal or, when allowed, share a
// crypt-capable layout, and then the key set decides. With allowOtherVersion, 7 against 9 goes on
// to the key set test, while 9 against 11 is refused.
bool CBankSerializationBuf::IsCompatibleFamily(const SBankFormat& format, bool allowOtherVersion) const {
  const shared::stg_version_t source = m_version;
  const shared::stg_version_t target = format.version;
  if (IsPlainPairVersion(source) && IsPlainPairVersion(target)) return true;
  const bool sameFamily = allowOtherVersion && IsCryptCapableVersion(source) && IsCryptCapableVersion(target) &&
                          IsSameLayout(source, target);
  if (source != target && !sameFamily) return false;
  // Equal versions can still get here without being crypt-capable, when their row is not in the
  // current family; they are refused.
  if (!IsCryptCapableVersion(source)) return false;
  const SBankHeader& header = Header();
  // ConvertToV7V9 leaves a bank of this kind unencrypted whatever key set is wanted, so the key
  // set does not count.
  if (header.kind == kBankKindCryptoStore) return true;
  return KeySetIdOf(header).Equals(format.keySetId);
}

// The result may be the very buffer passed in, so a caller that needs its own copy must clone it.
// With inPlace every holder of the buffer sees the plain pages; without it the source stays as it
// was.
bank_raw_buf_ptr_t CBankSerializationBuf::GetDecryptedBuf(shared::stg_version_t version, const bank_raw_buf_ptr_t& raw,
                                                          bool inPlace) {
  if (!IsCryptCapableVersion(version)) return raw;
  CheckSerializedSize(raw->GetSize(), version);
  const SBankHeader& header = HeaderOf(*raw);
  if (!IsHdrEncrypted(header)) return raw;
  // Copied out before any work: in-place decryption resets the id in the header, and the log line
  // and error message need the old one.
  const crypto::CKeySetId keySetId = KeySetIdOf(header);
  try {
    const std::uint32_t encrypted = header.encryptedLength;
    const std::uint64_t limit = GetCryptLimit(version);
    // The length comes from the stored header. Since the form is the header page plus the limit,
    // an image within the limit also lies within the buffer.
    if (encrypted > limit)
      throw exc::runtime_exc_t("Size of the encrypted metadata exceeds the limit ('%1', limit '%2').", encrypted,
                               limit);
    logging::channels::stg().info(
        util::str_format(" CBankSerializationBuf::GetDecryptedBuf, encryption keyset: '%1'.", keySetId.ToString()));
    const auto crypter = alglib::crypter::CreateCrypter();
    const auto inputKeySet = crypto::CKeySetId::MakeShared(keySetId);
    // The plain text must be exactly the page area, 4194304 bytes; the copy further down takes
    // that many without another check.
    const auto checkPlainSize = [](std::uint64_t size) {
      if (size != kBankPagesAreaSize)
        throw exc::runtime_exc_t("Length of decrypted metadata pages is invalid: '%1' bytes, expected '%2'.", size,
                                 kBankPagesAreaSize);
    };
    bank_raw_buf_ptr_t target;
    if (inPlace) {
      // Where the image lies: no copy of a bank's size, which counts where storages are opened side
      // by side.
      const auto plainSize = crypter->DecryptBytesInPlace(inputKeySet, raw->GetData() + kMetaPageSize, encrypted);
      // An empty result means nothing was decrypted in place. Control then falls to the copying
      // way below, which reads the image from the buffer again and so relies on it being
      // unchanged.
      if (plainSize) {
        checkPlainSize(*plainSize);
        // An image of 4194320 bytes reaches 16 bytes into the tail, which must be zero in the
        // plain form.
        std::memset(raw->GetData() + kBankPlainSize, 0, GetTailSize(version));
        // Done last, so that the header calls the bank plain only once its page area and tail are.
        SetKeySetId(HeaderOf(*raw), crypto::CKeySetId());
        return raw;
      }
    }
    // Decrypts from a separate copy of the image, so raw keeps its encrypted bytes until the
    // result has passed the size check.
    io::block::content_ref_t image = io::block::AllocContentBuf(encrypted);
    std::memcpy(image->GetData(), raw->GetData() + kMetaPageSize, encrypted);
    const io::block::content_ref_t plain = crypter->Crypt(inputKeySet, *image);
    if (!plain) throw exc::runtime_exc_t("nullptr");
    checkPlainSize(plain->GetSize());
    if (inPlace) {
      target = raw;
      std::memset(target->GetData() + kBankPlainSize, 0, GetTailSize(version));
    } else {
      target = std::make_shared<CBankRawBuf>(GetCryptFormSize(version));
      // Zeroing supplies the new buffer's tail, which the in-place branch has to clear by itself.
      target->Zero();
      std::memcpy(target->GetData(), raw->GetData(), kCryptHdrCopySize);
    }
    std::memcpy(target->GetData() + kMetaPageSize, plain->GetData(), kBankPagesAreaSize);
    // The encrypted length keeps its old value.
    SetKeySetId(HeaderOf(*target), crypto::CKeySetId());
    return target;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt bank serialization buffer, keyset id: '%1'.", keySetId.ToString(), e);
  }
}

// Gives 0 unless the header describes an image of the whole page area plus one cipher block,
// 4194304 + 16 = 4194320 bytes. Otherwise it returns the header page plus the pages up to the last
// one in use.
std::uint64_t CBankSerializationBuf::UsedEncryptedLength(shared::stg_version_t version, std::uint64_t bankSize,
                                                         const SBankHeader& header) {
  if (!IsCryptCapableVersion(version) || bankSize != GetCryptFormSize(version)) return 0;
  if (!IsHdrEncrypted(header) || !IsPageCountValid(header)) return 0;
  // The whole page area's image and the padding block that follows it, nothing else.
  constexpr std::uint64_t kCipherBlock = 16;
  if (header.encryptedLength != kBankPagesAreaSize + kCipherBlock ||
      std::uint64_t{header.encryptedLength} > GetCryptLimit(version))
    return 0;
  std::uint64_t used = 0;
  // Runs to the end without stopping at a free page, because free pages may lie between used ones.
  // With pages 0 and 5 in use, used becomes 6 and the result 4096 * 7 = 28672; with every page
  // free it is 4096, not 0.
  for (std::uint32_t i = 0; i < kBankPageCount; ++i)
    if (header.freeFlags[i] == 0) used = i + 1;
  return kMetaPageSize * (1 + used);
}

// Decrypts only the prefix that UsedEncryptedLength reports, then clears the rest and marks the
// bank plain. With pages 0 and 5 in use, 24576 bytes are decrypted and the remaining 4169728 bytes
// of the page area are zeroed.
bool CBankSerializationBuf::DecryptUsedPagesInPlace(shared::stg_version_t version, CBankRawBuf& raw,
                                                     bool restZeroed) {
  SBankHeader& header = HeaderOf(raw);
  const std::uint64_t length = UsedEncryptedLength(version, raw.GetSize(), header);
  if (length == 0) return false;
  const std::uint64_t prefix = length - kMetaPageSize;
  const crypto::CKeySetId keySetId = KeySetIdOf(header);
  try {
    const auto crypter = alglib::crypter::CreateCrypter();
    // On false the key set id is still in the header, so the caller can go on to GetDecryptedBuf.
    if (!crypter->DecryptPrefixInPlace(crypto::CKeySetId::MakeShared(keySetId), raw.GetData() + kMetaPageSize,
                                       prefix))
      return false;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt bank serialization buffer, keyset id: '%1'.", keySetId.ToString(), e);
  }
  if (!restZeroed) {
    // What lies past the prefix is still cipher text and would otherwise be read as page content;
    // the image's last block sits in the tail.
    std::memset(raw.GetData() + kMetaPageSize + prefix, 0, kBankPagesAreaSize - prefix);
    std::memset(raw.GetData() + kBankPlainSize, 0, GetTailSize(version));
  }
  // Resets the id only after decryption and clearing, since from here on the bank counts as plain.
  SetKeySetId(header, crypto::CKeySetId());
  return true;
}

// The accessor works on m_raw itself, so later changes through it show in this buffer. Once
// decrypted, the bank carries the null id, and a second call has nothing left to decrypt.
std::shared_ptr<IBankDataAccessor> CBankSerializationBuf::ToPlainPages() {
  const crypto::CKeySetId keySetId = KeySetIdForTrace(*m_raw);
  try {
    if (!IsCryptCapableVersion(m_version)) return CBankMemMapper::Create(m_version, m_raw);
    const std::uint64_t expected = GetCryptFormSize(m_version);
    if (m_raw->GetSize() != expected)
      throw exc::runtime_exc_t("Invalid length of the serialization buffer: '%1', expected '%2'.", m_raw->GetSize(),
                               expected);
    // With inPlace set, every path returns m_raw itself, so the result can be dropped.
    GetDecryptedBuf(m_version, m_raw, true);
    return CBankMemMapper::Create(m_version, m_raw);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Unable to convert metadata bank to plain list of pages, format version: '%1', keyset id: '%2'.",
        util::to_str(m_version), keySetId.ToString(), e);
  }
}

// --- Conversions ------------------------------------------------------------

bank_raw_buf_ptr_t CBankSerializationBuf::CryptV7(shared::stg_version_t targetVersion,
                                                  const crypto::CKeySetId& keySetId, const CBankRawBuf& plain) {
  try {
    // Only the header page and the page area are read, so a longer buffer is accepted. Fewer than
    // 4198400 bytes fit no form, and the check then throws.
    if (plain.GetSize() < kBankPlainSize) CheckSerializedSize(plain.GetSize(), targetVersion);
    bank_raw_buf_ptr_t target = CreateRawBuf(targetVersion);
    std::memcpy(target->GetData(), plain.GetData(), kCryptHdrCopySize);
    io::block::content_ref_t pages = io::block::AllocContentBuf(kBankPagesAreaSize);
    std::memcpy(pages->GetData(), plain.GetData() + kMetaPageSize, kBankPagesAreaSize);
    // The place of the key set sets the direction: given to CreateCrypter it encrypts, while
    // GetDecryptedBuf hands it to Crypt in order to decrypt.
    const io::block::content_ref_t image =
        alglib::crypter::CreateCrypter(crypto::CKeySetId::MakeShared(keySetId))->Crypt(nullptr, *pages);
    if (!image) throw exc::runtime_exc_t("nullptr");
    const std::uint64_t length = image->GetSize();
    // The room behind the header page: the version's limit for every crypt-capable form, less for
    // a form that was never meant to hold an image.
    const std::uint64_t limit = std::min(GetCryptLimit(targetVersion), target->GetSize() - kMetaPageSize);
    // An image of 4194320 bytes fits both crypt-capable layouts; a target of plain size has only
    // 4194304 bytes behind its header page and is refused.
    if (length > limit)
      throw exc::runtime_exc_t("Size of the crypted pages '%1' exceeds the limit '%2'.", length, limit);
    std::memcpy(target->GetData() + kMetaPageSize, image->GetData(), length);
    SBankHeader& header = HeaderOf(*target);
    // The limit is far below 2^32, so the cast loses nothing. GetDecryptedBuf later relies on this
    // length and the id to undo the encryption.
    header.encryptedLength = static_cast<std::uint32_t>(length);
    SetKeySetId(header, keySetId);
    return target;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to crypt V7 buffer, keyset id '%1'.", keySetId.ToString(), e);
  }
}

// Expects a page area that is already decrypted. A plain source is copied part by part into a new
// form, a source of the same layout is returned as it is, and a change between wide and compact
// copies the part both have in common.
bank_raw_buf_ptr_t CBankSerializationBuf::ConvertLayout(shared::stg_version_t sourceVersion,
                                                        shared::stg_version_t targetVersion,
                                                        const bank_raw_buf_ptr_t& plain) {
  try {
    if (!IsCryptCapableVersion(sourceVersion)) {
      CheckSerializedSize(plain->GetSize(), sourceVersion);
      bank_raw_buf_ptr_t target = CreateRawBuf(targetVersion);
      // Stops at byte 3076, so the key set id and the encrypted length stay as CreateRawBuf set
      // them.
      std::memcpy(target->GetData(), plain->GetData(), kPlainHdrCopySize);
      std::memcpy(target->GetData() + kMetaPageSize, plain->GetData() + kMetaPageSize, kBankPagesAreaSize);
      return target;
    }
    // This is the same buffer, not a copy; ConvertToV7V9 clones it where needed.
    if (IsSameLayout(sourceVersion, targetVersion)) return plain;
    bank_raw_buf_ptr_t target = CreateRawBuf(targetVersion);
    // The two layouts differ only in the tail, so the shorter size, 4202496 bytes, takes in the
    // header page and the whole page area. Going to wide, the rest stays zero from CreateRawBuf;
    // going to compact, only tail bytes are cut off.
    std::memcpy(target->GetData(), plain->GetData(), std::min(target->GetSize(), plain->GetSize()));
    return target;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to convert bank serialization buffer. Source format: '%1', target format: '%2'.",
                            util::to_str(sourceVersion), util::to_str(targetVersion), e);
  }
}

// Decrypts into a separate buffer, so this bank stays encrypted. Only the first 3076 header bytes
// and the page area move to the new version 5 bank; key set id, encrypted length and tail stay
// behind.
std::shared_ptr<CBankSerializationBuf> CBankSerializationBuf::ConvertToV5() const {
  try {
    CheckSerializedSize(m_raw->GetSize(), m_version);
    const bank_raw_buf_ptr_t plain = GetDecryptedBuf(m_version, m_raw, false);
    bank_raw_buf_ptr_t target = CreateRawBuf(kPlainBankVersion);
    std::memcpy(target->GetData(), plain->GetData(), kPlainHdrCopySize);
    std::memcpy(target->GetData() + kMetaPageSize, plain->GetData() + kMetaPageSize, kBankPagesAreaSize);
    return Make(kPlainBankVersion, target);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to convert bank serialization buffer to v5 format.", e);
  }
}

// The order is fixed: decrypt, change the layout, then encrypt. ConvertLayout copies pages by
// their plain positions, and CryptV7 needs the plain page area as its input.
std::shared_ptr<CBankSerializationBuf> CBankSerializationBuf::ConvertToV7V9(const SBankFormat& format) const {
  try {
    CheckSerializedSize(m_raw->GetSize(), m_version);
    const bank_raw_buf_ptr_t plain = GetDecryptedBuf(m_version, m_raw, false);
    const bank_raw_buf_ptr_t converted = ConvertLayout(m_version, format.version, plain);
    // Encrypts only for a real key set, and leaves a crypto store bank plain even when one is
    // given.
    if (HeaderOf(*converted).kind != kBankKindCryptoStore && !format.keySetId.IsNull())
      return Make(format.version, CryptV7(format.version, format.keySetId, *converted));
    // For an unencrypted bank going from 7 to 9 both steps above hand m_raw through, so without
    // the clone the result would share its buffer with this bank.
    return Make(format.version, converted->Clone());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to convert bank serialization buffer to v7 or v9 format.", e);
  }
}

// Copies the bytes under the new version when they already suit the target, and takes the longer
// way otherwise. From 9 to 10 with the same key set an encrypted image is copied untouched; from 9
// to 11 the layout changes, so ConvertToV7V9 does the work.
std::shared_ptr<CBankSerializationBuf> CBankSerializationBuf::Convert(const SBankFormat& format) const {
  const shared::stg_version_t source = m_version;
  const shared::stg_version_t target = format.version;
  if (IsPlainPairVersion(source) && IsPlainPairVersion(target)) {
    CheckSerializedSize(m_raw->GetSize(), source);
    return Make(target, m_raw->Clone());
  }
  if (IsCryptCapableVersion(source) && IsCryptCapableVersion(target) && IsSameLayout(source, target)) {
    const SBankHeader& header = Header();
    if (header.kind == kBankKindCryptoStore || KeySetIdOf(header).Equals(format.keySetId))
      return Make(target, m_raw->Clone());
  }
  return IsCryptCapableVersion(target) ? ConvertToV7V9(format) : ConvertToV5();
}

// --- Writes -----------------------------------------------------------------

void CBankSerializationBuf::WriteWhole(shared::IStgFile& file, std::uint64_t position, std::uint64_t areaSize) const {
  // A smaller area would let the write run into what follows it, and a larger one would keep old
  // bytes at its end.
  if (areaSize != m_raw->GetSize())
    throw exc::runtime_exc_t("The size of the allocated storage area (%1) differs from the bank's size(%2).", areaSize,
                             m_raw->GetSize());
  file.Write(position, m_raw->GetData(), m_raw->GetSize());
}

void CBankSerializationBuf::WriteIncremental(shared::IStgFile& file, std::uint64_t position, std::uint64_t areaSize,
                                             bool hdrChanged, const std::set<std::int32_t>& changedPages) const {
  // An encrypted page area is a single image, so a changed page has no place of its own to be
  // rewritten.
  if (IsEncrypted())
    throw exc::runtime_exc_t(
        "Incremental update of the metadata bank is impossible. Version of the storage format is '%1', specified "
        "bank's offset is '%2'.",
        util::to_str(m_version), position);
  // Creating the mapper also checks the buffer's size and page count, before anything is written.
  const auto mapper = CBankMemMapper::Create(m_version, m_raw);
  // Every index is checked before the first write: a bad one leaves the area untouched.
  for (const std::int32_t page : changedPages) CheckPageIndex(page);
  if (hdrChanged) file.Write(position, mapper->GetHdrPage(), kMetaPageSize);
  for (const std::int32_t page : changedPages) {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    mapper->GetPageLocation(page, offset, size);
    // The area mirrors the buffer byte for byte, so one offset serves both: page 3 goes to
    // position + 16384.
    file.Write(position + offset, mapper->GetPage(page).get(), size);
  }
}

}  // namespace stglib::tstg
