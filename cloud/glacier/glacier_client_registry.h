// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/util/guid.h"

namespace amazon_rest {
class IAmazonRestApiAuth;
}  // namespace amazon_rest

namespace amazon_rest::glacier {

class CAmazonGlacierRestApiClient;

// The process-wide place where the code embedding the library registers
// Glacier credentials under client ids, and where finished uploads leave
// the archive id the service gave them until it is taken. Clients are
// made anew for every caller; the registry keeps only their signers.
class CGlacierClientRegistry {
 public:
  // Replaces an earlier registration of the id; clients made before keep
  // their signer.
  void RegisterClient(const util::guid_t& clientId, const std::string& endpoint, const std::string& region,
                      const std::string& accessKeyId, const std::string& secretAccessKey);
  std::shared_ptr<CAmazonGlacierRestApiClient> CreateClient(const util::guid_t& clientId);

  // A later registration of the same upload id replaces the archive id.
  void RegisterArchiveIdByUploadId(const util::guid_t& uploadId, const std::string& archiveId);
  // Removes the entry: a second take fails.
  std::string TakeArchiveIdByUploadId(const util::guid_t& uploadId);

 private:
  std::recursive_mutex m_lock;
  std::map<util::guid_t, std::shared_ptr<IAmazonRestApiAuth>> m_clients;
  std::map<util::guid_t, std::string> m_archiveIds;
};

CGlacierClientRegistry& GetGlacierClientRegistry();

}  // namespace amazon_rest::glacier
