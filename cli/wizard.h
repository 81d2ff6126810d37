// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/dir_doc.h"
#include "cli/storage_seams.h"

namespace ui {

// The two reads of the dialogue that bypass the console: the password from
// the terminal without echo, and the confirmation character straight from
// the process's standard input.
class IWizardTerminal {
 public:
  virtual ~IWizardTerminal() = default;
  // Throws when no answer can be read at all.
  virtual std::string ReadPassword() = 0;
  // One character; EOF at the end of input.
  virtual int ReadChar() = 0;
};

// getpass with an empty prompt, and getchar; in the Windows build the
// masked console (the end of its input ends the dialogue with kInputEnded)
// and a wide character of the standard input.
class CStdWizardTerminal : public IWizardTerminal {
 public:
  std::string ReadPassword() override;
  int ReadChar() override;
};

// The command run without a command flag: asks for the backup file (unless
// given), the passwords of encrypted files (unless given), the machine, the
// host when the name is not unique and the output directory, prints the
// equivalent command line (never with the password) and restores after a
// "Y". A backup without machines, or input that ends before a question is
// answered, ends the dialogue with an error instead of asking again or
// going on as if ENTER had been pressed.
class CWizard : public ICommand {
 public:
  static constexpr const char* kNoMachines = "The backup holds no virtual machine to restore.";
  static constexpr const char* kInputEnded = "The input ended before the question was answered.";

  CWizard(std::string backupPath, std::string password, std::string programName, SStorageServices services,
          std::shared_ptr<IWizardTerminal> terminal = std::make_shared<CStdWizardTerminal>());

  void Execute(std::shared_ptr<io::IInOut> console) override;

  // "\n" + question + ":", then ">" and one line; an answer equal to the
  // wildcard gives the empty text. Nothing read at the end of input throws.
  std::string Ask(const std::string& question, const std::string& wildcard, io::IInOut& console);
  std::string AskBackupPath(io::IInOut& console);
  // Whether the answers select at least one machine.
  bool AskVm(io::IInOut& console);
  std::string AskHostName(io::IInOut& console);
  std::string AskOutputDir(io::IInOut& console);
  std::string AskPassword(const std::string& filePath, io::IInOut& console);
  bool Confirm(io::IInOut& console);

 private:
  std::string m_backupPath;
  std::string m_password;
  std::string m_programName;
  std::string m_outputDir;
  std::string m_vmName;
  std::string m_hostName;
  std::shared_ptr<doc::CDirDoc> m_document;
  SStorageServices m_services;
  std::shared_ptr<IWizardTerminal> m_terminal;
};

}  // namespace ui
