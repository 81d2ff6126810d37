// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cmd_dir.h"

#include <vector>

#include "cli/backup_path.h"
#include "cli/chain_password.h"
#include "cli/dir_doc.h"
#include "cli/vm_summary.h"
#include "core/util/format.h"
#include "logging/channels.h"

CCmdDir::CCmdDir(std::string path, std::string vmName, std::string hostName, std::string password,
                 SStorageServices services)
    : m_path(std::move(path)),
      m_vmName(std::move(vmName)),
      m_hostName(std::move(hostName)),
      m_password(std::move(password)),
      m_services(std::move(services)) {}

void CCmdDir::Execute(std::shared_ptr<io::IInOut> console) {
  logging::channels::general().info(util::str_format("Enumerating VMs in the backup file %1", m_path));
  const std::vector<std::string> chain = FindBackupChainOnThisHost(m_path);
  CheckBackupPathOnThisHost(chain.front());
  // The chain's key sets are given back when the listing ends.
  IChainKeySets::keys_t keys;
  if (m_password.empty())
    CheckChainNeedsNoPassword(chain, *m_services.keySets);
  else
    // A listing reads the requested file's summary: the older files' key sets (a key derivation
    // for each password salt) are unlocked only if the summary's restore reaches them.
    keys = m_services.keySets->LoadChainKeySetsOnDemand(chain, m_password);
  const doc::CDirDoc document(chain, console, m_services, keys);
  doc::CDirDoc::PrintHeader(*console);
  const doc::CDirDoc::vms_t selected = document.SelectVms(m_vmName, m_hostName);
  for (const auto& vm : selected) vm->GetSummary()->PrintLine();
  if (selected.empty()) console->WriteLine("No matches found");
}
