// SPDX-License-Identifier: GPL-3.0-or-later
// The certificate chain objects: a real chain as WinINet reports it for a
// request to the kept datastore browser, and elements made by hand around
// its certificate to show how trust error bits become statuses.
#include "core/win/windows_api.h"
#include <wincrypt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/util/str_helpers.h"
#include "core/win/system_error_text.h"
#include "httpfs/cs/x509_chain.h"
#include "httpfs/http_request.h"
#include "tests/httpfs/datastore_peer.h"
#include "tests/httpfs/raw_request.h"
#include "tests/support/exception_text.h"

namespace {

namespace ds = testsupport::datastore;

// The peer's certificate as a CryptoAPI context of the test's own.
struct peer_certificate_t {
  peer_certificate_t() {
    const std::string pem = ds::read_file(ds::peer_file("cert.pem"));
    DWORD size = 0;
    if (::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      der.resize(size);
      ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
      context = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    }
  }
  ~peer_certificate_t() {
    if (context != nullptr) ::CertFreeCertificateContext(context);
  }
  std::vector<BYTE> der;
  PCCERT_CONTEXT context = nullptr;
};

std::string status_text(std::uint32_t hresult) { return util::TrimNewline(win::GetSystemErrorText(hresult)); }

TEST(WinCertChain, ARequestsChainHoldsThePeersCertificateWithOpensslsThumbprint) {
  ds::raw_request_t raw(ds::port("TLS"), ds::item_url(L"chain.bin"), true);
  fslib::httpfs::RelaxCertificateChecks(raw.request);
  fslib::httpfs::SendRequest(raw.request, "127.0.0.1", "expected");
  const auto chain = fslib::httpfs::QueryServerCertChain(raw.request);
  ASSERT_TRUE(chain);
  const auto& elements = chain->ChainElements()->Elements();
  ASSERT_EQ(elements.size(), 1u);
  const std::string thumbprint = elements[0]->Certificate()->Thumbprint();
  EXPECT_EQ(thumbprint.size(), 40u);
  EXPECT_EQ(thumbprint, ds::openssl_sha1());
  EXPECT_EQ(elements[0]->Certificate()->Thumbprint(), thumbprint);
}

TEST(WinCertChain, TrustErrorBitsBecomeStatusesInTheTablesOrderThenUnknownBitsFromTheLowest) {
  peer_certificate_t certificate;
  ASSERT_NE(certificate.context, nullptr);
  const std::string unknown = "Unknown error.";
  struct row_t {
    DWORD bits;
    std::vector<std::pair<std::uint32_t, std::string>> statuses;
  };
  const std::vector<row_t> rows = {
      {0x00000021, {{0x20, status_text(0x800B0109)}, {0x01, status_text(0x800B0101)}}},
      {0x00001800, {{0x800, status_text(0x800B0114)}, {0x1000, status_text(0x800B0114)}}},
      {0x00200000, {{0x200000, unknown}}},
      {0x80200008, {{0x08, status_text(0x80096004)}, {0x200000, unknown}, {0x80000000, unknown}}},
  };
  for (const auto& row : rows) {
    CERT_CHAIN_ELEMENT element{};
    element.cbSize = sizeof(element);
    element.pCertContext = certificate.context;
    element.TrustStatus.dwErrorStatus = row.bits;
    const auto made = cs::X509ChainElement::Create(&element);
    ASSERT_TRUE(made->StatusList()) << std::hex << row.bits;
    std::vector<std::pair<std::uint32_t, std::string>> statuses;
    for (const auto& status : *made->StatusList()) statuses.emplace_back(status->Status(), status->Text());
    EXPECT_EQ(statuses, row.statuses) << std::hex << row.bits;
  }
}

TEST(WinCertChain, AnElementWithoutErrorBitsHasNoStatusListAndKeepsItsInformation) {
  peer_certificate_t certificate;
  ASSERT_NE(certificate.context, nullptr);
  wchar_t information[] = L"r\u00e9vocation";
  CERT_CHAIN_ELEMENT element{};
  element.cbSize = sizeof(element);
  element.pCertContext = certificate.context;
  element.pwszExtendedErrorInfo = information;
  const auto made = cs::X509ChainElement::Create(&element);
  EXPECT_FALSE(made->StatusList());
  EXPECT_EQ(made->Information(), "r\xc3\xa9vocation");
  EXPECT_EQ(made->Certificate()->Thumbprint(), ds::openssl_sha1());
}

TEST(WinCertChain, NullAndEmptyParametersAreRefusedWithTheirTexts) {
  CERT_SIMPLE_CHAIN empty{};
  empty.cbSize = sizeof(empty);
  CERT_CHAIN_CONTEXT noChains{};
  noChains.cbSize = sizeof(noChains);
  EXPECT_EQ(testsupport::first_msg_of([] { cs::X509Chain::Create(nullptr); }),
            "X509Chain::Create(): Incorrect parameter <value: {null}>");
  EXPECT_EQ(testsupport::first_msg_of([&] { cs::X509Chain::Create(&noChains); }),
            "X509Chain::Create(): Incorrect parameter <value->cChain: {<=0}>");
  EXPECT_EQ(testsupport::first_msg_of([] { cs::X509ChainElementCollection::Create(nullptr); }),
            "X509ChainElementCollection::Create(): Incorrect parameter <value: {null}>");
  EXPECT_EQ(testsupport::first_msg_of([] { cs::X509ChainElement::Create(nullptr); }),
            "X509ChainElement::Create(): Incorrect parameter <value: {null}>");
  EXPECT_TRUE(cs::X509ChainElementCollection::Create(&empty)->Elements().empty());
}

}  // namespace
