// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_lib_ctx.h"

#include <cstring>

#include "core/util/format.h"
#include "core/util/singleton_manager.h"
#include "logging/channels.h"
#include "storeonce/storeonce_api.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_sdk.h"

namespace storeonce {

std::shared_ptr<CStoreOnceLibCtx> CStoreOnceLibCtx::Instance() {
  return util::CSingletonManager::GetSingleton<CStoreOnceLibCtx>();
}

CStoreOnceLibCtx::CStoreOnceLibCtx()
    : m_options(CStoreOnceOptions::Create()),
      m_credentials(std::make_shared<CStoreOnceCredsMngr>()),
      m_payloadChecksumsDisabled(m_options->payloadChecksumsDisabled),
      m_payloadCompressionDisabled(m_options->bodyPayloadCompressionDisabled) {}

CStoreOnceLibCtx::~CStoreOnceLibCtx() {
  try {
    logging::channels::storeonce().info("Destroying StoreOnceLibCtx");
  } catch (...) {
    // The context goes whatever the log does.
  }
  m_api.reset();
  m_credentials.reset();
  m_options.reset();
}

std::shared_ptr<CStoreOnceApi> CStoreOnceLibCtx::GetApi() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_api) {
    auto api = CStoreOnceApi::Create(m_options->libraryFolder);
    m_api = api;
    OSCLT_sClientPropertiesType properties;
    std::memset(&properties, 0, sizeof(properties));
    // Only the version for the log line: a failure leaves it empty.
    api->Get<osClt_GetClientProperties_t>(L"osClt_GetClientProperties")(&properties);
    const char* version = reinterpret_cast<const char*>(properties.bytes + sdk::kClientVersion);
    logging::channels::storeonce().info(util::str_format_numbered(
        "StoreOnce library load complete. Client version: [%1]",
        std::string(version, strnlen(version, sdk::kClientVersionField))));
  }
  return m_api;
}

std::shared_ptr<const CStoreOnceCredentials> CStoreOnceLibCtx::GetCredentials(const std::wstring& storage,
                                                                             const std::wstring& store) const {
  return m_credentials->GetCredentials(storage, store);
}

}  // namespace storeonce
