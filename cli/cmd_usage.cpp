// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cmd_usage.h"

// Builds the help as an array of lines, putting the stored program name into each usage form, and
// writes them to the console in array order.
CCmdUsage::CCmdUsage(std::string programName) : m_programName(std::move(programName)) {}

void CCmdUsage::Execute(std::shared_ptr<io::IInOut> console) {
  const std::string& n = m_programName;
  // The array takes its size from its entries, so a line can be added without touching the loop.
  // Joining with + works because n is a std::string; two bare literals could not be added.
  const std::string lines[] = {
      "Kolva command line utility for backup file extraction. Version 1.0.\n",
      "Usage:\n",
      "  " + n + " [-password backupkey] [pathtobackup]",
      "    - Interactive restore mode\n",
      "  " + n + " -help",
      "    - Prints this help\n",
      "  " + n + " -dir [-vm vmname] [-host hostname] [-password backupkey] pathtobackup",
      "    - Enumerates VMs in the backup file\n",
      "  " + n + " -restore [-vm vmname] [-host hostname] [-password backupkey] pathtobackup [outputdir]",
      "    - Restores all or selected VM from the backup file\n",
      "  " + n + " -getEncryptionStatus pathtobackup",
      "    - Retrieves the encryption status of the backup file\n",
      "Warning: use Interactive restore mode if you need to provide different passwords for your encrypted backups.",
      "",
  };
  for (const std::string& line : lines) console->WriteLine(line);
}
