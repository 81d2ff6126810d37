// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/driver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "StgLib/stglib/backup_apartment_holder.h"
#include "cli/command.h"
#include "cli/dir_doc.h"
#include "cloud/glacierfs/glacierfs_path.h"
#include "core/exc/exceptions.h"
#include "core/util/singleton_manager.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/openssl/openssl_module.h"
#include "crypto/runtime_key_store.h"
#include "disks/disk_path_dispatcher.h"
#include "fs/path_factory.h"
#include "io/throttling.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/cli/mem_backup.h"
#include "tests/logging/log_lines.h"
#include "tests/support/exception_text.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"
#include "vsphere/nfc/nfc_path.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunProgram(std::vector<const char*> args) {
  std::istringstream in;
  std::ostringstream out, err;
  int status = RunCommandLine(static_cast<int>(args.size()), args.data(), in, out, err);
  return {status, out.str(), err.str()};
}

TEST(Driver, HelpPrintsTheUsageWithTheProgramNameAsInvoked) {
  Outcome r = RunProgram({"./extract", "-HELP"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Kolva command line utility for backup file extraction. Version 1.0.\n\n"
            "Usage:\n\n"
            "  ./extract [-password backupkey] [pathtobackup]\n"
            "    - Interactive restore mode\n\n"
            "  ./extract -help\n"
            "    - Prints this help\n\n"
            "  ./extract -dir [-vm vmname] [-host hostname] [-password backupkey] pathtobackup\n"
            "    - Enumerates VMs in the backup file\n\n"
            "  ./extract -restore [-vm vmname] [-host hostname] [-password backupkey] pathtobackup [outputdir]\n"
            "    - Restores all or selected VM from the backup file\n\n"
            "  ./extract -getEncryptionStatus pathtobackup\n"
            "    - Retrieves the encryption status of the backup file\n\n"
            "Warning: use Interactive restore mode if you need to provide different passwords for your encrypted "
            "backups.\n\n");
}

TEST(Driver, HelpWithStrayInputIsACommandLineError) {
  Outcome r = RunProgram({"extract", "-help", "-vm", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Unexpected parameters in the command line.\n\nUse extract -help to get command line help.\n");
}

TEST(Driver, TheProgramHasEveryStorageService) {
  const SStorageServices services = MakeStorageServices();
  EXPECT_TRUE(services.CanReadChains());
  EXPECT_NE(services.keySetReader, nullptr);
}

// The start-up registers the S3 back-end: a path of an unknown client reaches
// the client registry instead of the factory's "not available" refusal.
TEST(Driver, StartUpMakesS3PathsReachTheClientRegistry) {
  InstallRuntimeServices();
  const std::string path =
      "AmazonS3RestApiFs://<path client_id=\"{00000000-0000-0000-0000-0000000000cc}\" bucket=\"b\" object=\"o\" />";
  const auto check = [&] {
    fslib::GetFsOperations(path, std::make_shared<io::CNetworkTrottlingCtx>())->IsFileExist(path);
  };
  EXPECT_EQ(testsupport::first_msg_of(check),
            "Unknown Amazon S3 Rest API client id: {00000000-0000-0000-0000-0000000000cc}");
  EXPECT_EQ(testsupport::what_of(check).find("not available in this build"), std::string::npos);
}

// The start-up fills the disk rows of the S3 and NFC disks: their paths reach
// the client registry and the vSphere connection pool.
TEST(Driver, StartUpMakesS3AndNfcDiskPathsReachTheirBackEnds) {
  InstallRuntimeServices();
  // As the program holds them while a command runs: the vSphere connection pool is one.
  const util::CSingletonManagerHolder singletons;
  const auto context = std::make_shared<io::CNetworkTrottlingCtx>();
  const std::string s3 =
      "AmazonS3Disk://<AmazonS3Disk ClientId=\"{00000000-0000-0000-0000-0000000000dd}\" Bucket=\"b\" Object=\"o\"/>";
  for (bool readOnly : {true, false}) {
    const auto open = [&] { disklib::CreateDiskByPath(s3, readOnly, context); };
    EXPECT_EQ(testsupport::first_msg_of(open),
              "Unknown Amazon S3 Rest API client id: {00000000-0000-0000-0000-0000000000dd}");
  }
  const std::string nfcPath = "nfc://conn:nowhere,stg:datastore-7@folder/disk.vmdk";
  const std::string what = testsupport::what_of([&] { disklib::CreateDiskByPath(nfcPath, true, context); });
  EXPECT_NE(what.find("Connection ID: [nowhere]"), std::string::npos) << what;
  EXPECT_NE(what.find("Failed to open NFC disk: [" + nfc::make_nfc_path(nfc::nfc_path_spec_t(nfcPath)) + "]."),
            std::string::npos)
      << what;
  for (const std::string& text : {what, testsupport::what_of([&] { disklib::CreateDiskByPath(s3, true, context); })})
    EXPECT_EQ(text.find("not available in this build"), std::string::npos) << text;
}

// The Linux program leaves the null, VDDK and multi-path back-ends out.
TEST(Driver, TheLinuxStartUpLeavesTheWindowsFileSystemsOut) {
  InstallRuntimeServices();
  for (const char* path : {"NullFs://job.ksf", "vddk://<vddkConnSpec/>", "multi://<multilinks/>"}) {
    const std::string what = testsupport::what_of([&] { fslib::GetFsOperations(path, nullptr); });
    EXPECT_NE(what.find("file system is not available in this build."), std::string::npos) << path << ": " << what;
  }
}

// The start-up installs the backup write path's apartment maker under the storage library.
TEST(Driver, StartUpLetsTheStorageLibraryMakeBackupApartments) {
  InstallRuntimeServices();
  EXPECT_EQ(stglib::CBackupApartmentHolder::Create(1)->GetType(), 1);
  EXPECT_EQ(stglib::CBackupApartmentHolder::Create(2)->GetType(), 2);
  EXPECT_EQ(testsupport::first_msg_of([] { stglib::CBackupApartmentHolder::Create(3); }),
            "Unsupported type of the backup apartment '3'.");
}

TEST(Driver, AGlacierPathOfAnUnregisteredClientNamesTheClientId) {
  InstallRuntimeServices();
  fslib::amazon_glacier_restfs::amazon_glacier_restfs_path_t path;
  path.client_id = util::guid_t("{0badc0de-0000-4000-8000-00000000c1d6}");
  path.vault_name = "vault";
  path.target_id = "job";
  path.type = fslib::amazon_glacier_restfs::EAmazonGlacierPathType::download;
  const std::string text = fslib::amazon_glacier_restfs::SerializeAmazonGlacierRestApiPath(path);
  std::string error;
  try {
    fslib::GetFsOperations(text, std::make_shared<io::CNetworkTrottlingCtx>())->OpenFile4Read(text);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("Unable to find Amazon Glacier Rest API client by id: {0badc0de-0000-4000-8000-00000000c1d6}"),
            std::string::npos)
      << error;
}

TEST(Driver, CommandsWithoutTheirServicesFailWithStatusOne) {
  // Each takes every argument its command takes, so none is unexpected.
  for (std::vector<const char*> args : {std::vector<const char*>{"extract", "-dir", "a.ksf"},
                                        {"extract", "-Dir", "-vm", "v", "-host", "h", "-password", "p", "a.ksf"},
                                        {"extract", "-restore", "a.ksf", "out"},
                                        {"extract", "-restore", "-vm", "v", "-host", "h", "-password", "p", "a.ksf"},
                                        {"extract", "-getEncryptionStatus", "a.ksf"},
                                        {"extract"},
                                        {"extract", "-password", "p", "a.ksf"}}) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status =
        RunCommandLine(static_cast<int>(args.size()), args.data(), in, out, err, [] { return SStorageServices(); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("is not available yet"), std::string::npos) << err.str();
  }
}

struct Reported {
  int status;
  std::string console;
  std::string err;
  std::vector<std::string> log;
};

Reported Report(const std::function<void()>& body) {
  std::istringstream in;
  std::ostringstream out, err;
  io::CStdInOut console(&in, &out);
  log_capture_t log;
  const int status = RunReportingFailures(body, console, "./x", err);
  return {status, out.str(), err.str(), test::log_lines(log)};
}

TEST(DriverFailures, EachKindOfFailureHasItsTextsAndStatus) {
  const struct {
    const char* name;
    std::function<void()> body;
    Reported expected;
  } cases[] = {
      {"success", [] {}, {0, "", "", {}}},
      {"command line", [] { throw CCommandLineExc(); }, {2, "\nUse ./x -help to get command line help.\n", "", {}}},
      {"wrong password",
       [] { throw alglib::crypter::CWrongPasswordExc("Cannot decrypt keyset with user password."); },
       {1, "", "Password is incorrect\n", {"vs| ERR |Cannot decrypt keyset with user password."}}},
      // Any other OpenSSL failure is data that does not decrypt, not a wrong password.
      {"damaged encrypted data",
       [] { throw crypto::openssl::COpenSslExc("EVP_DecryptFinal_ex failed."); },
       {1,
        "",
        "Encrypted data is damaged and cannot be decrypted.\nEVP_DecryptFinal_ex failed.\n",
        {"vs| ERR |Encrypted data is damaged and cannot be decrypted.", "vs| >>  |EVP_DecryptFinal_ex failed."}}},
      {"other", [] { throw exc::runtime_exc_t("Broken."); }, {1, "", "Broken.\n", {"vs| ERR |Broken."}}},
      // The command has told the user on the console already.
      {"refused",
       [] { throw CCommandFailedExc("[1] of [2] selected virtual machines were not restored."); },
       {1, "", "", {"vs| ERR |[1] of [2] selected virtual machines were not restored."}}},
  };
  for (const auto& c : cases) {
    const Reported r = Report(c.body);
    EXPECT_EQ(r.status, c.expected.status) << c.name;
    EXPECT_EQ(r.console, c.expected.console) << c.name;
    EXPECT_EQ(r.err, c.expected.err) << c.name;
    EXPECT_EQ(r.log, c.expected.log) << c.name;
  }
}

// The program in this process over an encrypted chain of the demo generator: once a listing or a
// restore of it has ended, the process keeps no key set the password unlocked for it.
TEST(DriverKeySets, AListingOrARestoreLeavesNoKeySetOfItsChainInTheProcess) {
  const std::string password = "Key r\xC3\xA9lease";
  testsupport::temp_dir_t dir;
  int status = -1;
  const std::string written = testsupport::run(
      std::string(EXTRACT_DEMO_CHAIN_BIN) +
          " --machine db01 --block-size 65536 --image-size 200000 --increments 1 --password " +
          testsupport::shell_quoted(password) + " " + testsupport::shell_quoted(dir / "chain") + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << written;
  std::vector<std::string> chain;
  for (const std::string& line : testsupport::text_lines(written))
    if (line.find("/DbJobD") != std::string::npos) chain.push_back(line);
  ASSERT_EQ(chain.size(), 2u) << written;
  InstallRuntimeServices();
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  std::vector<std::string> before;
  store->ListIds(before);
  const std::string output = dir / "out";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extract", "-dir", "-password", password, chain.back()},
        {"extract", "-restore", "-password", password, chain.back(), output}}) {
    SCOPED_TRACE(args[1]);
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    const Outcome r = RunProgram(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> after;
    store->ListIds(after);
    EXPECT_EQ(after, before) << "key sets of the chain stayed in the process";
  }
  EXPECT_TRUE(testsupport::exists(output + "/db01(vm-102)"));
}

// The driver with storage services that serve a chain of real files from
// memory: the commands get their arguments and the failures their texts.
class DriverWithServices : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(m_full, "");
    testsupport::write_file(m_inc, "");
    m_backup->AddStorage(m_full);
    m_backup->AddItem(m_inc, "W/summary.xml", clitest::BackupSummary("web01", "esx1", "i1", 8192));
    m_backup->AddItem(m_inc, "W/disk", "web disk");
    m_backup->AddItem(m_inc, "D/summary.xml", clitest::BackupSummary("db", "esx2", "i2", 10));
    m_backup->AddItem(m_inc, "D/data", "db data");
  }
  Outcome Run(std::vector<std::string> args) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::istringstream in;
    std::ostringstream out, err;
    const int status = RunCommandLine(static_cast<int>(argv.size()), argv.data(), in, out, err,
                                      [this] { return m_backup->Services(); });
    return {status, out.str(), err.str()};
  }
  testsupport::temp_dir_t m_dir;
  std::string m_full = m_dir / "JobD2024-01-01T100000.ksf";
  std::string m_inc = m_dir / "JobD2024-01-02T100000.ksi";
  std::shared_ptr<clitest::mem_backup_t> m_backup = std::make_shared<clitest::mem_backup_t>();
};

TEST_F(DriverWithServices, DirListsWithTheFiltersOfTheCommandLine) {
  const Outcome r = Run({"extract", "-DIR", "-vm", "WEB01", m_inc});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(doc::kListingHeader) + "\nweb01" + std::string(23, ' ') + "8 KiB" + std::string(9, ' ') +
                       "2021-03-04    esx1 \n");
  EXPECT_EQ(r.err, "");
}

TEST_F(DriverWithServices, RestoreWritesIntoTheOutputDirectory) {
  const Outcome r = Run({"extract", "-restore", "-host", "esx2", m_inc, m_dir / "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  Restoring file: data\n\ndb is restored\n\n");
  EXPECT_EQ(testsupport::read_file(m_dir / "out/db(i2)/data"), "db data");
}

TEST_F(DriverWithServices, ARestoreThatRestoresNothingAskedForFailsButADirThatListsNothingDoesNot) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"extract", "-restore", "-vm", "nobody", m_inc, m_dir / "out"}, 1, "No matches found\n"},
      {{"extract", "-dir", "-vm", "nobody", m_inc}, 0, std::string(doc::kListingHeader) + "\nNo matches found\n"},
      {{"extract", "-restore", "-vm", "db", m_inc, m_dir / "out"}, 0, "  Restoring file: data\n\ndb is restored\n\n"},
      {{"extract", "-restore", "-vm", "db", m_inc, m_dir / "out"},
       1,
       "Unable to restore \"db\" to \"" + (m_dir / "out/db(i2)/") + "\". Target directory not empty.\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(DriverWithServices, AnEncryptedChainWithoutAPasswordSaysSoInOneLine) {
  m_backup->Encrypt(m_inc, "right");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extract", "-dir", m_inc}, {"extract", "-restore", m_inc, m_dir / "out"}}) {
    const Outcome r = Run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Backup file [" + m_inc + "] is encrypted: give its password with -password.\n");
  }
  EXPECT_FALSE(testsupport::exists(m_dir / "out"));
}

TEST_F(DriverWithServices, FailuresReachTheDriversTexts) {
  m_backup->Encrypt(m_inc, "right");
  const Outcome wrong = Run({"extract", "-dir", "-password", "wrong", m_inc});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "Password is incorrect\n");
  // The restore finds its chain before the command line is checked.
  const Outcome chain = Run({"extract", "-restore", m_dir / "x.txt", "out", "stray"});
  EXPECT_EQ(chain.status, 1);
  EXPECT_EQ(chain.err, "File x.txt is not supported.\n");
  const Outcome stray = Run({"extract", "-dir", m_inc, "stray"});
  EXPECT_EQ(stray.status, 2);
  EXPECT_EQ(stray.out, "Unexpected parameters in the command line.\n\nUse extract -help to get command line help.\n");
}

}  // namespace
