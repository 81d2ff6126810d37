// SPDX-License-Identifier: GPL-3.0-or-later
// The vSphere client under wine against the simulator a CTest step keeps on
// the Linux side: login, internal content, the datastore accessor, tickets
// and the certificate check.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/win/windows_api.h"
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tests/support/exception_text.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/temp_dir.h"
#include "tests/vsphere/short_waits.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/ticket.h"

namespace vim_win_test {

// What the simulator printed when it started, and the requests it logged since.
struct kept_simulator_t {
  kept_simulator_t() : port(testsupport::kept_peer_port("vsim")) {
    // The keeper has the port from the first line; the lines after it may
    // still be on their way into the log, "READY" last.
    std::string out;
    // After 30 seconds the loop gives up with whatever was printed. Fields without a matching line
    // then stay empty, which the first test asserts against before it compares anything.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      out = testsupport::kept_peer_output("vsim");
      if (out.find("READY") != std::string::npos || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The matches point into out, so out must stay unchanged until the groups are copied into the
    // members.
    std::smatch found;
    if (std::regex_search(out, found, std::regex(R"(DATASTORE (\S+) (\S+) (\S+))"))) {
      datastoreId = found[1];
      datastoreName = found[2];
      datastoreFolder = found[3];
    }
    // A named object because the iterators keep a pointer to the expression; a temporary would be
    // gone after the first step.
    const std::regex host(R"(HOST (\S+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), host); it != std::sregex_iterator(); ++it)
      hosts.push_back((*it)[1]);
    // Sorted so that the comparison with the accessor's list does not depend on order, and front()
    // is the same host on each run.
    std::sort(hosts.begin(), hosts.end());
  }
  // Reads the log afresh on each call and compares by prefix: an empty method counts all "CALL "
  // lines, and a given one also counts longer names that begin with it. A file that can't be
  // opened gives 0.
  std::size_t call_count(const std::string& method = "") const {
    std::ifstream in(testsupport::kept_peer_dir("vsim") + "/calls.log");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind("CALL " + method, 0) == 0 ? 1 : 0;
    return count;
  }

  int port;
  std::string datastoreId;
  std::string datastoreName;
  std::string datastoreFolder;
  std::vector<std::string> hosts;
};

class WinVimTest : public testing::Test {
 protected:
  // Each call makes a new connection with its own login; nothing is kept in the fixture.
  boost::shared_ptr<kolvavi::IViConnection> Connect(const std::string& host = "127.0.0.1") {
    return kolvavi::create_vi_connection(host, sim.port, "user", "pass");
  }

  vspheretest::short_waits_t waits;
  kept_simulator_t sim;
};

TEST_F(WinVimTest, LoginInternalContentAndAccessorGiveWhatTheSimulatorPrinted) {
  ASSERT_FALSE(sim.datastoreId.empty());
  ASSERT_FALSE(sim.hosts.empty());
  // The log grows for as long as the simulator runs, so the tests compare with a count taken
  // beforehand and not with a fixed number.
  const std::size_t internalCalls = sim.call_count("RetrieveInternalContent");
  auto connection = Connect();
  EXPECT_TRUE(connection->GetConnection().IsLoggedIn());
  EXPECT_FALSE(connection->GetConnection().GetSessionKey().empty());
  ns2__InternalServiceInstanceContent* internal = connection->GetConnection().GetInternalContent();
  ASSERT_NE(internal, nullptr);
  ASSERT_NE(internal->nfcService, nullptr);
  EXPECT_EQ(internal->nfcService->type, "NfcService");
  // The second question returns the same pointer, and the count below has risen by just one since
  // before the login: the content is fetched once and then kept by the connection.
  EXPECT_EQ(connection->GetConnection().GetInternalContent(), internal);
  EXPECT_EQ(sim.call_count("RetrieveInternalContent"), internalCalls + 1);

  auto datastore = kolvavi::create_datastore(connection, sim.datastoreId);
  EXPECT_EQ(datastore->GetName(), sim.datastoreName);
  EXPECT_EQ(datastore->GetUrl(), sim.datastoreFolder);
  EXPECT_EQ(datastore->GetMoid(), sim.datastoreId);
  std::vector<std::string> hosts = datastore->EnumLinkedHosts();
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(hosts, sim.hosts);
}

TEST_F(WinVimTest, ATicketCarriesHostPortSessionAndThumbprint) {
  auto datastore = kolvavi::create_datastore(Connect(), sim.datastoreId);
  auto ticket = kolvavi::retrieve_ticket(datastore, sim.hosts.front());
  // Neither the host nor the port is the simulator's own address, so both must come from the
  // ticket's reply and not from the connection.
  EXPECT_EQ(ticket->GetHost(), "nfc.example.test");
  EXPECT_EQ(ticket->GetPort(), 9902);
  // The session id ends in the host that was asked for, which shows that the request carried it.
  EXPECT_EQ(ticket->GetSessionId(), "ticket-" + sim.hosts.front());
  EXPECT_EQ(ticket->GetSslThumbprint(), "AA:BB:CC");
}

// The certificate names 127.0.0.1; asked as localhost the client must refuse it.
TEST_F(WinVimTest, ACertificateForAnotherHostFailsTheLoginBeforeAnyRequest) {
  // Taken before the attempt; the equal count at the end shows that the handshake failed before a
  // call was logged.
  const std::size_t calls = sim.call_count();
  const std::string text = testsupport::what_of<kolvavi::IViSoapExc>([&] { Connect("localhost"); });
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(text.rfind("Cannot get service content.\nSoap fault. ", 0), 0u) << text;
  EXPECT_NE(text.find("certificate host name mismatch"), std::string::npos) << text;
  EXPECT_NE(text.find("endpoint: 'https://localhost:" + std::to_string(sim.port) + "/sdk'"), std::string::npos)
      << text;
  EXPECT_EQ(sim.call_count(), calls);
}

// OpenSSL reads no Windows store: the SOAP context holds the ROOT store's
// certificates only because the connection loaded them.
TEST_F(WinVimTest, TheSoapContextTrustsEveryCertificateOfTheSystemRootStore) {
  // Held to the end of the test, since the SSL context and its certificate store are borrowed from
  // it and not freed here.
  auto connection = Connect();
  SSL_CTX* context = connection->GetConnection().GetProxy().soap->ctx;
  ASSERT_NE(context, nullptr);
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(store, nullptr);
  int roots = 0;
  int missing = 0;
  // Each step frees the entry it is given, and the last one returns null, so the loop frees no
  // entry itself, not even on continue.
  for (PCCERT_CONTEXT entry = ::CertEnumCertificatesInStore(store, nullptr); entry != nullptr;
       entry = ::CertEnumCertificatesInStore(store, entry)) {
    // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a copy and the
    // entry's own field stays as it is.
    const unsigned char* der = entry->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded));
    // An entry that OpenSSL can't parse could not have been loaded into its store either, so it
    // counts neither as a root nor as missing.
    if (certificate == nullptr) continue;
    ++roots;
    X509_OBJECT* object = X509_OBJECT_new();
    // The object takes a reference of its own, which is why both it and the certificate are freed
    // below.
    X509_OBJECT_set1_X509(object, certificate);
    // Looks up the subject and then compares the certificates themselves, so another certificate
    // with the same subject is no match.
    if (X509_OBJECT_retrieve_match(X509_STORE_get0_objects(trusted), object) == nullptr) ++missing;
    X509_OBJECT_free(object);
    X509_free(certificate);
  }
  ::CertCloseStore(store, 0);
  // With no roots at all the check for missing ones would pass without having compared anything.
  EXPECT_GT(roots, 0) << "the prefix's ROOT store is empty";
  EXPECT_EQ(missing, 0) << "of " << roots;
}

// The simulator's datastore is a folder on the Linux side: files the test
// writes there are what the searches find and the deletion removes.
TEST_F(WinVimTest, FileQuestionsAndADeletionReachTheDatastoresFolder) {
  const std::string folder = testsupport::kept_peer_dir("vsim") + "/datastore";
  std::filesystem::create_directories(folder + "/win");
  testsupport::write_file(folder + "/win/a.vmdk", std::string(1234, 'x'));
  auto datastore = kolvavi::create_datastore(Connect(), sim.datastoreId);
  // Names must match in full and in case: "win/A.vmdk" differs in one letter's case and
  // "win/a.vmd" is only the beginning of the file's name. A folder counts as existing.
  const struct {
    const char* path;
    bool exists;
  } cases[] = {{"win/a.vmdk", true}, {"win/A.vmdk", false}, {"win/a.vmd", false}, {"win", true}};
  for (const auto& c : cases) EXPECT_EQ(datastore->IsFileExist(c.path), c.exists) << c.path;
  auto info = datastore->GetFileInfo("win/a.vmdk");
  ASSERT_TRUE(info);
  // The name comes back without its folder, and the size is the 1234 bytes written above.
  EXPECT_EQ(info->get_name(), "a.vmdk");
  EXPECT_EQ(info->get_size(), 1234u);

  // Checked twice afterwards: on the disk itself and through the client, whose earlier answer for
  // this path was true.
  datastore->DeleteFile("win/a.vmdk");
  EXPECT_FALSE(std::filesystem::exists(folder + "/win/a.vmdk"));
  EXPECT_FALSE(datastore->IsFileExist("win/a.vmdk"));
}

}  // namespace vim_win_test
