// SPDX-License-Identifier: GPL-3.0-or-later
// The peer keeper the Windows leg's network tests stand on: a start that
// returns once the port is written and holds none of the caller's streams,
// a stop by process id, a peer that never announces a port, and a peer kept
// between CTest's set-up and clean-up steps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/peer_keeper.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::no_wait;
using testsupport::peer_process_t;

const std::string kKeeper = EXTRACT_PEER_KEEPER;
const char kSocatListening[] = R"(listening on AF=2 127\.0\.0\.1:(\d+))";

// What a peer on 127.0.0.1:port sends before it closes the connection.
std::string greeting_of(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    char buffer[256];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) received.append(buffer, n);
  }
  ::close(fd);
  return received;
}

// Runs the keeper with its output into a pipe read to its end: the run
// ends only once every process holding the pipe has closed it.
int run_keeper(const std::string& arguments, std::string* output = nullptr) {
  peer_process_t run({"/bin/sh", "-c", "{ '" + kKeeper + "' " + arguments + " 2>&1; echo \"status $?\"; } | cat"},
                     no_wait);
  EXPECT_TRUE(run.wait_exit(60)) << "the keeper's caller is still waiting on its output";
  std::string status;
  if (!run.wait_for(R"(status (\d+))", 5, &status)) return -1;
  if (output != nullptr) *output = run.output();
  return std::stoi(status);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gone, or ended and waiting for whoever took it over to reap it.
bool ended(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.rfind(") ");
  return stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0);
}

TEST(PeerKeeper, KeepsThePeerPastItsStartAndStopsItByProcessId) {
  testsupport::temp_dir_t dir;
  const std::string state = dir.path() + "/greeter.state";
  std::ofstream(state + ".log") << "an earlier run's lines\n";
  // The keeper's caller reads its output through a pipe, as CTest does.
  peer_process_t start({"/bin/sh", "-c",
                        "'" + kKeeper + "' start '" + state + "' '" + kSocatListening +
                            "' -- socat -d -d TCP-LISTEN:0,bind=127.0.0.1,fork,reuseaddr "
                            "'SYSTEM:echo kept' 2>&1 | cat"},
                       no_wait);
  ASSERT_TRUE(start.wait_exit(60)) << "the start held its caller's output open";
  ASSERT_EQ(start.exit_code(), 0) << start.output();

  std::ifstream in(state);
  int port = 0;
  pid_t keeper = 0;
  ASSERT_TRUE(in >> port >> keeper) << read_file(state);
  EXPECT_THAT(start.output(), testing::HasSubstr("on port " + std::to_string(port)));
  EXPECT_EQ(greeting_of(port), "kept\n");
  EXPECT_EQ(greeting_of(port), "kept\n") << "the peer serves more than one test";
  // The log follows the peer while it runs, and holds nothing of an earlier run.
  std::string running;
  for (int i = 0; i < 200 && running.find("accepting connection") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = read_file(state + ".log");
  }
  EXPECT_THAT(running, testing::HasSubstr("accepting connection"));
  EXPECT_THAT(running, testing::Not(testing::HasSubstr("an earlier run")));

  std::string stopped;
  EXPECT_EQ(run_keeper("stop '" + state + "'", &stopped), 0) << stopped;
  EXPECT_TRUE(ended(keeper)) << "the keeper still runs";
  EXPECT_FALSE(std::filesystem::exists(state));
  EXPECT_EQ(greeting_of(port), "") << "the peer still listens";
  EXPECT_THAT(read_file(state + ".log"), testing::HasSubstr("listening on AF=2 127.0.0.1:"));
}

// Each line is printed and then signalled through a file of its own, as a
// peer prints a request before it answers it, while the keeper is held up
// (stopped, as a loaded machine may keep it from running for a while): the
// asked output has the line all the same, once the keeper runs again.
TEST(PeerKeeper, AskedOutputHoldsEveryLineThePeerPrintedBeforeTheAskEvenFromAKeeperHeldUp) {
  testsupport::temp_dir_t dir;
  const std::string state = dir.path() + "/printer.state";
  const int kLines = 10;
  const std::string printer =
      "import os, sys, time\n"
      "os.chdir(sys.argv[1])\n"
      "print('PORT 1', flush=True)\n"
      "for i in range(int(sys.argv[2])):\n"
      "    while not os.path.exists('go%d' % i): time.sleep(0.001)\n"
      "    print('line %d' % i, flush=True)\n"
      "    open('printed%d' % i, 'w').close()\n"
      "time.sleep(600)\n";
  std::ofstream(dir.path() + "/printer.py") << printer;
  std::string started;
  ASSERT_EQ(run_keeper("start '" + state + "' 'PORT (\\d+)' -- /usr/bin/python3 '" + dir.path() + "/printer.py' '" +
                           dir.path() + "' " + std::to_string(kLines),
                       &started),
            0)
      << started;
  int port = 0;
  pid_t keeper = 0;
  ASSERT_TRUE(std::ifstream(state) >> port >> keeper);
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
    std::ofstream(dir.path() + "/go" + std::to_string(i)).flush();
    const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
    while (!std::filesystem::exists(dir.path() + "/printed" + std::to_string(i)) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread resume([keeper] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      ::kill(keeper, SIGCONT);
    });
    const std::string output = testsupport::keeper_output(state);
    resume.join();
    ASSERT_THAT(output, testing::HasSubstr("line " + std::to_string(i) + "\n"));
  }
  EXPECT_EQ(run_keeper("stop '" + state + "'"), 0);
  // Once the keeper has ended, its whole log, without a keeper to ask.
  EXPECT_THAT(testsupport::keeper_output(state), testing::HasSubstr("line " + std::to_string(kLines - 1) + "\n"));
  EXPECT_FALSE(std::filesystem::exists(state + ".asks"));
}

TEST(PeerKeeper, AnAskNoKeeperAnswersFailsWithinItsBound) {
  testsupport::temp_dir_t dir;
  const std::string state = dir.path() + "/gone.state";
  std::ofstream(state) << "4000 999999\n";
  std::filesystem::create_directories(state + ".asks");
  const auto start = std::chrono::steady_clock::now();
  std::string what = "no exception";
  try {
    testsupport::keeper_output(state, 1);
  } catch (const std::runtime_error& e) {
    what = e.what();
  }
  EXPECT_THAT(what, testing::HasSubstr("did not answer within"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(5));
}

TEST(PeerKeeper, APeerThatAnnouncesNoPortFailsTheStartWithItsOutput) {
  testsupport::temp_dir_t dir;
  const std::string state = dir.path() + "/mute.state";
  std::string output;
  EXPECT_EQ(run_keeper("start '" + state + "' 'port (\\d+)' -- /bin/sh -c 'echo no port here'", &output), 1);
  EXPECT_THAT(output, testing::HasSubstr("announced no port"));
  EXPECT_THAT(output, testing::HasSubstr("no port here"));
  EXPECT_FALSE(std::filesystem::exists(state));
}

TEST(PeerKeeper, StopWithoutAKeptPeerSaysSoAndSucceeds) {
  testsupport::temp_dir_t dir;
  std::string output;
  EXPECT_EQ(run_keeper("stop '" + dir.path() + "/none.state'", &output), 0);
  EXPECT_THAT(output, testing::HasSubstr("no peer is kept"));
}

TEST(PeerKeeperFixture, ThePeerOfTheSetUpStepAnswersOnItsPort) {
  EXPECT_EQ(greeting_of(testsupport::kept_peer_port("keeper_greeter")), "kept\n");
}

}  // namespace
