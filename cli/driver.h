// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "cli/storage_seams.h"
#include "core/io/in_out.h"

class CCommandLine;
class ICommand;

// Runs the program over the given streams and returns the exit status:
// 0 on success, 1 for a failed command, 2 for a command-line error.
int RunCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);
// The same with the storage services made by `makeServices`, called once the
// storage library context exists and before the command is chosen.
int RunCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
                   const std::function<SStorageServices()>& makeServices);

// The same over a console of the caller's (the Windows build's wide one).
int RunCommandLine(int argc, const char* const* argv, const std::shared_ptr<io::IInOut>& console, std::ostream& err,
                   const std::function<SStorageServices()>& makeServices);

// The option words that take the next argument as their value.
const std::set<std::string>& CommandValueKeys();

// The command the words ask for, its arguments taken in the order its
// constructor takes them; missing values are empty texts. A command whose
// services are not all there takes its arguments all the same and then
// stops when run. Made, only the restore command reads anything: the folder
// of its chain.
std::unique_ptr<ICommand> ChooseCommand(CCommandLine& commandLine, const std::string& programName,
                                        const SStorageServices& services);

// The storage library's and the restore engine's services, over the
// factories registered in the storage library context.
SStorageServices MakeStorageServices();

// Installs what the lower layers reach through interfaces (core services,
// runtime objects, the zero-block digest calculator). Once per process,
// before anything else runs.
void InstallRuntimeServices();
// The back-ends of storage paths this build has, part of the above.
void InstallBackEnds();
// Registers the host file-system storage factory in the storage library
// context, under the singleton manager the caller holds.
void RegisterHostStorageFactory();

// Runs the body and turns its failure into the program's texts and status:
// a command-line error (its text already on the console) adds the help hint
// on the console and gives 2; a command that refused (its reason already on
// the console) gives 1 and writes nothing more; a key set's wrong password
// gives "Password is incorrect" on `err`, other failures of the build's cipher say that
// encrypted data is damaged, any other failure gives its text on `err`;
// those give 1. Failures are logged on the front end's channel; the
// command-line hint is not.
int RunReportingFailures(const std::function<void()>& body, io::IInOut& console, const std::string& programName,
                         std::ostream& err);

// Sets up the log when the flag "log" is given: the value of "logpath" (or
// "./extract.log") is the log parameter; the set-up messages go to the
// general channel at info level. Consumes both options.
void InitLogFromCommandLine(CCommandLine& commandLine);
