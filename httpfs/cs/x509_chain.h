// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// CryptoAPI's records, declared here so that users of these classes need
// not include <wincrypt.h>.
struct _CERT_CONTEXT;
struct _CERT_CHAIN_ELEMENT;
struct _CERT_SIMPLE_CHAIN;
struct _CERT_CHAIN_CONTEXT;

// A server's certificate chain as reference-counted objects that copy what
// they need out of CryptoAPI's records (duplicating the chain and
// certificate contexts), so they outlive the records they were made from.
// No locks: a chain and its objects belong to the thread that built them.
namespace cs {

// One trust error bit, the HRESULT whose system text describes it, and the
// value its status gets (the bit itself).
struct X509ChainErrorMapping {
  std::uint32_t bit;
  std::uint32_t hresult;
  std::uint32_t status;
};

// The 23 mappings in the order statuses are made; built during static
// initialisation, read-only afterwards.
const std::vector<X509ChainErrorMapping>& ChainErrorMappings();

class X509Certificate : public std::enable_shared_from_this<X509Certificate> {
 public:
  // Duplicates the context; the caller keeps and frees its own.
  static std::shared_ptr<X509Certificate> Create(const _CERT_CONTEXT* context);
  ~X509Certificate();
  X509Certificate(const X509Certificate&) = delete;
  X509Certificate& operator=(const X509Certificate&) = delete;

  // SHA-1 of the encoded certificate as 40 lower-case hexadecimal digits;
  // computed on the first call and kept (not guarded: one thread asks).
  std::string Thumbprint();

 private:
  explicit X509Certificate(const _CERT_CONTEXT* context) : m_context(context) {}

  const _CERT_CONTEXT* m_context;
  std::string m_thumbprint;
  bool m_thumbprintComputed = false;
};

class X509ChainStatus {
 public:
  X509ChainStatus(std::uint32_t status, std::string text) : m_status(status), m_text(std::move(text)) {}
  std::uint32_t Status() const { return m_status; }
  const std::string& Text() const { return m_text; }

 private:
  std::uint32_t m_status;
  std::string m_text;
};

using X509ChainStatusList = std::vector<std::shared_ptr<X509ChainStatus>>;

class X509ChainElement {
 public:
  static std::shared_ptr<X509ChainElement> Create(const _CERT_CHAIN_ELEMENT* element);

  const std::shared_ptr<X509Certificate>& Certificate() const { return m_certificate; }
  // Null when the element has no trust error bits (never an empty list).
  const std::shared_ptr<X509ChainStatusList>& StatusList() const { return m_statusList; }
  // The element's extended error information as UTF-8; empty without one.
  const std::string& Information() const { return m_information; }

 private:
  X509ChainElement() = default;

  std::shared_ptr<X509Certificate> m_certificate;
  std::shared_ptr<X509ChainStatusList> m_statusList;
  std::string m_information;
};

// The elements of one simple chain in its own order: the server's
// certificate first, then its issuers.
class X509ChainElementCollection {
 public:
  static std::shared_ptr<X509ChainElementCollection> Create(const _CERT_SIMPLE_CHAIN* chain);

  const std::vector<std::shared_ptr<X509ChainElement>>& Elements() const { return m_elements; }

 private:
  X509ChainElementCollection() = default;

  std::vector<std::shared_ptr<X509ChainElement>> m_elements;
};

class X509Chain {
 public:
  // Duplicates the context; the caller keeps and frees its own.
  static std::shared_ptr<X509Chain> Create(const _CERT_CHAIN_CONTEXT* context);
  ~X509Chain();
  X509Chain(const X509Chain&) = delete;
  X509Chain& operator=(const X509Chain&) = delete;

  std::uint32_t ErrorBits() const { return m_errorBits; }
  // The elements of the chain's first simple chain.
  const std::shared_ptr<X509ChainElementCollection>& ChainElements() const { return m_elements; }

 private:
  X509Chain() = default;

  std::uint32_t m_errorBits = 0;
  const _CERT_CHAIN_CONTEXT* m_context = nullptr;
  std::shared_ptr<X509ChainElementCollection> m_elements;
};

}  // namespace cs
