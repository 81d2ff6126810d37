// SPDX-License-Identifier: GPL-3.0-or-later
// Backup file names and command-line words. The input is a list of words
// (separated by a line end or a NUL byte):
//   - as the program's arguments, split into option words and values and
//     turned into the command they ask for, as the program chooses it (the
//     log set-up, which writes files, left out); a command-line error must
//     be the parser's own exception with its text on the console;
//   - each as a backup file name taken apart (which never fails), kept as
//     given, and made a valid file name of the same length;
//   - each plain file name as a file of one byte (no storage yet) in a folder
//     of its own, where the chain of every backup file among them is searched:
//     a chain ends with a full backup, holds only files of the folder, each
//     once, and begins with the file named, unless that is a rollback of the
//     full backup's chain key and time that is no storage yet: such a
//     rollback is left out of every chain, its own too, and so is an
//     increment that is no storage yet from the chains of later files. A full
//     backup's chain is itself, or a rollback of its own time over it
//     that is a storage.
// Any other failure must be one of the program's exceptions.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/driver.h"
#include "core/exc/exceptions.h"
#include "core/io/in_out.h"
#include "core/util/str_helpers.h"
#include "fuzz/support/storage_files_fuzz.h"
#include "restore/backup_chain.h"
#include "restore/storage_name.h"

namespace {

using fuzzsupport::check;

constexpr std::size_t kMaxWords = 32;
constexpr std::size_t kMaxFileName = 200;

std::vector<std::string> words_of(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\0') {
      words.emplace_back();
    } else {
      words.back().push_back(c);
    }
  }
  if (words.size() > kMaxWords) words.resize(kMaxWords);
  return words;
}

void choose_command(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"extract"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  std::istringstream in;
  std::ostringstream out;
  const auto console = std::make_shared<io::CStdInOut>(&in, &out);
  try {
    CCommandLine commandLine(static_cast<int>(argv.size()), argv.data(), CommandValueKeys(), console);
    commandLine.GetKeyValue("logpath");
    commandLine.HasFlag("log");
    const std::unique_ptr<ICommand> command = ChooseCommand(commandLine, "extract", SStorageServices());
    check(command != nullptr);
    commandLine.CheckAllConsumed();
  } catch (const CCommandLineExc&) {
    check(!out.str().empty());
  }
}

bool is_backup_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = util::str_to_lower(name.substr(dot + 1));
  return extension == restore::kFullBackupExt || extension == restore::kIncrementalBackupExt ||
         extension == restore::kReverseIncrementalBackupExt;
}

void take_name_apart(const std::string& name) {
  const restore::SStorageNameParts parts = restore::ParseStorageName(name);
  check(parts.name == name);
  restore::GetChainKey(parts);
  restore::IsUncPath(name);
  const std::string valid = restore::MakeValidFileName(name);
  check(valid.size() == name.size());
  check(valid.find_first_of("\\/:*?\"<>|") == std::string::npos);
  try {
    restore::GetBackupFileKind(name);
  } catch (const exc::exc_base_t&) {
  }
}

bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name.size() <= kMaxFileName && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

void search_chains(const std::vector<std::string>& words) {
  namespace stdfs = std::filesystem;
  const std::string& folder = fuzzsupport::scratch_folder("names_and_words_fuzz");
  for (const auto& entry : stdfs::directory_iterator(folder)) stdfs::remove_all(entry.path());
  std::set<std::string> files;
  for (const std::string& word : words) {
    if (!is_plain_file_name(word) || files.count(word) != 0) continue;
    std::ofstream(folder + "/" + word).put('\0');
    files.insert(word);
  }
  for (const std::string& name : files) {
    if (!is_backup_extension(name)) continue;
    const std::string path = folder + "/" + name;
    std::vector<std::string> chain;
    try {
      chain = restore::FindBackupChain(path);
    } catch (const exc::exc_base_t&) {
      continue;
    }
    check(!chain.empty());
    std::set<std::string> seen;
    for (const std::string& member : chain) {
      check(member.rfind(folder + "/", 0) == 0 && files.count(member.substr(folder.size() + 1)) != 0);
      check(seen.insert(member).second);
    }
    const std::string& full = chain.back();
    check(util::str_to_lower(full.substr(full.rfind('.') + 1)) == restore::kFullBackupExt);
    const auto leftOut = [&](const std::string& member) {
      return restore::IsRunsOwnRollback(member, full) && restore::IsUnwrittenStorage(member);
    };
    if (util::str_to_lower(name.substr(name.rfind('.') + 1)) == restore::kFullBackupExt) {
      // A full backup's chain is itself, or a rollback of its run that did not end over it.
      check(full == path);
      check(chain.size() == 1 || (chain.size() == 2 && restore::IsRunsOwnRollback(chain[0], full) &&
                                  !restore::IsUnwrittenStorage(chain[0])));
      continue;
    }
    if (leftOut(path))
      check(seen.count(path) == 0);
    else
      check(chain.front() == path);
    const bool forward = restore::GetBackupFileKind(name) == restore::kIncrementalKind;
    for (std::size_t i = chain.front() == path ? 1 : 0; i + 1 < chain.size(); ++i) {
      check(!leftOut(chain[i]));
      check(!forward || !restore::IsUnwrittenStorage(chain[i]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::set_up_program();
  const std::vector<std::string> words = words_of(data, size);
  choose_command(words);
  for (const std::string& word : words) take_name_apart(word);
  search_chains(words);
  return 0;
}
