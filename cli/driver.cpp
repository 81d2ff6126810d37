#include "cli/driver.h"

#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cmd_usage.h"
#include "cli/command.h"
#include "cli/command_line.h"
#include "compression/digest_calc.h"
#include "crypto/runtime_objects.h"
#include "io/runtime_objects.h"
#include "logging/channels.h"
#include "logging/core_services.h"
#include "logging/log_setup.h"

namespace {

enum ExitStatus { kSuccess = 0, kFailed = 1, kCommandLineError = 2 };

// A command this build cannot run yet: it fails instead of pretending to work.
class CUnavailableCommand : public std::runtime_error {
 public:
  explicit CUnavailableCommand(const std::string& name)
      : std::runtime_error("The " + name + " is not available yet in this build.") {}
};

std::unique_ptr<ICommand> ChooseCommand(CCommandLine& commandLine, const std::string& programName) {
  if (commandLine.HasFlag("help")) return std::make_unique<CCmdUsage>(programName);
  // The other commands fail before taking their arguments, so that their
  // arguments are not reported as unexpected.
  if (commandLine.HasFlag("dir")) throw CUnavailableCommand("command dir");
  if (commandLine.HasFlag("restore")) throw CUnavailableCommand("command restore");
  if (commandLine.HasFlag("getEncryptionStatus")) throw CUnavailableCommand("command getEncryptionStatus");
  throw CUnavailableCommand("interactive restore wizard");
}

// Each layer installs what the layers below it reach through interfaces.
void InstallRuntimeServices() {
  logging::InstallCoreServices();
  io::InstallRuntimeObjects();
  crypto::InstallRuntimeObjects();
  alglib::calc::InstallZeroBlockDigestCalc();
}

}  // namespace

void InitLogFromCommandLine(CCommandLine& commandLine) {
  std::string parameter = commandLine.GetKeyValue("logpath");
  if (parameter.empty()) parameter = std::string("./") + "extract" + ".log";
  if (!commandLine.HasFlag("log")) return;
  logging::messages_list_t messages;
  std::vector<std::string> paths;
  if (logging::setup_log(parameter, paths, messages)) logging::init_log_file(paths, false, false, messages);
  for (const std::string& message : messages) logging::channels::general().info(message);
}

int RunCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
  auto console = std::make_shared<io::CStdInOut>(&in, &out);
  const std::string programName = argc > 0 ? argv[0] : "extract";
  try {
    InstallRuntimeServices();
    CCommandLine commandLine(argc, argv, {"vm", "host", "logpath", "password"}, console);
    InitLogFromCommandLine(commandLine);
    logging::channels::general().info(std::string(79, '='));
    std::unique_ptr<ICommand> command = ChooseCommand(commandLine, programName);
    commandLine.CheckAllConsumed();
    command->Execute(console);
    return kSuccess;
  } catch (const CCommandLineExc&) {
    console->WriteLine("\nUse " + programName + " -help to get command line help.");
    return kCommandLineError;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return kFailed;
  }
}
