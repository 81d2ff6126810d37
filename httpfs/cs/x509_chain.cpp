// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpfs/cs/x509_chain.h"

#include "core/win/windows_api.h"
#include <wincrypt.h>

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/win/system_error_text.h"

namespace cs {

namespace {

// Turns CryptoAPI's chain records into objects that own what they hold. X509Chain::Create takes a
// reference on the chain context, then builds an element for each entry of the first simple chain,
// and each element takes a reference on its own certificate. The error bits of an element become
// status objects through this table, with texts from the system. The factories report bad input or
// a failed duplication by throwing, and the destructors give the references back.
const std::vector<X509ChainErrorMapping> kMappings = [] {
  // Bits may share an HRESULT: 0x00000008 and 0x00040000 both use 0x80096004, so they get the same
  // text but remain separate statuses with different values.
  const std::pair<std::uint32_t, std::uint32_t> rows[] = {
      {0x00000008, 0x80096004},  // CERT_TRUST_IS_NOT_SIGNATURE_VALID: TRUST_E_CERT_SIGNATURE
      {0x00040000, 0x80096004},  // CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID
      {0x00000020, 0x800B0109},  // CERT_TRUST_IS_UNTRUSTED_ROOT: CERT_E_UNTRUSTEDROOT
      {0x00010000, 0x800B010A},  // CERT_TRUST_IS_PARTIAL_CHAIN: CERT_E_CHAINING
      {0x00000004, 0x80092010},  // CERT_TRUST_IS_REVOKED: CRYPT_E_REVOKED
      {0x00000010, 0x800B0110},  // CERT_TRUST_IS_NOT_VALID_FOR_USAGE: CERT_E_WRONG_USAGE
      {0x00080000, 0x800B0110},  // CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE
      {0x00000001, 0x800B0101},  // CERT_TRUST_IS_NOT_TIME_VALID: CERT_E_EXPIRED
      {0x00020000, 0x800B0101},  // CERT_TRUST_CTL_IS_NOT_TIME_VALID
      {0x00000800, 0x800B0114},  // CERT_TRUST_INVALID_NAME_CONSTRAINTS: CERT_E_INVALID_NAME
      {0x00001000, 0x800B0114},  // CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT
      {0x00002000, 0x800B0114},  // CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT
      {0x00004000, 0x800B0114},  // CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT
      {0x00008000, 0x800B0114},  // CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT
      {0x00000200, 0x800B0113},  // CERT_TRUST_INVALID_POLICY_CONSTRAINTS: CERT_E_INVALID_POLICY
      {0x02000000, 0x800B0113},  // CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY
      {0x00000400, 0x80096019},  // CERT_TRUST_INVALID_BASIC_CONSTRAINTS: TRUST_E_BASIC_CONSTRAINTS
      {0x00000002, 0x800B0102},  // CERT_TRUST_IS_NOT_TIME_NESTED: CERT_E_VALIDITYPERIODNESTING
      {0x00000040, 0x80092012},  // CERT_TRUST_REVOCATION_STATUS_UNKNOWN: CRYPT_E_NO_REVOCATION_CHECK
      {0x01000000, 0x80092013},  // CERT_TRUST_IS_OFFLINE_REVOCATION: CRYPT_E_REVOCATION_OFFLINE
      {0x04000000, 0x800B0111},  // CERT_TRUST_IS_EXPLICIT_DISTRUST: TRUST_E_EXPLICIT_DISTRUST
      {0x08000000, 0x800B0105},  // CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT: CERT_E_CRITICAL
      {0x00100000, 0x80094016},  // CERT_TRUST_HAS_WEAK_SIGNATURE: CERTSRV_E_WEAK_SIGNATURE_OR_KEY
  };
  std::vector<X509ChainErrorMapping> mappings;
  for (const auto& [bit, hresult] : rows) mappings.push_back({bit, hresult, bit});
  return mappings;
}();

// CryptHashCertificate is given room for any digest it might write.
constexpr DWORD kHashBufferSize = 64;

// Gives one status per set bit: first those in the table, in row order, then the rest from the
// lowest bit up. For 0xA1 the list is 0x20, 0x01 and last 0x80, which has no row and gets the
// fixed text.
std::shared_ptr<X509ChainStatusList> statuses_of(std::uint32_t bits) {
  if (bits == 0) return nullptr;
  auto list = std::make_shared<X509ChainStatusList>();
  for (const auto& mapping : kMappings) {
    if ((bits & mapping.bit) == 0) continue;
    list->push_back(std::make_shared<X509ChainStatus>(mapping.status,
                                                      util::TrimNewline(win::GetSystemErrorText(mapping.hresult))));
    // Clearing the handled bit leaves only unmapped bits for the loop below; otherwise each mapped
    // error would be listed twice.
    bits &= ~mapping.bit;
  }
  // Ends before the shift runs out of the 32 bits, because a nonzero remainder still has a set bit
  // ahead.
  for (std::uint32_t bit = 1; bits != 0; bit <<= 1) {
    if ((bits & bit) == 0) continue;
    list->push_back(std::make_shared<X509ChainStatus>(bit, "Unknown error."));
    bits &= ~bit;
  }
  return list;
}

}  // namespace

// Another file's static initialiser must not rely on this, since the table may not have been built
// by then.
const std::vector<X509ChainErrorMapping>& ChainErrorMappings() { return kMappings; }

std::shared_ptr<X509Certificate> X509Certificate::Create(const _CERT_CONTEXT* context) {
  PCCERT_CONTEXT duplicate = ::CertDuplicateCertificateContext(context);
  if (duplicate == nullptr)
    throw exc::runtime_exc_t("X509Certificate::Create(): Failed to duplicate certificate context.");
  // The constructor is private, so make_shared cannot reach it. The object now owns the duplicated
  // reference, and its destructor releases it.
  return std::shared_ptr<X509Certificate>(new X509Certificate(duplicate));
}

X509Certificate::~X509Certificate() {
  if (m_context != nullptr) ::CertFreeCertificateContext(m_context);
}

std::string X509Certificate::Thumbprint() {
  if (m_context == nullptr)
    throw exc::runtime_exc_t("X509Certificate::Thumbprint(): Certificate handle is invalid.");
  if (m_thumbprintComputed) return m_thumbprint;
  BYTE digest[kHashBufferSize] = {};
  DWORD size = sizeof(digest);
  // On entry size is the room in the buffer, on return the digest's length: 20 bytes for SHA-1.
  if (!::CryptHashCertificate(0, CALG_SHA1, 0, m_context->pbCertEncoded, m_context->cbCertEncoded, digest, &size)) {
    throw exc::win_sys_exc_t("X509Certificate::Thumbprint(): Failed to calculate certificate thumbprint.",
                             static_cast<std::int32_t>(::GetLastError()));
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (DWORD i = 0; i < size && i < kHashBufferSize; ++i) {
    // High half first: byte 0xA5 gives 'a' and then '5'.
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  m_thumbprint = text;
  // Set only after success, so a call that threw leaves nothing cached and the next one hashes
  // again.
  m_thumbprintComputed = true;
  return m_thumbprint;
}

std::shared_ptr<X509ChainElement> X509ChainElement::Create(const _CERT_CHAIN_ELEMENT* element) {
  if (element == nullptr) throw exc::runtime_exc_t("X509ChainElement::Create(): Incorrect parameter <value: {null}>");
  std::shared_ptr<X509ChainElement> result(new X509ChainElement());
  result->m_certificate = X509Certificate::Create(element->pCertContext);
  // The extended text is optional, and building a std::wstring from a null pointer would be
  // undefined behaviour.
  if (element->pwszExtendedErrorInfo != nullptr)
    result->m_information = util::wstr_to_utf8(std::wstring(element->pwszExtendedErrorInfo));
  result->m_statusList = statuses_of(element->TrustStatus.dwErrorStatus);
  return result;
}

std::shared_ptr<X509ChainElementCollection> X509ChainElementCollection::Create(const _CERT_SIMPLE_CHAIN* chain) {
  if (chain == nullptr)
    throw exc::runtime_exc_t("X509ChainElementCollection::Create(): Incorrect parameter <value: {null}>");
  std::shared_ptr<X509ChainElementCollection> result(new X509ChainElementCollection());
  result->m_elements.resize(chain->cElement);
  // An exception from one element abandons the whole collection, so callers never get a list with
  // null gaps. A chain of zero elements gives an empty collection.
  for (DWORD i = 0; i < chain->cElement; ++i) result->m_elements[i] = X509ChainElement::Create(chain->rgpElement[i]);
  return result;
}

std::shared_ptr<X509Chain> X509Chain::Create(const _CERT_CHAIN_CONTEXT* context) {
  if (context == nullptr) throw exc::runtime_exc_t("X509Chain::Create(): Incorrect parameter <value: {null}>");
  // Without this check, rgpChain[0] below would read past an empty array.
  if (context->cChain == 0)
    throw exc::runtime_exc_t("X509Chain::Create(): Incorrect parameter <value->cChain: {<=0}>");
  std::shared_ptr<X509Chain> result(new X509Chain());
  // Stored in the object before the elements are built, so if building them throws, the destructor
  // still releases the chain.
  result->m_context = ::CertDuplicateCertificateChain(context);
  if (result->m_context == nullptr) throw exc::runtime_exc_t("X509Chain::Create(): Failed to duplicate chain.");
  // These are the bits of the whole chain context; each element keeps a status list made from its
  // own bits.
  result->m_errorBits = context->TrustStatus.dwErrorStatus;
  result->m_elements = X509ChainElementCollection::Create(context->rgpChain[0]);
  return result;
}

X509Chain::~X509Chain() {
  // The pointer is null when duplication failed in Create and the unfinished object is being
  // destroyed.
  if (m_context != nullptr) ::CertFreeCertificateChain(m_context);
}

}  // namespace cs
