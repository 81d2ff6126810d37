// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/wizard.h"

#include "cli/backup_path.h"
#include "cli/cmd_restore.h"
#include "cli/vm_summary.h"
#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"

namespace ui {
namespace {

// Leads the user through a restore. Execute resolves the backup chain, unlocks its encrypted
// files, opens them as one document, collects the answers and hands everything to CCmdRestore. The
// answers travel in members: AskVm sets the machine and host names, which Confirm then prints and
// the restore command receives, so the questions must come before both. An empty machine or host
// name stands for all of them.
constexpr const char* kBackupPathQuestion = "Enter path to backup file (.ksf, .ksi or .ksr)";
constexpr const char* kVmQuestion = "Enter VM name (press ENTER to restore all VMs)";
constexpr const char* kHostQuestion = "Enter host name or press ENTER to use all hosts in backup";
constexpr const char* kOutputDirQuestion = "Enter output directory (press ENTER to use the current directory)";
constexpr const char* kAllWildcard = "*";

// The prefix and the text between double quotes. Appended piece by piece:
// "literal" + temporary trips GCC 12's stringop-overflow check.
std::string Quoted(const std::string& text, const char* prefix = "") {
  std::string quoted(prefix);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

}  // namespace

CWizard::CWizard(std::string backupPath, std::string password, std::string programName, SStorageServices services,
                 std::shared_ptr<IWizardTerminal> terminal)
    : m_backupPath(std::move(backupPath)),
      m_password(std::move(password)),
      m_programName(std::move(programName)),
      m_services(std::move(services)),
      m_terminal(std::move(terminal)) {}

void CWizard::Execute(std::shared_ptr<io::IInOut> console) {
  if (m_backupPath.empty()) m_backupPath = AskBackupPath(*console);
  const std::vector<std::string> chain = FindBackupChainOnThisHost(m_backupPath);
  CheckBackupPathOnThisHost(chain.front());
  if (chain.size() >= 2) {
    console->WriteLine("Using backup files:");
    for (const std::string& path : chain) console->WriteLine(path);
  }
  // The chain's key sets are given back when the wizard ends.
  std::vector<IChainKeySets::keys_t> keys;
  // Unlocking comes before the document is opened over the same files. A file without key sets
  // asks nothing. A password given at construction is tried on each encrypted file; without one,
  // each such file gets its own question.
  for (const std::string& path : chain) {
    const crypto::CKeySetCollection keySets = m_services.keySets->RetrieveStorageKeySets(path);
    if (keySets.IsEmpty()) continue;
    const std::string password = !m_password.empty() ? m_password : AskPassword(path, *console);
    keys.push_back(m_services.keySets->UnlockKeySets(keySets, password));
  }
  m_document = std::make_shared<doc::CDirDoc>(chain, console, m_services);

  doc::CDirDoc::PrintHeader(*console);
  for (const auto& vm : m_document->SelectVms("", "")) vm->GetSummary()->PrintLine();
  // No answer can pick a machine from an empty backup: asking again would
  // never end.
  if (m_document->GetMachines().empty()) throw exc::runtime_exc_t(kNoMachines);
  // A failed round starts again with the machine question. Ended input leaves the loop through the
  // exception that Ask throws.
  while (!AskVm(*console)) {
  }
  m_outputDir = AskOutputDir(*console);
  if (!Confirm(*console)) return;
  console->WriteLine("");
  // Passwords typed above are not stored in m_password, so the command gets that member as it was
  // constructed. The unlocked sets in keys are still held while the restore runs.
  CCmdRestore restore(chain, m_outputDir, m_vmName, m_hostName, m_password, m_document, m_services);
  restore.Execute(console);
}

std::string CWizard::Ask(const std::string& question, const std::string& wildcard, io::IInOut& console) {
  console.WriteLine("\n" + question + ":");
  console.Write(">");
  std::string answer = console.ReadLine();
  // An empty line is a valid answer as long as input goes on. Text read just before the end of
  // input is kept as well; the error needs both conditions.
  if (answer.empty() && console.IsEof()) throw exc::runtime_exc_t(kInputEnded);
  if (answer == wildcard) answer.clear();
  return answer;
}

std::string CWizard::AskBackupPath(io::IInOut& console) { return Ask(kBackupPathQuestion, "", console); }

std::string CWizard::AskHostName(io::IInOut& console) { return Ask(kHostQuestion, kAllWildcard, console); }

std::string CWizard::AskOutputDir(io::IInOut& console) { return Ask(kOutputDirQuestion, "", console); }

bool CWizard::AskVm(io::IInOut& console) {
  // Clears the host of an earlier failed round, which would otherwise survive into a round where
  // the name is unique and no host is asked for.
  m_hostName.clear();
  m_vmName = Ask(kVmQuestion, kAllWildcard, console);
  // One match settles the choice and none asks again. Several lead to the host question: a name
  // found on hosts A and B gives 2, and the answer "A" narrows it, while ENTER keeps both.
  const std::size_t found = m_document->SelectVms(m_vmName, "").size();
  if (found == 1) return true;
  if (found == 0) {
    console.WriteLine("Virtual machine " + Quoted(m_vmName) + " not found\n");
    return false;
  }
  m_hostName = AskHostName(console);
  if (m_document->SelectVms(m_vmName, m_hostName).empty()) {
    console.WriteLine("Virtual machine " + Quoted(m_vmName) + " on host " + Quoted(m_hostName) + " not found");
    return false;
  }
  return true;
}

std::string CWizard::AskPassword(const std::string& filePath, io::IInOut& console) {
  console.WriteLine("Enter password for encrypted storage " + filePath + ":");
  console.Write(">");
  const std::string typed = m_terminal->ReadPassword();
  std::string password;
  try {
    password = util::wstr_to_utf8(util::utf8_to_wstr(typed));
  } catch (const std::exception&) {
    // The conversion's own text would show the password.
    throw exc::runtime_exc_t("The password is not valid UTF-8 text.");
  }
  console.WriteLine("");
  return password;
}

bool CWizard::Confirm(io::IInOut& console) {
  console.WriteLine("Proceed with restore? Press Y to continue.");
  if (!m_backupPath.empty()) {
    console.WriteLine("To restore these VMs you can use the following command line:");
    std::string line = "  " + m_programName + " -restore";
    // Empty answers add no argument. Machine web, no host, file /b/a.ksf and directory /out give:
    // prog -restore -vm "web" "/b/a.ksf" "/out".
    if (!m_vmName.empty()) line += Quoted(m_vmName, " -vm ");
    if (!m_hostName.empty()) line += Quoted(m_hostName, " -host ");
    line += Quoted(m_backupPath, " ");
    if (!m_outputDir.empty()) line += Quoted(m_outputDir, " ");
    console.WriteLine(line);
  }
  console.WriteLine("\nPress ENTER to abort.");
  // A single character decides. EOF matches neither letter, so ended input counts as a refusal
  // here and not as an error.
  const int answer = m_terminal->ReadChar();
  return answer == 'Y' || answer == 'y';
}

}  // namespace ui
