// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The process-wide StoreOnce library context, a singleton of the singleton
// manager: the options read once, the credentials store, and the library
// handle, loaded on first need under the context's lock and kept for the
// life of the process. A failed load leaves no handle, so the next GetApi
// tries again.
namespace storeonce {

class CStoreOnceApi;
class CStoreOnceOptions;
class CStoreOnceCredsMngr;
struct CStoreOnceCredentials;

class CStoreOnceLibCtx {
 public:
  // The manager's failures pass through with "Failed to get singleton. Type: [%1]".
  static std::shared_ptr<CStoreOnceLibCtx> Instance();

  // Made by the singleton manager only.
  CStoreOnceLibCtx();
  ~CStoreOnceLibCtx();
  CStoreOnceLibCtx(const CStoreOnceLibCtx&) = delete;
  CStoreOnceLibCtx& operator=(const CStoreOnceLibCtx&) = delete;

  // Concurrent first callers wait for one load and share its handle.
  std::shared_ptr<CStoreOnceApi> GetApi();
  std::shared_ptr<const CStoreOnceCredentials> GetCredentials(const std::wstring& storage,
                                                               const std::wstring& store) const;
  const std::shared_ptr<CStoreOnceOptions>& GetOptions() const { return m_options; }
  const std::shared_ptr<CStoreOnceCredsMngr>& GetCredsMngr() const { return m_credentials; }
  // Copies of the options taken when the context was made.
  std::int32_t GetPayloadChecksumsDisabled() const { return m_payloadChecksumsDisabled; }
  std::int32_t GetPayloadCompressionDisabled() const { return m_payloadCompressionDisabled; }

 private:
  std::mutex m_lock;
  std::shared_ptr<CStoreOnceOptions> m_options;
  std::shared_ptr<CStoreOnceCredsMngr> m_credentials;
  std::shared_ptr<CStoreOnceApi> m_api;
  std::int32_t m_payloadChecksumsDisabled;
  std::int32_t m_payloadCompressionDisabled;
};

}  // namespace storeonce
