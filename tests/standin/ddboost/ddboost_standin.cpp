// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the DD Boost client library, for the tests of the DD Boost
// client. Every storage system is a folder under a root the test gives, its
// storage units are sub-folders, and the directory calls work on the files
// below them. Besides the library's exports it has "standin_" controls: the
// DD OS text, the capability word and the completion of recursive removals
// the test sets; a record of every call and of the connect configuration;
// statuses injected by export and call number; the log callback driven on
// request; records fed from a run of replies (tests/standin/standin_feed.h)
// in place of the folders' own. Records are laid out here byte by byte,
// apart from the client's own description of them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/standin/standin_export.h"
#include "tests/standin/standin_feed.h"
#include "tests/support/standin_calls.h"

namespace {

using status_t = std::int32_t;
using log_callback_t = void (*)(void* context, const char* message, std::int32_t level);

// Statuses of the stand-in.
constexpr status_t kOk = 0;
constexpr status_t kTooMany = 5002;
constexpr status_t kEndOfDirectory = 5003;
constexpr status_t kNotFound = 5004;
constexpr status_t kAlreadyExists = 5056;
constexpr status_t kFailed = 5000;
constexpr status_t kBadHandle = 5001;
constexpr status_t kUnreachable = 5030;
constexpr status_t kUnsupported = 5099;

constexpr std::size_t kConfigSize = 4264;
constexpr std::size_t kClientSize = 132;
constexpr std::size_t kUnitName = 51;
constexpr std::size_t kEntryNameOffset = 10;
constexpr std::size_t kEntryNameRoom = 256;
constexpr std::size_t kSystemInfoSize = 224;
constexpr std::size_t kUnitInfoSize = 32;
constexpr std::size_t kStatSize = 88;
constexpr std::size_t kWriteStatsSize = 48;
constexpr std::size_t kReadStatsSize = 40;

struct path_t {
  const char* unit;
  const char* path;
};

struct unit_list_t {
  std::uint32_t count;
  char* names;
};

struct directory_t {
  std::vector<std::string> entries;
  std::uint64_t position = 0;
};

struct state_t {
  std::mutex lock;
  std::string root;
  std::string os = "Data Domain OS 7.10.0.0-1";
  std::uint32_t capability = 0;
  bool rmdirDone = true;
  std::uint8_t version[4] = {3, 4, 0, 1};
  std::string versionText = "stand-in";
  standin::call_book_t<status_t> book;
  std::vector<std::uint8_t> config;
  std::vector<std::uint8_t> client;
  std::map<std::int32_t, std::string> connections;
  std::int32_t nextConnection = 1;
  std::map<std::uint32_t, directory_t> directories;
  std::uint32_t nextDirectory = 1;
  std::uint64_t nextToken = 100;
  log_callback_t callback = nullptr;
  void* callbackContext = nullptr;
  std::map<status_t, std::string> errorTexts;
  // A unit list that lies: this count written back with this status.
  bool lieUnits = false;
  std::uint32_t liedCount = 0;
  status_t liedStatus = kOk;
  // Open files by handle: the local file behind each.
  std::map<std::int32_t, std::string> files;
  std::int32_t nextFile = 1;
  // What the statistics calls report as network bytes.
  std::uint64_t networkBytes = 0;
  // The ddp_write of this number (from 1) reports `shortBy` bytes fewer than it wrote.
  int shortWriteCall = 0;
  std::uint64_t shortBy = 0;
  // The ddp_read of this number (from 1) reports `shortReadBy` bytes fewer than it read.
  int shortReadCall = 0;
  std::uint64_t shortReadBy = 0;
  // Held reads wait until released.
  standin::call_holds_t holds;
  // The unit's free space (the third number of its record) when set.
  bool freeSpaceSet = false;
  std::uint64_t freeSpace = 0;
  // Directory listings that never end (standin_endless_directories).
  int endlessDirectories = 0;
  // While on, the records of the calls that fill one come from here.
  standin::feed_t feed;
};

// Past its last entry a directory starts again from its first.
constexpr int kEndlessCycle = 1;
// The position never moves: the same entry for ever.
constexpr int kEndlessStuck = 2;

state_t& State() {
  static state_t state;
  return state;
}

using guard_t = std::lock_guard<std::mutex>;

// Records the call and gives the status injected for it, 0 when none.
status_t Enter(state_t& s, const std::string& name, const std::string& details = std::string()) {
  s.book.Log(details.empty() ? name : name + " " + details);
  const status_t* injected = s.book.Enter(name);
  return injected ? *injected : kOk;
}

std::string Text(const char* text) { return text ? std::string(text) : std::string("(null)"); }

std::string Describe(const path_t* path) {
  if (!path) return "(null)";
  return "[" + Text(path->unit) + "] [" + Text(path->path) + "]";
}

bool Storage(state_t& s, std::int32_t connection, std::string& storage) {
  const auto found = s.connections.find(connection);
  if (found == s.connections.end()) return false;
  storage = found->second;
  return true;
}

std::string Where(state_t& s, const std::string& storage, const path_t* path) {
  std::string where = s.root + "/" + storage + "/" + Text(path->unit);
  const std::string inner = Text(path->path);
  if (!inner.empty()) where += "/" + inner;
  return where;
}

namespace fs = std::filesystem;

status_t FromError(const std::error_code& error) {
  if (!error) return kOk;
  if (error == std::errc::no_such_file_or_directory) return kNotFound;
  if (error == std::errc::file_exists) return kAlreadyExists;
  return kFailed;
}

bool Exists(const std::string& where) {
  std::error_code error;
  return fs::symlink_status(where, error).type() != fs::file_type::not_found && !error;
}

// The type bits of a mode word, as the library reports them.
std::uint32_t ModeOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return 0x4000 | 0755;
    case fs::file_type::regular: return 0x8000 | 0644;
    case fs::file_type::symlink: return 0xA000 | 0777;
    case fs::file_type::fifo: return 0x1000 | 0644;
    default: return 0x2000 | 0644;
  }
}

void Put32(void* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
void Put64(void* at, std::uint64_t value) { std::memcpy(at, &value, 8); }

void PutText(std::uint8_t* record, std::size_t offset, std::size_t room, const std::string& text) {
  const std::size_t n = std::min(text.size(), room - 1);
  std::memcpy(record + offset, text.data(), n);
  record[offset + n] = 0;
}

}  // namespace

// ---- controls ----

STANDIN_EXPORT void standin_reset(const char* root) {
  state_t& s = State();
  guard_t guard(s.lock);
  s.root = Text(root);
  s.os = "Data Domain OS 7.10.0.0-1";
  s.capability = 0;
  s.rmdirDone = true;
  s.book.Clear();
  s.config.clear();
  s.client.clear();
  s.connections.clear();
  s.nextConnection = 1;
  s.directories.clear();
  s.nextDirectory = 1;
  s.nextToken = 100;
  s.callback = nullptr;
  s.callbackContext = nullptr;
  s.lieUnits = false;
  s.files.clear();
  s.nextFile = 1;
  s.networkBytes = 0;
  s.shortWriteCall = 0;
  s.shortBy = 0;
  s.shortReadCall = 0;
  s.shortReadBy = 0;
  s.holds.ReleaseAll();
  s.freeSpaceSet = false;
  s.endlessDirectories = 0;
  s.feed.Set(nullptr, 0);
}

STANDIN_EXPORT void standin_endless_directories(int mode) {
  state_t& s = State();
  guard_t guard(s.lock);
  s.endlessDirectories = mode;
}

// The record-filling calls (system and unit information, unit lists, item
// and file status, directory entries and positions, read and write counts
// with the bytes read, removal status, statistics) answer from these
// replies from now on; the other calls work on the folders as ever. An
// empty run ends the feed.
STANDIN_EXPORT void standin_feed(const std::uint8_t* bytes, std::size_t size) {
  guard_t guard(State().lock);
  State().feed.Set(bytes, size);
}

STANDIN_EXPORT void standin_set_free_space(std::uint64_t bytes) {
  state_t& s = State();
  guard_t guard(s.lock);
  s.freeSpaceSet = true;
  s.freeSpace = bytes;
}

STANDIN_EXPORT void standin_short_write(int call, std::uint64_t by) {
  state_t& s = State();
  guard_t guard(s.lock);
  s.shortWriteCall = call;
  s.shortBy = by;
}

STANDIN_EXPORT void standin_short_read(int call, std::uint64_t by) {
  state_t& s = State();
  guard_t guard(s.lock);
  s.shortReadCall = call;
  s.shortReadBy = by;
}

STANDIN_EXPORT void standin_hold_reads(int hold) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (hold != 0) {
    s.holds.Hold("ddp_read", 0);
  } else {
    s.holds.Release("ddp_read", 0);
  }
}

STANDIN_EXPORT int standin_held_reads() {
  state_t& s = State();
  guard_t guard(s.lock);
  return s.holds.Waiting("ddp_read");
}

STANDIN_EXPORT void standin_set_network_bytes(std::uint64_t bytes) {
  state_t& s = State();
  guard_t guard(s.lock);
  s.networkBytes = bytes;
}

STANDIN_EXPORT int standin_open_files() {
  state_t& s = State();
  guard_t guard(s.lock);
  return static_cast<int>(s.files.size());
}

STANDIN_EXPORT void standin_set_os(const char* text) {
  guard_t guard(State().lock);
  State().os = Text(text);
}

STANDIN_EXPORT void standin_set_capability(std::uint32_t word) {
  guard_t guard(State().lock);
  State().capability = word;
}

STANDIN_EXPORT void standin_set_rmdir_done(int done) {
  guard_t guard(State().lock);
  State().rmdirDone = done != 0;
}

// Unit lists from now on write back `count` and answer `status`, whatever
// the units are; the names written still fit the room given.
STANDIN_EXPORT void standin_lie_units(std::uint32_t count, status_t status) {
  guard_t guard(State().lock);
  State().lieUnits = true;
  State().liedCount = count;
  State().liedStatus = status;
}

// `call` counts the export's calls from 1; 0 injects into every call.
STANDIN_EXPORT void standin_fail(const char* name, int call, status_t status) {
  guard_t guard(State().lock);
  State().book.Plant(Text(name), static_cast<std::uint64_t>(call), status);
}

STANDIN_EXPORT int standin_calls(const char* name) {
  guard_t guard(State().lock);
  return static_cast<int>(State().book.Calls(Text(name)));
}

// Every call as a line "name details"; returns the size the whole text needs.
STANDIN_EXPORT std::size_t standin_call_log(char* out, std::size_t room) {
  guard_t guard(State().lock);
  return standin::copy_text(State().book.Text(), out, room);
}

// The configuration of the last ddp_connect_with_config; returns its size.
STANDIN_EXPORT std::size_t standin_config(std::uint8_t* out, std::size_t room) {
  guard_t guard(State().lock);
  const std::vector<std::uint8_t>& config = State().config;
  if (out) std::memcpy(out, config.data(), std::min(room, config.size()));
  return config.size();
}

// The client record of the last ddp_instance_create; returns its size.
STANDIN_EXPORT std::size_t standin_client_record(std::uint8_t* out, std::size_t room) {
  guard_t guard(State().lock);
  const std::vector<std::uint8_t>& client = State().client;
  if (out) std::memcpy(out, client.data(), std::min(room, client.size()));
  return client.size();
}

STANDIN_EXPORT int standin_open_connections() {
  guard_t guard(State().lock);
  return static_cast<int>(State().connections.size());
}

// Calls the registered log callback outside the lock; 0 when none is registered.
STANDIN_EXPORT int standin_drive_log(const char* message, std::int32_t level) {
  log_callback_t callback = nullptr;
  void* context = nullptr;
  {
    guard_t guard(State().lock);
    callback = State().callback;
    context = State().callbackContext;
  }
  if (!callback) return 0;
  callback(context, message, level);
  return 1;
}

// ---- library, instance and error texts ----

STANDIN_EXPORT const char* ddp_errstr(status_t code) {
  state_t& s = State();
  guard_t guard(s.lock);
  s.book.Count("ddp_errstr");
  auto found = s.errorTexts.find(code);
  if (found == s.errorTexts.end()) {
    std::string text;
    switch (code) {
      case kNotFound: text = "stand-in: no such file or directory"; break;
      case kAlreadyExists: text = "stand-in: already exists"; break;
      case kTooMany: text = "stand-in: too many connections"; break;
      default: text = "stand-in: status " + std::to_string(code); break;
    }
    found = s.errorTexts.emplace(code, text).first;
  }
  return found->second.c_str();
}

STANDIN_EXPORT status_t ddp_init(const char* name) {
  guard_t guard(State().lock);
  return Enter(State(), "ddp_init", Text(name));
}

STANDIN_EXPORT status_t ddp_get_version(std::uint8_t* record) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_get_version")) return injected;
  std::memcpy(record, s.version, 4);
  PutText(record, 4, 64, s.versionText);
  return kOk;
}

STANDIN_EXPORT status_t ddp_instance_create(std::uint32_t flags, const std::uint8_t* client, std::uint32_t* instance) {
  state_t& s = State();
  guard_t guard(s.lock);
  char details[32];
  std::snprintf(details, sizeof(details), "flags=0x%x", flags);
  if (const status_t injected = Enter(s, "ddp_instance_create", details)) return injected;
  s.client.assign(client, client + kClientSize);
  *instance = 7;
  return kOk;
}

STANDIN_EXPORT status_t ddp_log_init(std::uint32_t instance, void* context, log_callback_t callback) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_log_init", std::to_string(instance))) return injected;
  s.callback = callback;
  s.callbackContext = context;
  return kOk;
}

STANDIN_EXPORT status_t ddp_instance_destroy(std::uint32_t instance) {
  state_t& s = State();
  guard_t guard(s.lock);
  return Enter(s, "ddp_instance_destroy", std::to_string(instance));
}

STANDIN_EXPORT status_t ddp_shutdown() {
  state_t& s = State();
  guard_t guard(s.lock);
  s.callback = nullptr;
  s.callbackContext = nullptr;
  return Enter(s, "ddp_shutdown");
}

// ---- connections and storage queries ----

namespace {

status_t Connect(state_t& s, const char* storage, std::int32_t* connection) {
  std::error_code error;
  if (!fs::is_directory(s.root + "/" + Text(storage), error)) return kUnreachable;
  *connection = s.nextConnection++;
  s.connections[*connection] = Text(storage);
  return kOk;
}

}  // namespace

STANDIN_EXPORT status_t ddp_connect_with_user_pwd(std::uint32_t instance, const char* storage, std::uint32_t flags,
                                                  const char* user, const char* password, std::int32_t* connection) {
  state_t& s = State();
  guard_t guard(s.lock);
  const std::string details = std::to_string(instance) + " " + Text(storage) + " " + std::to_string(flags) + " " +
                              Text(user) + " " + Text(password);
  if (const status_t injected = Enter(s, "ddp_connect_with_user_pwd", details)) return injected;
  return Connect(s, storage, connection);
}

STANDIN_EXPORT status_t ddp_connect_with_config(std::uint32_t instance, const char* storage, std::uint32_t flags,
                                                std::uint32_t kind, const std::uint8_t* config,
                                                std::int32_t* connection) {
  state_t& s = State();
  guard_t guard(s.lock);
  s.config.assign(config, config + kConfigSize);
  const std::string details =
      std::to_string(instance) + " " + Text(storage) + " " + std::to_string(flags) + " " + std::to_string(kind);
  if (const status_t injected = Enter(s, "ddp_connect_with_config", details)) return injected;
  return Connect(s, storage, connection);
}

STANDIN_EXPORT status_t ddp_disconnect(std::int32_t connection) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_disconnect", std::to_string(connection))) return injected;
  return s.connections.erase(connection) ? kOk : kBadHandle;
}

STANDIN_EXPORT status_t ddp_get_system_info(std::int32_t connection, std::uint8_t* record) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_get_system_info")) return injected;
  std::string storage;
  if (!Storage(s, connection, storage)) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    reply.Field(record, kSystemInfoSize);
    return status;
  }
  for (std::uint64_t i = 0; i < 4; ++i) Put64(record + 8 * i, 1000 + i);
  PutText(record, 32, 64, "DD stand-in");
  PutText(record, 96, 64, "SN-" + storage);
  PutText(record, 160, 64, s.os);
  return kOk;
}

STANDIN_EXPORT status_t ddp_get_capability(std::int32_t connection, std::uint32_t* word) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_get_capability")) return injected;
  std::string storage;
  if (!Storage(s, connection, storage)) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    *word = static_cast<std::uint32_t>(reply.Value());
    return status;
  }
  *word = s.capability;
  return kOk;
}

STANDIN_EXPORT status_t ddp_get_storage_unit_info(std::int32_t connection, const char* unit, std::uint8_t* record) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_get_storage_unit_info", Text(unit))) return injected;
  std::string storage;
  if (!Storage(s, connection, storage)) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    reply.Field(record, kUnitInfoSize);
    return status;
  }
  std::error_code error;
  if (!fs::is_directory(s.root + "/" + storage + "/" + Text(unit), error)) return kNotFound;
  for (std::uint64_t i = 0; i < 4; ++i) Put64(record + 8 * i, (i + 1) * 11);
  if (s.freeSpaceSet) Put64(record + 16, s.freeSpace);
  return kOk;
}

// Room for `count` names comes in; the number of units goes out, and 5002
// tells that it exceeds the room.
STANDIN_EXPORT status_t ddp_get_storage_units_list(std::int32_t connection, unit_list_t* list) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_get_storage_units_list", "room=" + std::to_string(list->count)))
    return injected;
  std::string storage;
  if (!Storage(s, connection, storage)) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    // The count written back, then the names into the room given.
    const std::uint32_t count = static_cast<std::uint32_t>(reply.Value());
    reply.Field(list->names, std::size_t{list->count} * kUnitName);
    list->count = count;
    return status;
  }
  std::set<std::string> units;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(s.root + "/" + storage, error)) {
    if (entry.is_directory(error)) units.insert(entry.path().filename().string());
  }
  const std::uint32_t room = list->count;
  std::uint32_t written = 0;
  for (const std::string& unit : units) {
    if (written == room) break;
    PutText(reinterpret_cast<std::uint8_t*>(list->names), written * kUnitName, kUnitName, unit);
    ++written;
  }
  if (s.lieUnits) {
    list->count = s.liedCount;
    return s.liedStatus;
  }
  list->count = static_cast<std::uint32_t>(units.size());
  return units.size() > room ? kTooMany : kOk;
}

// ---- items and directories ----

namespace {

// The common start of a path call: the call recorded, the injected status
// or the item's host path.
status_t EnterPath(state_t& s, const char* name, std::int32_t connection, const path_t* path, std::string& where,
                   const std::string& more = std::string()) {
  if (const status_t injected = Enter(s, name, Describe(path) + more)) return injected;
  std::string storage;
  if (!Storage(s, connection, storage)) return kBadHandle;
  where = Where(s, storage, path);
  return kOk;
}

}  // namespace

STANDIN_EXPORT status_t ddp_mkdir(std::int32_t connection, const path_t* path, std::uint32_t mode) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string where;
  if (const status_t status = EnterPath(s, "ddp_mkdir", connection, path, where, " " + std::to_string(mode)))
    return status;
  if (Exists(where)) return kAlreadyExists;
  std::error_code error;
  fs::create_directory(where, error);
  return FromError(error);
}

STANDIN_EXPORT status_t ddp_access(std::int32_t connection, const path_t* path, std::uint32_t mode) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string where;
  if (const status_t status = EnterPath(s, "ddp_access", connection, path, where, " " + std::to_string(mode)))
    return status;
  return Exists(where) ? kOk : kNotFound;
}

STANDIN_EXPORT status_t ddp_stat64(std::int32_t connection, const path_t* path, std::uint8_t* record) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string where;
  if (const status_t status = EnterPath(s, "ddp_stat64", connection, path, where)) return status;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    reply.Field(record, kStatSize);
    return status;
  }
  std::error_code error;
  const fs::file_type type = fs::symlink_status(where, error).type();
  if (error || type == fs::file_type::not_found) return kNotFound;
  std::uint64_t size = 0;
  std::uint32_t time = 0;
  if (type == fs::file_type::regular) size = fs::file_size(where, error);
  if (type != fs::file_type::symlink) {
    const auto written = fs::last_write_time(where, error).time_since_epoch();
    time = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(written).count());
  }
  // Access, modification and change times: the stand-in keeps one.
  Put32(record + 20, ModeOf(type));
  Put64(record + 40, size);
  Put32(record + 64, time + 2);
  Put32(record + 72, time);
  Put32(record + 80, time + 1);
  return kOk;
}

STANDIN_EXPORT status_t ddp_unlink(std::int32_t connection, const path_t* path) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string where;
  if (const status_t status = EnterPath(s, "ddp_unlink", connection, path, where)) return status;
  std::error_code error;
  const fs::file_type type = fs::symlink_status(where, error).type();
  if (type == fs::file_type::not_found) return kNotFound;
  if (type == fs::file_type::directory) return kFailed;
  fs::remove(where, error);
  return FromError(error);
}

STANDIN_EXPORT status_t ddp_rename(std::int32_t connection, const path_t* from, const path_t* to) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string source;
  if (const status_t status = EnterPath(s, "ddp_rename", connection, from, source, " " + Describe(to))) return status;
  std::string storage;
  Storage(s, connection, storage);
  const std::string target = Where(s, storage, to);
  if (!Exists(source)) return kNotFound;
  std::error_code error;
  fs::rename(source, target, error);
  return FromError(error);
}

STANDIN_EXPORT status_t ddp_rmdir(std::int32_t connection, const path_t* path) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string where;
  if (const status_t status = EnterPath(s, "ddp_rmdir", connection, path, where)) return status;
  std::error_code error;
  const fs::file_type type = fs::symlink_status(where, error).type();
  if (type == fs::file_type::not_found) return kNotFound;
  if (type != fs::file_type::directory || !fs::is_empty(where, error)) return kFailed;
  fs::remove(where, error);
  return FromError(error);
}

// Removes at once when the test lets removals complete; otherwise the
// removal stays "running" and the folder stays.
STANDIN_EXPORT status_t ddp_rmdir_rf_start(std::int32_t connection, const path_t* path, std::uint64_t* token) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string where;
  if (const status_t status = EnterPath(s, "ddp_rmdir_rf_start", connection, path, where)) return status;
  std::error_code error;
  if (!fs::is_directory(where, error)) return kNotFound;
  if (s.rmdirDone) fs::remove_all(where, error);
  *token = s.nextToken++;
  return error ? kFailed : kOk;
}

STANDIN_EXPORT status_t ddp_rmdir_rf_status(std::int32_t connection, const path_t* path, std::uint64_t token,
                                            std::uint32_t timeoutSec, std::uint32_t* done) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string where;
  const std::string more = " token=" + std::to_string(token) + " timeout=" + std::to_string(timeoutSec);
  if (const status_t status = EnterPath(s, "ddp_rmdir_rf_status", connection, path, where, more)) return status;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    *done = static_cast<std::uint32_t>(reply.Value());
    return status;
  }
  *done = s.rmdirDone ? 1 : 0;
  return kOk;
}

STANDIN_EXPORT status_t ddp_open_dir(std::int32_t connection, const path_t* path, std::uint32_t* handle) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string where;
  if (const status_t status = EnterPath(s, "ddp_open_dir", connection, path, where)) return status;
  std::error_code error;
  if (!fs::exists(where, error)) return kNotFound;
  if (!fs::is_directory(where, error)) return kFailed;
  directory_t directory;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(where, error)) {
    names.insert(entry.path().filename().string());
  }
  directory.entries = {".", ".."};
  directory.entries.insert(directory.entries.end(), names.begin(), names.end());
  *handle = s.nextDirectory++;
  s.directories[*handle] = directory;
  return kOk;
}

STANDIN_EXPORT status_t ddp_close_dir(std::uint32_t handle) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_close_dir", std::to_string(handle))) return injected;
  return s.directories.erase(handle) ? kOk : kBadHandle;
}

// The entry's name at offset 10, at most 255 bytes and its end.
STANDIN_EXPORT status_t ddp_readdir(std::uint32_t handle, std::uint8_t* entry) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_readdir", std::to_string(handle))) return injected;
  const auto found = s.directories.find(handle);
  if (found == s.directories.end()) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    reply.Field(entry, kEntryNameOffset + kEntryNameRoom);
    return status;
  }
  directory_t& directory = found->second;
  if (s.endlessDirectories == kEndlessCycle && directory.position >= directory.entries.size()) directory.position = 0;
  if (directory.position >= directory.entries.size()) return kEndOfDirectory;
  PutText(entry, kEntryNameOffset, kEntryNameRoom, directory.entries[directory.position]);
  if (s.endlessDirectories != kEndlessStuck) ++directory.position;
  return kOk;
}

STANDIN_EXPORT status_t ddp_seekdir(std::uint32_t handle, std::uint64_t offset) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_seekdir", std::to_string(handle) + " " + std::to_string(offset)))
    return injected;
  const auto found = s.directories.find(handle);
  if (found == s.directories.end()) return kBadHandle;
  found->second.position = offset;
  return kOk;
}

STANDIN_EXPORT status_t ddp_telldir(std::uint32_t handle, std::uint64_t* offset) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_telldir", std::to_string(handle))) return injected;
  const auto found = s.directories.find(handle);
  if (found == s.directories.end()) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    *offset = reply.Value();
    return status;
  }
  *offset = found->second.position;
  return kOk;
}

// ---- files ----

namespace {

// Flags of ddp_open_file: the access bits, and creation of a missing file.
constexpr std::int32_t kOpenAccessMask = 0x3;
constexpr std::int32_t kOpenCreate = 0x100;

struct extent_t {
  std::uint64_t offset;
  std::uint64_t length;
  std::uint32_t reserved;
};

bool FileOf(state_t& s, std::int32_t file, std::string& where) {
  const auto found = s.files.find(file);
  if (found == s.files.end()) return false;
  where = found->second;
  return true;
}

status_t ReadAt(const std::string& where, std::uint64_t offset, void* buffer, std::uint64_t size,
                std::uint64_t& done) {
  done = 0;
  std::ifstream in(where, std::ios::binary);
  if (!in) return kFailed;
  std::error_code error;
  const std::uint64_t length = fs::file_size(where, error);
  if (error) return kFailed;
  if (offset >= length) return kOk;
  const std::uint64_t n = std::min(size, length - offset);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
  done = static_cast<std::uint64_t>(in.gcount());
  return kOk;
}

status_t WriteAt(const std::string& where, std::uint64_t offset, const void* buffer, std::uint64_t size) {
  std::fstream out(where, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) return kFailed;
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
  return out ? kOk : kFailed;
}

}  // namespace

STANDIN_EXPORT status_t ddp_open_file(std::int32_t connection, const path_t* path, std::int32_t flags,
                                      std::uint32_t mode, std::int32_t* file) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string where;
  if (const status_t status = EnterPath(s, "ddp_open_file", connection, path, where,
                                        " " + std::to_string(flags) + " " + std::to_string(mode)))
    return status;
  std::error_code error;
  const fs::file_type type = fs::status(where, error).type();
  if (type == fs::file_type::directory) return kFailed;
  if (type == fs::file_type::not_found) {
    if (!(flags & kOpenCreate) || !(flags & kOpenAccessMask)) return kNotFound;
    std::ofstream created(where, std::ios::binary);
    if (!created) return kNotFound;
  }
  *file = s.nextFile++;
  s.files[*file] = where;
  return kOk;
}

STANDIN_EXPORT status_t ddp_close_file(std::int32_t file) {
  state_t& s = State();
  guard_t guard(s.lock);
  const status_t injected = Enter(s, "ddp_close_file", std::to_string(file));
  // The handle is gone whatever the close reports.
  const bool known = s.files.erase(file) != 0;
  if (injected) return injected;
  return known ? kOk : kBadHandle;
}

STANDIN_EXPORT status_t ddp_read(std::int32_t file, void* buffer, std::uint64_t size, std::uint64_t offset,
                                 std::uint64_t* done) {
  state_t& s = State();
  std::unique_lock<std::mutex> guard(s.lock);
  if (const status_t injected =
          Enter(s, "ddp_read", std::to_string(file) + " " + std::to_string(offset) + " " + std::to_string(size)))
    return injected;
  s.holds.WaitIfHeld(guard, "ddp_read", s.book.Calls("ddp_read"));
  std::string where;
  if (!FileOf(s, file, where)) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t fedStatus = reply.Status();
    // The count, then the bytes, never more than the room asked for.
    *done = reply.Value();
    reply.Field(buffer, static_cast<std::size_t>(size));
    return fedStatus;
  }
  const status_t status = ReadAt(where, offset, buffer, size, *done);
  if (status == kOk && s.book.Calls("ddp_read") == static_cast<std::uint64_t>(s.shortReadCall)) *done -= std::min(*done, s.shortReadBy);
  return status;
}

STANDIN_EXPORT status_t ddp_write(std::int32_t file, const void* buffer, std::uint64_t size, std::uint64_t offset,
                                  std::uint64_t* done) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected =
          Enter(s, "ddp_write", std::to_string(file) + " " + std::to_string(offset) + " " + std::to_string(size)))
    return injected;
  std::string where;
  if (!FileOf(s, file, where)) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    *done = reply.Value();
    return status;
  }
  if (const status_t status = WriteAt(where, offset, buffer, size)) return status;
  *done = size;
  if (s.book.Calls("ddp_write") == static_cast<std::uint64_t>(s.shortWriteCall)) *done = size - std::min(size, s.shortBy);
  return kOk;
}

STANDIN_EXPORT status_t ddp_synthesize_file(std::int32_t source, std::int32_t file, std::uint64_t targetOffset,
                                            std::uint32_t flags, std::uint32_t count, const extent_t* extents,
                                            std::uint32_t options, std::uint64_t* result) {
  state_t& s = State();
  guard_t guard(s.lock);
  std::string details = std::to_string(source) + " " + std::to_string(file) + " " + std::to_string(targetOffset) +
                        " " + std::to_string(flags) + " " + std::to_string(count) + " " + std::to_string(options);
  for (std::uint32_t i = 0; extents && i < count; ++i) {
    details += " " + std::to_string(extents[i].offset) + "+" + std::to_string(extents[i].length);
  }
  if (const status_t injected = Enter(s, "ddp_synthesize_file", details)) return injected;
  std::string from;
  std::string to;
  if (!FileOf(s, source, from) || !FileOf(s, file, to)) return kBadHandle;
  std::uint64_t at = targetOffset;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::vector<char> bytes(static_cast<std::size_t>(extents[i].length));
    std::uint64_t done = 0;
    if (const status_t status = ReadAt(from, extents[i].offset, bytes.data(), bytes.size(), done)) return status;
    if (done != bytes.size()) return kFailed;
    if (const status_t status = WriteAt(to, at, bytes.data(), bytes.size())) return status;
    at += done;
  }
  *result = at - targetOffset;
  return kOk;
}

STANDIN_EXPORT status_t ddp_fsync(std::int32_t file) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_fsync", std::to_string(file))) return injected;
  std::string where;
  return FileOf(s, file, where) ? kOk : kBadHandle;
}

STANDIN_EXPORT status_t ddp_fstat64(std::int32_t file, std::uint8_t* record) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_fstat64", std::to_string(file))) return injected;
  std::string where;
  if (!FileOf(s, file, where)) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    reply.Field(record, kStatSize);
    return status;
  }
  std::error_code error;
  const std::uint64_t size = fs::file_size(where, error);
  if (error) return kFailed;
  Put32(record + 20, ModeOf(fs::file_type::regular));
  Put64(record + 40, size);
  Put64(record + 48, 4096);
  Put64(record + 56, (size + 511) / 512);
  return kOk;
}

STANDIN_EXPORT status_t ddp_ftruncate(std::int32_t file, std::uint64_t size) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_ftruncate", std::to_string(file) + " " + std::to_string(size)))
    return injected;
  std::string where;
  if (!FileOf(s, file, where)) return kBadHandle;
  std::error_code error;
  fs::resize_file(where, size, error);
  return FromError(error);
}

// Write statistics: six counters, the network bytes last; read statistics:
// four counters and the compression flag.
STANDIN_EXPORT status_t ddp_get_active_write_stats(std::int32_t file, std::uint8_t* stats) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_get_active_write_stats", std::to_string(file))) return injected;
  std::string where;
  if (!FileOf(s, file, where)) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    reply.Field(stats, kWriteStatsSize);
    return status;
  }
  Put64(stats + 40, s.networkBytes);
  return kOk;
}

STANDIN_EXPORT status_t ddp_get_active_read_stats(std::int32_t file, std::uint8_t* stats) {
  state_t& s = State();
  guard_t guard(s.lock);
  if (const status_t injected = Enter(s, "ddp_get_active_read_stats", std::to_string(file))) return injected;
  std::string where;
  if (!FileOf(s, file, where)) return kBadHandle;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    const status_t status = reply.Status();
    reply.Field(stats, kReadStatsSize);
    return status;
  }
  Put64(stats + 8, 1);
  return kOk;
}

// ---- the rest of the library's exports: recorded, refused ----

#define STANDIN_UNSUPPORTED(name)               \
  STANDIN_EXPORT status_t name() {              \
    state_t& s = State();                       \
    guard_t guard(s.lock);                      \
    if (const status_t injected = Enter(s, #name)) return injected; \
    return kUnsupported;                        \
  }

STANDIN_UNSUPPORTED(ddp_event_init)
STANDIN_UNSUPPORTED(ddp_exception_init)
STANDIN_UNSUPPORTED(ddp_create_storage_unit)
STANDIN_UNSUPPORTED(ddp_rename_storage_unit)
STANDIN_UNSUPPORTED(ddp_delete_storage_unit)
STANDIN_UNSUPPORTED(ddp_get_stream_counts)
STANDIN_UNSUPPORTED(ddp_ddos_compatible)
STANDIN_UNSUPPORTED(ddp_log_to_ddos)
STANDIN_UNSUPPORTED(ddp_utime)
STANDIN_UNSUPPORTED(ddp_fchmod)
STANDIN_UNSUPPORTED(ddp_fstat)
STANDIN_UNSUPPORTED(ddp_stat)
STANDIN_UNSUPPORTED(ddp_statfs)
STANDIN_UNSUPPORTED(ddp_link)
STANDIN_UNSUPPORTED(ddp_rmdir_rf)
STANDIN_UNSUPPORTED(ddp_rewinddir)
STANDIN_UNSUPPORTED(ddp_comp_stat)
STANDIN_UNSUPPORTED(ddp_filecopy_start)
STANDIN_UNSUPPORTED(ddp_filecopy_stop)
STANDIN_UNSUPPORTED(ddp_filecopy_status)
STANDIN_UNSUPPORTED(ddp_get_filecopy_stats)
STANDIN_UNSUPPORTED(ddp_clone)
STANDIN_UNSUPPORTED(ddp_clone_start)
STANDIN_UNSUPPORTED(ddp_clone_status)
STANDIN_UNSUPPORTED(ddp_checksum_file)
STANDIN_UNSUPPORTED(ddp_checksum_alloc)
STANDIN_UNSUPPORTED(ddp_checksum_init)
STANDIN_UNSUPPORTED(ddp_checksum_update)
STANDIN_UNSUPPORTED(ddp_checksum_combine)
STANDIN_UNSUPPORTED(ddp_checksum_final)
STANDIN_UNSUPPORTED(ddp_checksum_free)
STANDIN_UNSUPPORTED(ddp_checksum_buf)
STANDIN_UNSUPPORTED(ddp_get_error_info)
STANDIN_UNSUPPORTED(ddp_snapshot_create)
STANDIN_UNSUPPORTED(ddp_snapshot_expire)
STANDIN_UNSUPPORTED(ddp_snapshot_rename)
STANDIN_UNSUPPORTED(ddp_snapshot_list)
STANDIN_UNSUPPORTED(ddp_get_dfc_server_name)
STANDIN_UNSUPPORTED(ddp_get_storage_unit_stream_counts)
STANDIN_UNSUPPORTED(ddp_reconnect_cancel)
STANDIN_UNSUPPORTED(ddp_get_token)
STANDIN_UNSUPPORTED(ddp_diff_start)
STANDIN_UNSUPPORTED(ddp_diff_status)
STANDIN_UNSUPPORTED(ddp_diff_stop)
STANDIN_UNSUPPORTED(ddp_set_params)
STANDIN_UNSUPPORTED(ddp_get_params)
STANDIN_UNSUPPORTED(ddp_set_retention_time)
// The build without it is the library that lacks its last function.
#if !defined(STANDIN_DDBOOST_WITHOUT_HA_INFO)
STANDIN_UNSUPPORTED(ddp_get_ha_info)
#endif
