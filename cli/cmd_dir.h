// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/storage_seams.h"

// Lists the machines of a backup chain, one line each, below the header;
// "No matches found" when the filters select none, which is no failure.
// Without a password an encrypted chain fails before anything is read.
class CCmdDir : public ICommand {
 public:
  CCmdDir(std::string path, std::string vmName, std::string hostName, std::string password, SStorageServices services);
  void Execute(std::shared_ptr<io::IInOut> console) override;

 private:
  std::string m_path;
  std::string m_vmName;
  std::string m_hostName;
  std::string m_password;
  SStorageServices m_services;
};
