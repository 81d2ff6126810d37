// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "cli/command.h"

// The command-line help, naming the program as it was invoked.
class CCmdUsage : public ICommand {
 public:
  explicit CCmdUsage(std::string programName);
  void Execute(std::shared_ptr<io::IInOut> console) override;

 private:
  std::string m_programName;
};
