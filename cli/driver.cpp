// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/driver.h"

#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/runtime_objects.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "backup/apartment_maker.h"
#include "cli/cmd_dir.h"
#include "cli/cmd_get_crypto_status.h"
#include "cli/cmd_restore.h"
#include "cli/cmd_usage.h"
#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/storage_services.h"
#include "cli/system_description.h"
#include "cli/wizard.h"
#include "compression/digest_calc.h"
#include "core/util/singleton_manager.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/cipher_failure.h"
#include "crypto/runtime_objects.h"
#include "io/runtime_objects.h"
#include "io/throttling.h"
#include "logging/channels.h"
#include "logging/core_services.h"
#include "logging/log_setup.h"
#include "logging/options/options.h"
#include "restore/file_restore_stream.h"

namespace {

enum ExitStatus { kSuccess = 0, kFailed = 1, kCommandLineError = 2 };

// A command this build cannot run yet: it takes its arguments like the real
// one, so that the command line is checked in full, and then fails instead
// of pretending to work.
class CUnavailableCommand : public ICommand {
 public:
  explicit CUnavailableCommand(std::string name) : m_name(std::move(name)) {}
  void Execute(std::shared_ptr<io::IInOut>) override {
    throw std::runtime_error("The " + m_name + " is not available yet in this build.");
  }

 private:
  std::string m_name;
};

// Writes the text to standard error and, without its line end, to the log.
void ReportFailure(std::ostream& err, const std::string& text) {
  err << text << "\n";
  err.flush();
  logging::channels::vs().error(text);
}

}  // namespace

const std::set<std::string>& CommandValueKeys() {
  static const std::set<std::string> keys{"vm", "host", "logpath", "password"};
  return keys;
}

std::unique_ptr<ICommand> ChooseCommand(CCommandLine& commandLine, const std::string& programName,
                                        const SStorageServices& services) {
  if (commandLine.HasFlag("help")) return std::make_unique<CCmdUsage>(programName);
  if (commandLine.HasFlag("dir")) {
    std::string path = commandLine.GetArgument();
    std::string vmName = commandLine.GetKeyValue("vm");
    std::string hostName = commandLine.GetKeyValue("host");
    std::string password = commandLine.GetKeyValue("password");
    if (!services.CanReadChains()) return std::make_unique<CUnavailableCommand>("command dir");
    return std::make_unique<CCmdDir>(std::move(path), std::move(vmName), std::move(hostName), std::move(password),
                                     services);
  }
  if (commandLine.HasFlag("restore")) {
    const std::string path = commandLine.GetArgument();
    const std::string outputDir = commandLine.GetOptionalArgument();
    std::string vmName = commandLine.GetKeyValue("vm");
    std::string hostName = commandLine.GetKeyValue("host");
    std::string password = commandLine.GetKeyValue("password");
    if (!services.CanReadChains()) return std::make_unique<CUnavailableCommand>("command restore");
    return std::make_unique<CCmdRestore>(path, outputDir, std::move(vmName), std::move(hostName), std::move(password),
                                         services);
  }
  if (commandLine.HasFlag("getEncryptionStatus")) {
    std::string path = commandLine.GetArgument();
    if (!services.keySetReader) return std::make_unique<CUnavailableCommand>("command getEncryptionStatus");
    return std::make_unique<CCmdGetCryptoStatus>(std::move(path), services.keySetReader);
  }
  std::string path = commandLine.GetOptionalArgument();
  std::string password = commandLine.GetKeyValue("password");
  if (!services.CanReadChains()) return std::make_unique<CUnavailableCommand>("interactive restore wizard");
  return std::make_unique<ui::CWizard>(std::move(path), std::move(password), programName, services);
}

// Each layer installs what the layers below it reach through interfaces.
void InstallRuntimeServices() {
  logging::InstallCoreServices();
  io::InstallRuntimeObjects();
  crypto::InstallRuntimeObjects();
  alglib::calc::InstallZeroBlockDigestCalc();
  stglib::InstallRuntimeObjects();
  restore::InstallFibAreaReaderMaker();
  backup::InstallBackupApartmentMaker();
  InstallBackEnds();
}

void RegisterHostStorageFactory() {
  const auto repositoryThrottling = std::make_shared<io::CRepositoryThrottlingCtx>();
  const auto networkThrottling = std::make_shared<io::CNetworkTrottlingCtx>();
  stglib::CStgLibContext::Get()->AddFactory(
      stglib::CStgPath::kHostFsPlatform,
      std::make_shared<stglib::CHtStgFactory>(repositoryThrottling, networkThrottling));
}

void InitLogFromCommandLine(CCommandLine& commandLine) {
  std::string parameter = commandLine.GetKeyValue("logpath");
  if (parameter.empty()) parameter = std::string("./") + "extract" + ".log";
  if (!commandLine.HasFlag("log")) return;
  logging::messages_list_t messages;
  std::vector<std::string> paths;
  if (logging::setup_log(parameter, paths, messages)) logging::init_log_file(paths, false, false, messages);
  for (const std::string& message : messages) logging::channels::general().info(message);
}

int RunReportingFailures(const std::function<void()>& body, io::IInOut& console, const std::string& programName,
                         std::ostream& err) {
  try {
    body();
    return kSuccess;
  } catch (const CCommandLineExc&) {
    console.WriteLine("\nUse " + programName + " -help to get command line help.");
    return kCommandLineError;
  } catch (const CCommandLineValueExc& e) {
    ReportFailure(err, e.what());
    return kCommandLineError;
  } catch (const CCommandFailedExc& e) {
    logging::channels::vs().error(e.what());
    return kFailed;
  } catch (const alglib::crypter::CWrongPasswordExc& e) {
    err << "Password is incorrect\n";
    err.flush();
    logging::channels::vs().error(e.what());
    return kFailed;
  } catch (const crypto::cipher_failure_exc_t& e) {
    // Only a key set's password check tells a wrong password; any other
    // failure of the build's cipher comes from data that no longer decrypts.
    ReportFailure(err, std::string("Encrypted data is damaged and cannot be decrypted.\n") + e.what());
    return kFailed;
  } catch (const std::exception& e) {
    ReportFailure(err, e.what());
    return kFailed;
  }
}

SStorageServices MakeStorageServices() { return MakeLibraryStorageServices(); }

int RunCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
  return RunCommandLine(argc, argv, in, out, err, MakeStorageServices);
}

int RunCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
                   const std::function<SStorageServices()>& makeServices) {
  return RunCommandLine(argc, argv, std::make_shared<io::CStdInOut>(&in, &out), err, makeServices);
}

int RunCommandLine(int argc, const char* const* argv, const std::shared_ptr<io::IInOut>& console, std::ostream& err,
                   const std::function<SStorageServices()>& makeServices) {
  const std::string programName = argc > 0 ? argv[0] : "extract";
  return RunReportingFailures(
      [&] {
        InstallRuntimeServices();
        CCommandLine commandLine(argc, argv, CommandValueKeys(), console);
        InitLogFromCommandLine(commandLine);
        logging::channels::general().info(std::string(79, '='));
        LogSystemDescription();
        CAgentOptions::Instance().Load();
        // Made before the command, so that the command is released first and
        // every singleton it used is still there meanwhile.
        const util::CSingletonManagerHolder singletons;
        RegisterHostStorageFactory();
        std::unique_ptr<ICommand> command = ChooseCommand(commandLine, programName, makeServices());
        commandLine.CheckAllConsumed();
        command->Execute(console);
      },
      *console, programName, err);
}
