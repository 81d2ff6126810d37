// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/stg_key_set_reader.h"

// Whether one backup file is encrypted and, if so, the password hints of its
// user key sets. Needs no password; opens nothing but the one file.
class CCmdGetCryptoStatus : public ICommand {
 public:
  CCmdGetCryptoStatus(std::string path, std::shared_ptr<IStgKeySetReader> reader);
  // Writes nothing when the file cannot be read.
  void Execute(std::shared_ptr<io::IInOut> console) override;

 private:
  std::string m_path;
  std::shared_ptr<IStgKeySetReader> m_reader;
};
