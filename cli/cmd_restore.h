// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/dir_doc.h"
#include "cli/storage_seams.h"

// Ends the restore of the current machine; never leaves the command.
class CRestoreSkipExc : public std::exception {};

// Restores every selected machine of a backup into "<name>(<object id>)/"
// below the output directory, file by file. A machine marked failed or
// whose folder is not empty is skipped with a message and the others are
// restored, after which the command fails (CCommandFailedExc), as it does
// when no machine matches; any other failure ends the command at once.
// What was restored stays. Without a password (and without the wizard's
// document) an encrypted chain fails before anything is read.
//
// Names from the backup never leave the output directory: the machine
// folder's name has its separators replaced, a file name is reduced to a
// plain name (separators and NUL become "_", "." and ".." become "_" and
// "__"), and neither a machine folder nor a target that is a symbolic link
// is ever written through.
class CCmdRestore : public ICommand {
 public:
  // Finds the chain of `path` at once; its errors leave here, after the refusal of an output
  // folder that is no folder of this host (both constructors). A full backup's file, its own
  // chain, is opened only when the command runs.
  CCmdRestore(const std::string& path, const std::string& outputDir, std::string vmName, std::string hostName,
              std::string password, SStorageServices services);
  // The wizard's: the chain and the document it has already built.
  CCmdRestore(std::vector<std::string> chain, const std::string& outputDir, std::string vmName, std::string hostName,
              std::string password, std::shared_ptr<doc::CDirDoc> document, SStorageServices services);

  void Execute(std::shared_ptr<io::IInOut> console) override;

  // Empty gives "./"; every double quote is removed.
  void SetOutputDir(const std::string& outputDir);
  const std::string& GetOutputDir() const { return m_outputDir; }

  void RestoreSelectedVms(const doc::CDirDoc& document, const std::shared_ptr<io::IInOut>& console);
  void RestoreVm(IChainRestoreContext& context, const doc::CDirVmInfo& vm, io::IInOut& console);
  void CheckTargetDir(const std::string& folder, const std::string& vmName, io::IInOut& console);
  // Throws "Insufficient disk space. ..." when the output directory, or its
  // nearest existing parent, has too little room for all selected machines.
  void CheckFreeSpace(const doc::CDirDoc::vms_t& vms);

 private:
  std::vector<std::string> m_chain;
  std::string m_outputDir;
  std::string m_vmName;
  std::string m_hostName;
  std::string m_password;
  std::shared_ptr<doc::CDirDoc> m_document;
  // The chain the command's own listing opened, taken by the restore.
  std::shared_ptr<IChainRestoreContext> m_listedChain;
  SStorageServices m_services;
  // The chain's key sets while the command runs.
  IChainKeySets::keys_t m_keys;
  // Built from a path the user named, which must be a backup file of this host.
  bool m_fromPath = false;
};

// The folder holds at least one entry; a folder that cannot be listed throws.
bool IsDirNotEmpty(const std::string& folder);
// Index data, component lists and database parameter files the restore
// leaves out, told by the name alone.
bool IsAuxiliaryVmFile(const std::string& fileName);
// "<name>(<object id>)/" below the output directory, with the nine
// characters not allowed in file names replaced in both parts.
std::string MakeVmFolder(const std::string& outputDir, const std::string& vmName, const std::string& objectId);
// The name a backed-up file is restored under: a plain name that stays
// inside its folder. Names that already are plain come back unchanged.
std::string MakeSafeFileName(const std::string& fileName);
