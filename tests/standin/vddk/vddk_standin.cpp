// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the virtual disk library, written from the binding's
// description of the calls, their arguments and results. Disks "[ds] path"
// are flat files under <root>/ds/path. Every call is recorded with its thread
// and, for the connection calls, the parameter bytes it received (for the
// asynchronous transfers, the buffer's address); the test drives failures,
// blocking, asynchronous completion and the log callbacks through the
// standin_vddk_* exports, and may feed the records the library fills from a
// run of replies (tests/standin/standin_feed.h). The completion of an asynchronous call
// is the pseudo-call "VixDiskLib_AsyncDone", recorded, failed and held by its
// own number like any other.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/standin/standin_export.h"
#include "tests/standin/standin_feed.h"
#include "tests/support/standin_calls.h"

namespace {

using vix_error_t = std::uint64_t;
using log_fn_t = void (*)(const char*, va_list);
using completion_fn_t = void (*)(void*, vix_error_t);

constexpr vix_error_t kOk = 0;
constexpr vix_error_t kFailed = 1;
constexpr vix_error_t kNotFound = 4;
constexpr vix_error_t kPending = 25000;
constexpr std::uint64_t kSector = 512;
constexpr std::size_t kInfoSize = 64;
// The most extents a fed block list carries: the list is allocated for its count.
constexpr std::uint32_t kMostFedExtents = 1u << 16;

struct call_t {
  std::string name;
  std::uint64_t thread;
  std::string args;
  std::vector<std::uint8_t> params;
};

struct connection_t {
  std::string transport;
};

struct disk_t {
  std::string file;
  std::string transport;
  // Opened on the first transfer and kept, so a long run of calls costs no opens.
  std::mutex mutex;
  std::fstream stream;
};

struct state_t {
  std::mutex mutex;
  std::vector<call_t> calls;
  // Counts by function and the errors planted by call number.
  standin::call_book_t<vix_error_t> book;
  std::map<vix_error_t, std::string> errorTexts;
  std::string root = ".";
  std::string transport = "nbd";
  vix_error_t asyncStatus = kPending;
  // Modes the "host" offers, in no order; empty: every connection gets `transport`.
  std::vector<std::string> available;
  // Every call of the blocked function waits, once recorded, as the held calls do.
  std::string blockedFunction;
  standin::call_holds_t holds;
  std::uint32_t major = 0, minor = 0;
  log_fn_t log = nullptr, warn = nullptr, panic = nullptr;
  // Completion workers: each takes one job at a time; a held job keeps its
  // worker, and a job that finds none idle gets a new one.
  std::vector<std::thread> workers;
  std::deque<std::function<void()>> jobs;
  std::condition_variable jobsChanged;
  std::size_t idleWorkers = 0;
  std::size_t runningJobs = 0;
  bool stopWorkers = false;
  // Closed disks live on until the reset: a read given up by its caller may still complete on one.
  std::vector<std::unique_ptr<disk_t>> closed;
  // While on, the records of the calls that fill one come from here.
  standin::feed_t feed;
  // The fed transport mode, alive until the next.
  std::string fedMode;
};


// Made on first use and freed when the library is unloaded, not by a static
// object: a program's statics may still call in while the process ends.
state_t* g_state = nullptr;
std::once_flag g_stateMade;

state_t& State() {
  std::call_once(g_stateMade, [] { g_state = new state_t; });
  return *g_state;
}

// The state goes with the library. A process that ends with a thread still
// in a call, or with completion workers the library never shut down, keeps it:
// freeing it under them would pull their lock and records away.
__attribute__((destructor)) void FreeState() {
  state_t* s = g_state;
  if (!s) return;
  {
    std::unique_lock<std::mutex> lock(s->mutex, std::try_to_lock);
    if (!lock.owns_lock() || !s->workers.empty() || s->holds.AnyWaiting()) return;
  }
  g_state = nullptr;
  delete s;
}

// The next fed reply, or none (false) while the feed is off.
bool NextFed(standin::feed_reply_t& reply) {
  std::lock_guard<std::mutex> lock(State().mutex);
  if (!State().feed.On()) return false;
  reply = State().feed.Next();
  return true;
}

std::uint64_t ThreadId() { return std::hash<std::thread::id>()(std::this_thread::get_id()); }

std::string Text(const char* text) { return text ? std::string("'") + text + "'" : "<null>"; }

// The connection-parameter size of the initialised release.
std::size_t ParamsSize(const state_t& s) {
  if (s.major == 5 && s.minor == 0) return 48;
  if (s.major == 6 && s.minor == 5) return 72;
  if (s.major == 6 && s.minor == 7) return 116;
  return 64;
}

// Records the call, with `size` bytes of `params` (the release's parameter
// block when 0); answers the injected error of this call number, if any.
// A call of the blocked function waits until the test releases it.
vix_error_t Enter(const char* name, const std::string& args, const void* params = nullptr, std::size_t size = 0) {
  state_t& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  call_t call{name, ThreadId(), args, {}};
  if (params) {
    const auto* bytes = static_cast<const std::uint8_t*>(params);
    call.params.assign(bytes, bytes + (size ? size : ParamsSize(s)));
  }
  s.calls.push_back(std::move(call));
  const std::uint64_t number = s.book.Count(name);
  s.holds.WaitIfHeld(lock, name, number);
  const vix_error_t* planted = s.book.Planted(name, number);
  return planted ? *planted : kOk;
}

// "[ds] path" -> <root>/ds/path.
bool DiskFile(const std::string& path, std::string& file) {
  if (path.size() < 3 || path[0] != '[') return false;
  const std::size_t close = path.find("] ");
  if (close == std::string::npos) return false;
  std::lock_guard<std::mutex> lock(State().mutex);
  file = State().root + "/" + path.substr(1, close - 1) + "/" + path.substr(close + 2);
  return true;
}

vix_error_t Transfer(disk_t* disk, std::uint64_t start, std::uint64_t count, std::uint8_t* in, const std::uint8_t* out) {
  std::lock_guard<std::mutex> lock(disk->mutex);
  std::fstream& file = disk->stream;
  if (!file.is_open()) file.open(disk->file, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return kNotFound;
  file.clear();
  file.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(file.tellg());
  if (start > size / kSector || count > size / kSector - start) return kFailed;
  file.seekg(static_cast<std::streamoff>(start * kSector));
  if (in) {
    file.read(reinterpret_cast<char*>(in), static_cast<std::streamsize>(count * kSector));
  } else {
    file.write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(count * kSector));
    file.flush();
  }
  const bool ok = static_cast<bool>(file);
  file.clear();
  return ok ? kOk : kFailed;
}

void Work() {
  state_t& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    ++s.idleWorkers;
    s.jobsChanged.wait(lock, [&] { return s.stopWorkers || !s.jobs.empty(); });
    --s.idleWorkers;
    if (s.jobs.empty()) return;
    std::function<void()> job = std::move(s.jobs.front());
    s.jobs.pop_front();
    ++s.runningJobs;
    lock.unlock();
    job();
    lock.lock();
    --s.runningJobs;
    s.jobsChanged.notify_all();
  }
}

vix_error_t StartAsync(const char* name, disk_t* disk, std::uint64_t start, std::uint64_t count, std::uint8_t* in,
                       const std::uint8_t* out, completion_fn_t completion, void* data) {
  // The buffer's address is the call's parameter bytes.
  const void* buffer = in ? static_cast<const void*>(in) : static_cast<const void*>(out);
  const vix_error_t entered = Enter(name, std::to_string(start) + " " + std::to_string(count), &buffer, sizeof(buffer));
  if (entered != kOk) return entered;
  state_t& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.asyncStatus != kPending) return s.asyncStatus;
  const std::string label = std::string(name) + " " + std::to_string(start) + " " + std::to_string(count);
  s.jobs.push_back([=] {
    const vix_error_t injected = Enter("VixDiskLib_AsyncDone", label);
    completion(data, injected != kOk ? injected : Transfer(disk, start, count, in, out));
  });
  if (s.idleWorkers < s.jobs.size()) s.workers.emplace_back(Work);
  s.jobsChanged.notify_one();
  return kPending;
}

// Waits for every queued completion, then ends the workers.
void JoinCompletions() {
  state_t& s = State();
  std::vector<std::thread> workers;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.jobsChanged.wait(lock, [&] { return s.jobs.empty() && s.runningJobs == 0; });
    s.stopWorkers = true;
    s.jobsChanged.notify_all();
    workers.swap(s.workers);
  }
  for (std::thread& t : workers) t.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stopWorkers = false;
}

bool HasNoCase(const std::vector<std::string>& list, const std::string& word) {
  const auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return lower(e) == lower(word); });
}

// The first requested mode the host offers; the first offered one when none is.
std::string ChooseTransport(const state_t& s, const char* requested) {
  if (s.available.empty()) return s.transport;
  std::string text = requested ? requested : "";
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(':', at), text.size());
    const std::string mode = text.substr(at, end - at);
    if (!mode.empty() && HasNoCase(s.available, mode)) return mode;
    at = end + 1;
  }
  return s.available.front();
}

void CallLog(log_fn_t fn, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fn(format, args);
  va_end(args);
}

}  // namespace

// ---- the library's calls ----

STANDIN_EXPORT vix_error_t VixDiskLib_InitEx(std::uint32_t major, std::uint32_t minor, log_fn_t log, log_fn_t warn,
                                             log_fn_t panic, const char* libDir, const char* configFile) {
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().major = major;
    State().minor = minor;
    State().log = log;
    State().warn = warn;
    State().panic = panic;
  }
  return Enter("VixDiskLib_InitEx", std::to_string(major) + "." + std::to_string(minor) + " " + Text(libDir) + " " +
                                        Text(configFile));
}

STANDIN_EXPORT void VixDiskLib_Exit() {
  JoinCompletions();
  Enter("VixDiskLib_Exit", "");
}

STANDIN_EXPORT const char* VixDiskLib_ListTransportModes() {
  Enter("VixDiskLib_ListTransportModes", "");
  return "file:san:hotadd:nbdssl:nbd";
}

STANDIN_EXPORT vix_error_t VixDiskLib_PrepareForAccess(const void* params, const char* identity) {
  return Enter("VixDiskLib_PrepareForAccess", Text(identity), params);
}

STANDIN_EXPORT vix_error_t VixDiskLib_ConnectEx(const void* params, char readOnly, const char* snapshotRef,
                                                const char* transportModes, void** connection) {
  const vix_error_t result = Enter("VixDiskLib_ConnectEx", std::to_string(int(readOnly)) + " " + Text(snapshotRef) +
                                                               " " + Text(transportModes),
                                   params);
  if (result != kOk) return result;
  std::lock_guard<std::mutex> lock(State().mutex);
  *connection = new connection_t{ChooseTransport(State(), transportModes)};
  return kOk;
}

STANDIN_EXPORT vix_error_t VixDiskLib_Disconnect(void* connection) {
  const vix_error_t result = Enter("VixDiskLib_Disconnect", "");
  if (result == kOk) delete static_cast<connection_t*>(connection);
  return result;
}

STANDIN_EXPORT vix_error_t VixDiskLib_EndAccess(const void* params, const char* identity) {
  return Enter("VixDiskLib_EndAccess", Text(identity), params);
}

STANDIN_EXPORT vix_error_t VixDiskLib_Cleanup(const void* params, std::uint32_t* cleaned, std::uint32_t* remaining) {
  const vix_error_t result =
      Enter("VixDiskLib_Cleanup", std::string(cleaned ? "out" : "<null>") + " " + (remaining ? "out" : "<null>"),
            params);
  if (cleaned) *cleaned = 0;
  if (remaining) *remaining = 0;
  return result;
}

STANDIN_EXPORT vix_error_t VixDiskLib_Open(void* connection, const char* path, std::uint32_t flags, void** disk) {
  const vix_error_t result = Enter("VixDiskLib_Open", Text(path) + " " + std::to_string(flags));
  if (result != kOk) return result;
  std::string file;
  if (!path || !DiskFile(path, file) || !std::ifstream(file)) return kNotFound;
  auto* opened = new disk_t;
  opened->file = file;
  opened->transport = static_cast<connection_t*>(connection)->transport;
  *disk = opened;
  return kOk;
}

STANDIN_EXPORT vix_error_t VixDiskLib_GetInfo(void* disk, void** info) {
  const vix_error_t result = Enter("VixDiskLib_GetInfo", "");
  if (result != kOk) return result;
  standin::feed_reply_t reply;
  if (NextFed(reply)) {
    const auto status = static_cast<vix_error_t>(static_cast<std::uint32_t>(reply.Status()));
    if (status != kOk) return status;
    auto* record = static_cast<std::uint8_t*>(std::calloc(1, kInfoSize));
    reply.Field(record, kInfoSize);
    *info = record;
    return kOk;
  }
  std::ifstream file(static_cast<disk_t*>(disk)->file, std::ios::binary | std::ios::ate);
  if (!file) return kNotFound;
  const std::uint64_t capacity = static_cast<std::uint64_t>(file.tellg()) / kSector;
  auto* record = static_cast<std::uint8_t*>(std::calloc(1, 64));
  std::memcpy(record + 24, &capacity, sizeof(capacity));
  *info = record;
  return kOk;
}

STANDIN_EXPORT void VixDiskLib_FreeInfo(void* info) {
  Enter("VixDiskLib_FreeInfo", "");
  std::free(info);
}

STANDIN_EXPORT const char* VixDiskLib_GetTransportMode(void* disk) {
  Enter("VixDiskLib_GetTransportMode", "");
  standin::feed_reply_t reply;
  if (NextFed(reply)) {
    (void)reply.Status();
    char text[64];
    const std::size_t given = reply.Field(text, sizeof(text) - 1);
    text[std::min(given, sizeof(text) - 1)] = '\0';
    std::lock_guard<std::mutex> lock(State().mutex);
    State().fedMode = text;
    return given == 0 ? nullptr : State().fedMode.c_str();
  }
  const std::string& mode = static_cast<disk_t*>(disk)->transport;
  return mode.empty() ? nullptr : mode.c_str();
}

STANDIN_EXPORT vix_error_t VixDiskLib_Close(void* disk) {
  const vix_error_t result = Enter("VixDiskLib_Close", "");
  if (result == kOk) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().closed.emplace_back(static_cast<disk_t*>(disk));
  }
  return result;
}

STANDIN_EXPORT vix_error_t VixDiskLib_Read(void* disk, std::uint64_t start, std::uint64_t count, std::uint8_t* buffer) {
  const vix_error_t result = Enter("VixDiskLib_Read", std::to_string(start) + " " + std::to_string(count));
  return result != kOk ? result : Transfer(static_cast<disk_t*>(disk), start, count, buffer, nullptr);
}

STANDIN_EXPORT vix_error_t VixDiskLib_Write(void* disk, std::uint64_t start, std::uint64_t count,
                                            const std::uint8_t* buffer) {
  const vix_error_t result = Enter("VixDiskLib_Write", std::to_string(start) + " " + std::to_string(count));
  return result != kOk ? result : Transfer(static_cast<disk_t*>(disk), start, count, nullptr, buffer);
}

STANDIN_EXPORT char* VixDiskLib_GetErrorText(vix_error_t error, const char* locale) {
  Enter("VixDiskLib_GetErrorText", std::to_string(error) + " " + Text(locale));
  standin::feed_reply_t reply;
  if (NextFed(reply)) {
    (void)reply.Status();
    char text[256];
    const std::size_t given = reply.Field(text, sizeof(text) - 1);
    if (given == 0) return nullptr;
    text[std::min(given, sizeof(text) - 1)] = '\0';
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::memcpy(copy, text, std::strlen(text) + 1);
    return copy;
  }
  std::lock_guard<std::mutex> lock(State().mutex);
  const auto found = State().errorTexts.find(error);
  if (found == State().errorTexts.end()) return nullptr;
  char* text = static_cast<char*>(std::malloc(found->second.size() + 1));
  std::memcpy(text, found->second.c_str(), found->second.size() + 1);
  return text;
}

// The partial build lacks this one, the last name a binding resolves.
#ifndef STANDIN_VDDK_WITHOUT_FREE_ERROR_TEXT
STANDIN_EXPORT void VixDiskLib_FreeErrorText(char* text) {
  Enter("VixDiskLib_FreeErrorText", "");
  std::free(text);
}
#endif

STANDIN_EXPORT vix_error_t VixDiskLib_ReadAsync(void* disk, std::uint64_t start, std::uint64_t count,
                                                std::uint8_t* buffer, completion_fn_t completion, void* data) {
  return StartAsync("VixDiskLib_ReadAsync", static_cast<disk_t*>(disk), start, count, buffer, nullptr, completion,
                    data);
}

STANDIN_EXPORT vix_error_t VixDiskLib_WriteAsync(void* disk, std::uint64_t start, std::uint64_t count,
                                                 const std::uint8_t* buffer, completion_fn_t completion, void* data) {
  return StartAsync("VixDiskLib_WriteAsync", static_cast<disk_t*>(disk), start, count, nullptr, buffer, completion,
                    data);
}

// One extent per chunk that holds a byte other than zero, adjacent ones merged.
STANDIN_EXPORT vix_error_t VixDiskLib_QueryAllocatedBlocks(void* disk, std::uint64_t start, std::uint64_t count,
                                                           std::uint64_t chunk, void** list) {
  const vix_error_t result = Enter("VixDiskLib_QueryAllocatedBlocks",
                                   std::to_string(start) + " " + std::to_string(count) + " " + std::to_string(chunk));
  if (result != kOk) return result;
  standin::feed_reply_t fed;
  if (NextFed(fed)) {
    const auto status = static_cast<vix_error_t>(static_cast<std::uint32_t>(fed.Status()));
    if (status != kOk) return status;
    const std::uint32_t count = std::min(static_cast<std::uint32_t>(fed.Value()), kMostFedExtents);
    auto* out = static_cast<std::uint8_t*>(std::malloc(4 + std::size_t{count} * 16));
    std::memcpy(out, &count, 4);
    fed.Field(out + 4, std::size_t{count} * 16);
    *list = out;
    return kOk;
  }
  if (chunk == 0) return kFailed;
  std::vector<std::uint64_t> extents;
  std::vector<std::uint8_t> bytes(chunk * kSector);
  for (std::uint64_t at = start; at < start + count; at += chunk) {
    const std::uint64_t n = std::min(chunk, start + count - at);
    bytes.assign(n * kSector, 0);
    const vix_error_t read = Transfer(static_cast<disk_t*>(disk), at, n, bytes.data(), nullptr);
    if (read != kOk) return read;
    bool used = false;
    for (std::uint8_t b : bytes) used = used || b != 0;
    if (!used) continue;
    if (!extents.empty() && extents[extents.size() - 2] + extents.back() == at) {
      extents.back() += n;
    } else {
      extents.push_back(at);
      extents.push_back(n);
    }
  }
  const std::uint32_t extentCount = static_cast<std::uint32_t>(extents.size() / 2);
  auto* out = static_cast<std::uint8_t*>(std::malloc(4 + extents.size() * 8));
  std::memcpy(out, &extentCount, 4);
  if (!extents.empty()) std::memcpy(out + 4, extents.data(), extents.size() * 8);
  *list = out;
  return kOk;
}

STANDIN_EXPORT vix_error_t VixDiskLib_FreeBlockList(void* list) {
  Enter("VixDiskLib_FreeBlockList", "");
  std::free(list);
  return kOk;
}

// ---- the test's controls ----

STANDIN_EXPORT void standin_vddk_reset(const char* root) {
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().holds.ReleaseAll();
  }
  JoinCompletions();
  state_t& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.available.clear();
  s.closed.clear();
  s.calls.clear();
  s.book.Clear();
  s.errorTexts.clear();
  s.root = root ? root : ".";
  s.transport = "nbd";
  s.asyncStatus = kPending;
  s.blockedFunction.clear();
  s.feed.Set(nullptr, 0);
}

// The disk information record, the allocated-block list (a count, then the
// extents), the transport mode of a disk and error texts come from these
// replies from now on (an empty text: none); the other calls work on the
// disk files as ever. An empty run ends the feed.
STANDIN_EXPORT void standin_vddk_feed(const std::uint8_t* bytes, std::size_t size) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().feed.Set(bytes, size);
}

// The transport mode of connections made from now on.
STANDIN_EXPORT void standin_vddk_set_transport(const char* mode) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().transport = mode ? mode : "";
}

// Colon-separated modes the host offers; each connection then takes the first
// of its requested modes among them. Empty: back to one mode for all.
STANDIN_EXPORT void standin_vddk_set_available_transports(const char* modes) {
  std::vector<std::string> list;
  const std::string text = modes ? modes : "";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(':', at), text.size());
    if (end > at) list.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::lock_guard<std::mutex> lock(State().mutex);
  State().available = std::move(list);
}

// The `number`-th call (from 1) of the function waits, once recorded, until
// standin_vddk_release_call; calls before and after it go on.
STANDIN_EXPORT void standin_vddk_hold_call(const char* function, int number) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().holds.Hold(function, static_cast<std::uint64_t>(number));
}

// True once that call is waiting (waits at most `ms`).
STANDIN_EXPORT bool standin_vddk_wait_call_held(const char* function, int number, int ms) {
  state_t& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.holds.WaitUntilWaiting(lock, function, static_cast<std::uint64_t>(number), ms);
}

STANDIN_EXPORT void standin_vddk_release_call(const char* function, int number) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().holds.Release(function, static_cast<std::uint64_t>(number));
}

// 25000: asynchronous calls complete later on a thread of the stand-in; any
// other value is answered at once.
STANDIN_EXPORT void standin_vddk_set_async_status(vix_error_t status) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().asyncStatus = status;
}

// The `number`-th call (from 1) of the function answers `error`.
STANDIN_EXPORT void standin_vddk_fail(const char* function, int number, vix_error_t error) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().book.Plant(function, static_cast<std::uint64_t>(number), error);
}

STANDIN_EXPORT void standin_vddk_set_error_text(vix_error_t error, const char* text) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().errorTexts[error] = text;
}

// Calls of the function wait, once they are recorded, until standin_vddk_release.
STANDIN_EXPORT void standin_vddk_block(const char* function) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().blockedFunction = function;
  State().holds.Hold(function, 0);
}

// True once a call is waiting in the blocked function (waits at most `ms`).
STANDIN_EXPORT bool standin_vddk_wait_blocked(int ms) {
  state_t& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.holds.WaitUntilWaiting(lock, s.blockedFunction, 0, ms);
}

STANDIN_EXPORT void standin_vddk_release() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().holds.Release(State().blockedFunction, 0);
}

// Calls the library's log (0), warning (1) or panic (2) callback with "%s" and the text.
STANDIN_EXPORT void standin_vddk_drive_log(int which, const char* text) {
  log_fn_t fn = nullptr;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    fn = which == 0 ? State().log : which == 1 ? State().warn : State().panic;
  }
  if (fn) CallLog(fn, "%s", text);
}

STANDIN_EXPORT int standin_vddk_call_count() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return static_cast<int>(State().calls.size());
}

// One recorded call: "name args" into `text`, its thread, and its parameter
// bytes (returns their count, 0 for calls without parameters).
STANDIN_EXPORT std::size_t standin_vddk_call(int index, char* text, std::size_t textSize, std::uint64_t* thread,
                                             std::uint8_t* params, std::size_t paramsSize) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const call_t& call = State().calls.at(static_cast<std::size_t>(index));
  std::snprintf(text, textSize, "%s %s", call.name.c_str(), call.args.c_str());
  *thread = call.thread;
  const std::size_t n = std::min(paramsSize, call.params.size());
  if (n) std::memcpy(params, call.params.data(), n);
  return call.params.size();
}

// The id the stand-in records for the calling thread.
STANDIN_EXPORT std::uint64_t standin_vddk_thread_id() { return ThreadId(); }
