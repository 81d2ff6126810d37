// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps a Linux-side peer running for the tests of another process (the
// Windows build's, under wine), between a CTest set-up and a clean-up step:
//
//   peer_keeper start <state file> <port pattern> -- <command> [arguments]
//   peer_keeper stop <state file>
//
// `start` starts the peer through testsupport::peer_process_t, waits until
// it has announced its port, writes "<port> <keeper pid>" to the state file
// and returns, while a keeper process stays behind with its standard
// streams on the null device (a test runner waits for every holder of its
// pipes to close them). `stop` has that keeper stop the peer by its process
// id and waits, bounded, until it has ended; a keeper nobody stops ends
// itself and its peer after an hour. What the peer prints is kept in
// "<state file>.log", written anew (whole, by a rename) as it grows, so the
// tests read it while the peer runs.
//
// A test that needs all the peer has printed up to a moment (a line the
// peer prints before it answers a request the test sent) asks for it: it
// makes a file "<name>.ask" in the folder "<state file>.asks", and the
// keeper, having seen it, takes everything from the peer's pipe, writes the
// log and then renames the file to "<name>.told" (keeper_output in
// peer_keeper.h). The log is then complete as of the ask, however late the
// keeper came to it.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"

namespace {

constexpr auto kKeptAtMost = std::chrono::hours(1);
constexpr int kStartSeconds = 30;
// The keeper's stop of its peer takes at most peer_process_t's bounded
// wait, then a kill.
constexpr int kStopSeconds = 30;

volatile std::sig_atomic_t g_stopAsked = 0;

void on_stop_signal(int) { g_stopAsked = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: peer_keeper start <state file> <port pattern> -- <command> [arguments]\n"
               "       peer_keeper stop <state file>\n");
  return 2;
}

const char kAsked[] = ".ask";
const char kTold[] = ".told";

// The asks waiting in the folder, as their paths without the ending.
std::vector<std::string> waiting_asks(const std::string& folder) {
  std::vector<std::string> asks;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string path = it->path().string();
    const std::size_t ending = sizeof(kAsked) - 1;
    if (path.size() > ending && path.compare(path.size() - ending, ending, kAsked) == 0)
      asks.push_back(path.substr(0, path.size() - ending));
  }
  return asks;
}

// Called only once the log holds everything the peer printed before the asks were seen.
void answer_asks(const std::vector<std::string>& asks) {
  std::error_code ignored;
  for (const std::string& ask : asks) std::filesystem::rename(ask + kAsked, ask + kTold, ignored);
}

void write_whole(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::filesystem::rename(part, path);
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The keeper: detached from the caller's session and streams, it starts the
// peer, reports to the waiting `start` through `report` ("ok" or why not),
// then holds the peer until asked to stop, the peer ends, or the hour is up.
[[noreturn]] void keep(int report, const std::string& stateFile, const std::string& portPattern,
                       std::vector<std::string> command) {
  ::setsid();
  // Nothing of the caller's stays open in the keeper but the report pipe.
  if (report != 3) {
    ::dup2(report, 3);
    ::close(report);
    report = 3;
  }
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGHUP, SIG_IGN);

  const std::string asks = stateFile + ".asks";
  std::unique_ptr<testsupport::peer_process_t> peer;
  try {
    // Before the state file: a test that finds the peer running can ask at once.
    std::filesystem::create_directories(asks);
    peer = std::make_unique<testsupport::peer_process_t>(command, portPattern, kStartSeconds);
    write_whole(stateFile, std::to_string(peer->port()) + " " + std::to_string(::getpid()) + "\n");
  } catch (const std::exception& e) {
    write_all(report, std::string("peer_keeper: ") + e.what() + "\n");
    std::error_code ignored;
    std::filesystem::remove_all(asks, ignored);
    ::_exit(1);
  }
  write_all(report, "ok");
  ::close(report);

  const auto deadline = std::chrono::steady_clock::now() + kKeptAtMost;
  std::size_t logged = std::string::npos;
  while (g_stopAsked == 0 && std::chrono::steady_clock::now() < deadline && !peer->wait_exit(0)) {
    // Seen before the pipe is taken, so that the answer covers what came before the ask.
    const std::vector<std::string> asked = waiting_asks(asks);
    const std::string output = peer->output();
    if (output.size() != logged) {
      write_whole(stateFile + ".log", output);
      logged = output.size();
    }
    answer_asks(asked);
    // Often: tests under wine read the log as the peer's output.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  peer->stop();
  const std::vector<std::string> asked = waiting_asks(asks);
  write_whole(stateFile + ".log", peer->output());
  answer_asks(asked);
  // A test that asks from now on finds the state file gone: the log is whole.
  std::error_code ignored;
  std::filesystem::remove(stateFile, ignored);
  std::filesystem::remove_all(asks, ignored);
  ::_exit(0);
}

int start(const std::string& stateFile, const std::string& portPattern, std::vector<std::string> command) {
  std::error_code ignored;
  std::filesystem::remove(stateFile, ignored);
  // A log of an earlier run must not pass for this one's, nor its asks for this one's answers.
  std::filesystem::remove(stateFile + ".log", ignored);
  std::filesystem::remove_all(stateFile + ".asks", ignored);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    std::perror("peer_keeper: pipe2");
    return 1;
  }
  const pid_t keeper = ::fork();
  if (keeper < 0) {
    std::perror("peer_keeper: fork");
    return 1;
  }
  if (keeper == 0) {
    ::close(report[0]);
    keep(report[1], stateFile, portPattern, std::move(command));
  }
  ::close(report[1]);
  // The keeper's report ends when it closes its end: "ok" once the state
  // file is written, else why the peer did not start.
  std::string answer;
  char buffer[4096];
  pollfd entry{report[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(kStartSeconds + 10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      answer += "peer_keeper: the keeper did not report within its start time\n";
      ::kill(keeper, SIGTERM);
      break;
    }
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::read(report[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  if (answer == "ok") {
    std::ifstream in(stateFile);
    std::string port;
    in >> port;
    std::printf("peer of %s on port %s, kept by process %d\n", command.front().c_str(), port.c_str(),
                static_cast<int>(keeper));
    return 0;
  }
  // A keeper that failed has ended; reap it (it is our child).
  ::waitpid(keeper, nullptr, WNOHANG);
  std::fputs(answer.empty() ? "peer_keeper: the keeper ended without a report\n" : answer.c_str(), stderr);
  return 1;
}

int stop(const std::string& stateFile) {
  std::ifstream in(stateFile);
  long port = 0;
  long pid = 0;
  if (!(in >> port >> pid) || pid <= 1) {
    std::printf("peer_keeper: no peer is kept for %s\n", stateFile.c_str());
    return 0;
  }
  // A handle on the process, taken while the state file still names it, so
  // the signal and the wait reach the keeper and never a process that took
  // its id over after it ended.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (handle < 0) {
    std::printf("peer_keeper: the keeper %ld of %s has already ended\n", pid, stateFile.c_str());
    return 0;
  }
  if (!std::filesystem::exists(stateFile)) {
    ::close(handle);
    return 0;
  }
  ::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0);
  pollfd entry{handle, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(kStopSeconds);
  int ended = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ended = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ended < 0 && errno == EINTR) continue;
    break;
  }
  if (ended <= 0) {
    ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    ::close(handle);
    std::fprintf(stderr, "peer_keeper: the keeper %ld of %s did not end within %d s; killed\n", pid,
                 stateFile.c_str(), kStopSeconds);
    return 1;
  }
  ::close(handle);
  std::printf("peer_keeper: stopped the peer of %s\n", stateFile.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "stop") return stop(args[1]);
  if (args.size() >= 5 && args[0] == "start" && args[3] == "--")
    return start(args[1], args[2], std::vector<std::string>(args.begin() + 4, args.end()));
  return usage();
}
