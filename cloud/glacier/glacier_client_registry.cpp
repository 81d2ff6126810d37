// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_client_registry.h"

#include "cloud/glacier/glacier_client.h"
#include "cloud/request_signing.h"
#include "core/exc/exceptions.h"

namespace amazon_rest::glacier {

// Keeps two mutex-guarded maps, one from client ids to signers and one from upload ids to archive
// ids. Registering a client builds a signer from its credentials, and CreateClient later makes a
// new REST client around that signer, reading endpoint and region back from it. An archive id is
// left under its upload id and handed out once.
void CGlacierClientRegistry::RegisterClient(const util::guid_t& clientId, const std::string& endpoint,
                                            const std::string& region, const std::string& accessKeyId,
                                            const std::string& secretAccessKey) {
  // The signer is built before the lock is taken, so a failure here leaves an earlier registration
  // as it was and other callers do not wait.
  std::shared_ptr<IAmazonRestApiAuth> auth = CreateGlacierAuth(accessKeyId, secretAccessKey, endpoint, region);
  std::lock_guard lock(m_lock);
  m_clients[clientId] = std::move(auth);
}

std::shared_ptr<CAmazonGlacierRestApiClient> CGlacierClientRegistry::CreateClient(const util::guid_t& clientId) {
  std::lock_guard lock(m_lock);
  const auto found = m_clients.find(clientId);
  if (found == m_clients.end())
    throw exc::runtime_exc_t("Unable to find Amazon Glacier Rest API client by id: %1", util::guid_to_astr(clientId));
  std::shared_ptr<IAmazonRestApiAuth> auth = found->second;
  return std::make_shared<CAmazonGlacierRestApiClient>(auth->GetApiUri(), auth->GetRegion(), auth);
}

void CGlacierClientRegistry::RegisterArchiveIdByUploadId(const util::guid_t& uploadId, const std::string& archiveId) {
  std::lock_guard lock(m_lock);
  m_archiveIds[uploadId] = archiveId;
}

std::string CGlacierClientRegistry::TakeArchiveIdByUploadId(const util::guid_t& uploadId) {
  std::lock_guard lock(m_lock);
  const auto found = m_archiveIds.find(uploadId);
  if (found == m_archiveIds.end())
    throw exc::runtime_exc_t("Unable to find Amazon Glacier Rest API archive id by upload id: %1",
                             util::guid_to_astr(uploadId));
  // The text is moved out before the erase, which destroys the map entry it lives in.
  std::string archiveId = std::move(found->second);
  m_archiveIds.erase(found);
  return archiveId;
}

CGlacierClientRegistry& GetGlacierClientRegistry() {
  // Built on the first call; the language makes that initialization safe when several threads
  // arrive together.
  static CGlacierClientRegistry registry;
  return registry;
}

}  // namespace amazon_rest::glacier
