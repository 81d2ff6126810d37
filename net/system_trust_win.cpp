// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/system_trust.h"

#include "core/win/windows_api.h"
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace net::ssl {

namespace {

void add_roots(X509_STORE* trusted, DWORD location) {
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_READONLY_FLAG, L"ROOT");
  if (store == nullptr) return;
  for (PCCERT_CONTEXT entry = ::CertEnumCertificatesInStore(store, nullptr); entry != nullptr;
       entry = ::CertEnumCertificatesInStore(store, entry)) {
    const unsigned char* der = entry->pbCertEncoded;
    // A certificate OpenSSL cannot parse is left out; the others still count.
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded));
    if (certificate == nullptr) continue;
    X509_STORE_add_cert(trusted, certificate);
    X509_free(certificate);
  }
  ::CertCloseStore(store, 0);
}

}  // namespace

// The machine's roots and the user's: Windows shows the first through the
// second, wine does not.
void LoadSystemTrust(ssl_ctx_st* context) {
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  if (trusted == nullptr) return;
  add_roots(trusted, CERT_SYSTEM_STORE_LOCAL_MACHINE);
  add_roots(trusted, CERT_SYSTEM_STORE_CURRENT_USER);
  // Duplicates and unparsable entries leave errors nobody asked for.
  ERR_clear_error();
}

}  // namespace net::ssl
