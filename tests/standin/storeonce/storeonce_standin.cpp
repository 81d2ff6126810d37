// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' stand-in for the Catalyst client library, loaded in-process in
// its place. Servers are folders under a root the test names, stores their
// sub-folders, objects files named by their keys ("|" and "%" escaped).
// Server properties, store records and the combined capabilities are what
// the test sets; every call can be given a scripted status by call number,
// and every call of the command side is recorded as one line. The records
// the library fills can instead come from a run of replies the test feeds
// (tests/standin/standin_feed.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "storeonce/storeonce_sdk.h"
#include "tests/standin/standin_export.h"
#include "tests/standin/standin_feed.h"
#include "tests/support/standin_calls.h"

namespace {

using namespace storeonce;
namespace fs = std::filesystem;

// What a command session's slot points at. It keeps nothing but the host given at open, because
// the host names the server folder that later calls on the session work in.
// osCltCmd_OpenCommandSession allocates it and osCltCmd_CloseCommandSession deletes it.
struct session_t {
  std::string host;
};

// What a data session handle points at: the session number lies at byte 8.
struct data_session_t {
  // The 8 bytes of the tag are what put the number at byte 8, so the order and widths of these
  // fields must stay as they are.
  std::uint64_t tag;
  std::uint32_t number;
  std::uint32_t reserved;
};

// What a data session knows beyond its handle. It lives in state_t::dataSessions under the
// handle's address, so the handle itself stays a small fixed block. The host, store and key are
// set once at open; the seeks and transfers change the position.
struct data_state_t {
  std::string host;
  std::string store;
  std::string key;
  // Set by each seek and moved on by the bytes written, read from the file or cloned, so
  // consecutive transfers continue where the last one stopped.
  std::uint64_t position = 0;
  // Empty until the first seek, so a transfer before any seek is refused with -9998. Each seek
  // replaces the kind: after a write seek, a read or a clone is refused until its own seek has
  // run.
  std::string positionKind;  // "read", "write" or "clone"
  // Keys as osCltData_OpenParent was given them. A clone may take its bytes only from an object
  // listed here.
  std::vector<std::string> parents;
};

// One side of a queued copy. Queuing stores two of these with the same id, one as the origin and
// one as the destination, and each side is listed and cancelled on its own.
struct copy_job_t {
  std::uint64_t id;
  bool origin;
  std::string host;
  std::string store;
  std::string sourceKey;
  std::string destinationKey;
  // 1 when queued and 4 once cancelled; no other step here changes it, so a queued job never
  // finishes by itself.
  std::uint8_t status;
};

// Everything the exported calls share, guarded by the one lock. The helpers below take no lock
// themselves: an exported function or a job helper locks first and then calls them.
struct state_t {
  std::recursive_mutex lock;
  std::string root;
  std::string clientVersion = "24.1.0.1-standin";
  // Whole property blocks by host name. A listing of objects also reads the server's largest page
  // size out of them.
  std::map<std::string, std::vector<std::uint8_t>> serverProperties;
  std::map<std::string, std::vector<std::uint8_t>> storeRecords;  // host + "\n" + store
  // Starts at full size with zero bytes, because osClt_CombineCapabilities copies kSize bytes out
  // of it whether or not a test has set it.
  std::vector<std::uint8_t> combined = std::vector<std::uint8_t>(OSCLT_sCombinedCapabilitiesType::kSize);
  standin::call_book_t<std::int32_t> book;
  // Extra records, or extra bytes for osCltData_ReadBytes, by function name. The calls look it up
  // with [], so a function without an entry adds 0.
  std::map<std::string, std::uint32_t> overcounts;
  std::map<std::string, int> endless;
  std::map<std::string, std::string> metas;  // host, store, key joined by "\n"
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> times;
  std::vector<copy_job_t> jobs;
  std::uint64_t nextJobId = 1000;
  // Keyed by the handle's address, so a handle can be looked up without reading through it; one
  // that is not found is refused and never dereferenced.
  std::map<const void*, data_state_t> dataSessions;
  std::uint32_t nextSessionNumber = 500;
  // Work-in-progress extents per object (host, store, key joined).
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> wip;
  // While on, the records of the calls that fill one come from here.
  standin::feed_t feed;
};

// Built on first use, which C++ makes thread-safe, so callers can reach the lock before anything
// else has run. All calls into this loaded library share the one object.
state_t& State() {
  static state_t state;
  return state;
}

// Text out of a fixed field with a separate length. The length is cut to the field's size, so a
// length of 300 in a field of 256 reads 256 characters. No terminator is looked for, and zero
// bytes within the length become part of the text.
std::string Text(const char* field, std::uint32_t length, std::size_t size) {
  return std::string(field, std::min<std::size_t>(length, size));
}

std::string Lower(std::string text) {
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // a plain char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Builds the map keys for stores and objects. Both separators are always written, so a store key
// made from two parts ends in a newline: "host\nstore\n". Whoever sets an entry and whoever looks
// it up must both go through here to agree on that.
std::string Join(const std::string& a, const std::string& b, const std::string& c = std::string()) {
  return a + "\n" + b + "\n" + c;
}

// The scripted status of this call of the function, 0 when none; counts the call.
std::int32_t Scripted(const char* function) {
  // Each call must come here exactly once, even when it will fail for another reason later,
  // because the statuses are planted by call number. A second Scripted in the same function would
  // shift the whole script.
  state_t& s = State();
  const std::int32_t* scripted = s.book.Enter(function);
  return scripted ? *scripted : 0;
}

void Record(const std::string& line) { State().book.Log(line); }

// Turns a key into one file name. "/" would otherwise start a sub-folder and "|" is not allowed in
// Windows file names; "%" is escaped too so that the result can be turned back. The key "a/b|5%"
// becomes "a%2Fb%7C5%25".
std::string EscapeKey(const std::string& key) {
  std::string name;
  for (char c : key) {
    if (c == '|') {
      name += "%7C";
    } else if (c == '%') {
      name += "%25";
    } else if (c == '/') {
      name += "%2F";
    } else {
      name += c;
    }
  }
  return name;
}

std::string UnescapeKey(const std::string& name) {
  std::string key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A "%" counts as an escape only when two more characters follow. In "x%7C" the "%" is at 1
    // and the size is 4, so 1 + 2 < 4 holds and the escape at the very end is still decoded.
    if (name[i] == '%' && i + 2 < name.size()) {
      const std::string code = name.substr(i + 1, 2);
      // Whatever is neither 7C nor 25 is taken as "/", which fits the three codes EscapeKey
      // writes. A new escape there needs its own case here.
      key += code == "7C" ? '|' : code == "25" ? '%' : '/';
      i += 2;
    } else {
      key += name[i];
    }
  }
  return key;
}

// Reads the root from the shared state, so the caller must hold the lock. The store and host names
// are used as folder names without escaping; only object keys are escaped.
fs::path StorePath(const std::string& host, const std::string& store) { return fs::path(State().root) / host / store; }

std::string HostOf(session_slot_t* session) {
  // An empty slot gives an empty host, so a call on a session that is not open can still be
  // recorded.
  if (session == nullptr || *session == nullptr) return std::string();
  return static_cast<session_t*>(*session)->host;
}

void PutText(std::uint8_t* at, const std::string& text, std::size_t field) {
  // Copies at most field - 1 bytes and writes no terminator. The last byte, and whatever follows a
  // shorter text, keeps its old content, so the field must have been zeroed before for the text to
  // end properly.
  std::memcpy(at, text.data(), std::min(text.size(), field - 1));
}

// Writes the number in the machine's own byte order. The memcpy matters because the records are
// plain byte arrays, and an offset in one need not be aligned for a 64-bit store.
void Put64(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, sizeof(value)); }

// Stores in case-insensitive order, as the stand-in server lists them.
std::vector<std::string> Stores(const std::string& host) {
  std::vector<std::string> stores;
  // With the error code given, opening a folder that is not there leaves nothing to iterate
  // instead of throwing, so an unknown host has no stores.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(State().root) / host, error)) {
    if (entry.is_directory()) stores.push_back(entry.path().filename().string());
  }
  std::sort(stores.begin(), stores.end(), [](const auto& a, const auto& b) { return Lower(a) < Lower(b); });
  return stores;
}

// The keys of a store's files. The names are unescaped before sorting, so the order is that of the
// keys and not of their escaped forms. A store folder that is not there gives an empty list.
std::vector<std::string> Objects(const std::string& host, const std::string& store) {
  std::vector<std::string> keys;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(StorePath(host, store), error)) {
    if (entry.is_regular_file()) keys.push_back(UnescapeKey(entry.path().filename().string()));
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return Lower(a) < Lower(b); });
  return keys;
}

// A fed page: the count and more-flag as the reply says, the cursor, and a
// field for each record the page has room for.
template <class Record, class Cursor>
std::int32_t FedPage(std::uint32_t pageSize, Record* records, Cursor* cursor, std::uint8_t* more,
                     std::uint32_t* count) {
  // Each read below moves the reply on, so the order of these lines is the layout of the reply:
  // status, count, more-flag, cursor, records. Swapping two of them would change what every fed
  // page means.
  standin::feed_reply_t reply = State().feed.Next();
  const std::int32_t status = reply.Status();
  const auto reported = static_cast<std::uint32_t>(reply.Value());
  *more = static_cast<std::uint8_t>(reply.Value());
  reply.Field(cursor->bytes, sizeof(cursor->bytes));
  // Fills no more records than the page has room for, while the count goes out as the reply gave
  // it. A reply that says 5 for a page of 3 writes three records and still reports 5. Records the
  // reply has no bytes left for come out as zeros.
  for (std::uint32_t i = 0; i < std::min(reported, pageSize); ++i) reply.Field(records[i].bytes, sizeof(records[i].bytes));
  *count = reported;
  return status;
}

// A fed call that fills one record.
template <class Record>
std::int32_t FedRecord(Record* record) {
  // Takes one reply and fills the record even when the status is not 0. A reply shorter than the
  // record leaves the rest of it zero.
  standin::feed_reply_t reply = State().feed.Next();
  const std::int32_t status = reply.Status();
  reply.Field(record->bytes, sizeof(record->bytes));
  return status;
}

// The listing position lives in the cursor's first word: the index of the next record.
std::uint64_t CursorIndex(const std::uint8_t* cursor) {
  std::uint64_t index = 0;
  // Only the first 8 bytes of a cursor are used. A cursor of zeros therefore starts at the first
  // record, and the caller has to hand back the cursor it got to go on.
  std::memcpy(&index, cursor, sizeof(index));
  return index;
}

// How a listing that never ends answers (standin_storeonce_set_endless).
constexpr int kEndlessOff = 0;
// Full pages of records made up for each cursor position, "more" always set.
constexpr int kEndlessFresh = 1;
// The page of the cursor's position, "more" set, the cursor left as it was.
constexpr int kEndlessStuck = 2;
// Object listings: full pages of names outside the listed key, "more" always set.
constexpr int kEndlessForeign = 3;

int EndlessOf(const char* function) {
  const auto found = State().endless.find(function);
  // Looks up without inserting, so functions no test has set stay out of the map and count as not
  // endless.
  return found == State().endless.end() ? kEndlessOff : found->second;
}

}  // namespace

// ---- Controls of the tests -------------------------------------------------

STANDIN_EXPORT void standin_storeonce_reset(const char* root) {
  // Gives a test a fresh start with its own root. The folders on disk are not touched. Open data
  // sessions and the job id counter are kept too, so a handle opened before still resolves and job
  // ids go on rising across resets.
  state_t& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.lock);
  s.root = root;
  s.clientVersion = "24.1.0.1-standin";
  s.serverProperties.clear();
  s.storeRecords.clear();
  // Zeroed at full size rather than cleared, since osClt_CombineCapabilities copies kSize bytes
  // from it.
  s.combined.assign(OSCLT_sCombinedCapabilitiesType::kSize, 0);
  s.book.Clear();
  s.overcounts.clear();
  s.endless.clear();
  s.metas.clear();
  s.times.clear();
  s.jobs.clear();
  s.wip.clear();
  s.nextSessionNumber = 500;
  s.feed.Set(nullptr, 0);
}

// The calls that fill records (client and server properties, combined
// capabilities, the store, object and copy-job pages, the data session's
// properties and object, read counts with their bytes, flush sizes, the
// work-in-progress counts) answer from these replies from now on: a page
// is its count, its more-flag, its cursor and then one field per record up
// to the page's room. The other calls work on the folders as ever. An empty
// run ends the feed.
STANDIN_EXPORT void standin_storeonce_feed(const std::uint8_t* bytes, std::size_t size) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  // Copies the bytes, so the caller's buffer may go once this returns. The feed starts at the
  // first reply again, even when one was already running.
  State().feed.Set(bytes, size);
}

STANDIN_EXPORT void standin_storeonce_set_client_version(const char* version) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  State().clientVersion = version;
}

STANDIN_EXPORT void standin_storeonce_set_server_properties(const char* host, const void* block) {
  // The block must hold kSize bytes; all of them are copied, so the caller's memory is not needed
  // afterwards. Setting a host again replaces its block.
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  State().serverProperties[host].assign(bytes, bytes + OSCMN_sServerPropertiesType::kSize);
}

STANDIN_EXPORT void standin_storeonce_set_store_record(const char* host, const char* store, const void* block) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  // Kept by host and store name. A listing copies the whole block into the store's record and then
  // overwrites only the name field, so the name inside the block does not matter.
  State().storeRecords[Join(host, store)].assign(bytes, bytes + OSCMN_sObjectStoreInfoType::kSize);
}

STANDIN_EXPORT void standin_storeonce_set_combined(const void* block) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  State().combined.assign(bytes, bytes + OSCLT_sCombinedCapabilitiesType::kSize);
}

// The n-th call of the function returns statuses[n] when that is not 0.
STANDIN_EXPORT void standin_storeonce_script(const char* function, const std::int32_t* statuses,
                                             std::uint32_t count) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  // Drops the function's former script first, so statuses from two scripts never mix. A count of 0
  // just removes the script.
  State().book.Unplant(function);
  for (std::uint32_t call = 0; call < count; ++call) {
    // Call numbers start at 1 while the array starts at 0. The statuses {0, 0, -5} plant a single
    // entry: -5 for call 3. Zeros are skipped, which leaves those calls to do their normal work.
    if (statuses[call] != 0) State().book.Plant(function, call + 1, statuses[call]);
  }
}

// Listings of the function never end, in the way `mode` says (0: they end again).
STANDIN_EXPORT void standin_storeonce_set_endless(const char* function, int mode) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  // Any mode other than 0 keeps the more-flag set in the listings that ask for it. Whether records
  // are made up and whether the cursor moves depends on the mode, as the constants above describe.
  State().endless[function] = mode;
}

// A listing of the function reports this many records more than it was asked for.
STANDIN_EXPORT void standin_storeonce_set_overcount(const char* function, std::uint32_t extra) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  State().overcounts[function] = extra;
}

STANDIN_EXPORT void standin_storeonce_set_object_times(const char* host, const char* store, const char* key,
                                                       std::uint64_t time1, std::uint64_t time2) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  // Takes effect at the next object listing, which puts the pair into the record of this key. The
  // key must match exactly, upper and lower case included.
  State().times[Join(host, store, key)] = {time1, time2};
}

// The recorded calls, one line each; returns the length the whole text needs.
STANDIN_EXPORT std::size_t standin_storeonce_calls(char* buffer, std::size_t size) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  return standin::copy_text(State().book.Text(), buffer, size);
}

STANDIN_EXPORT std::size_t standin_storeonce_object_meta(const char* host, const char* store, const char* key,
                                                         char* buffer, std::size_t size) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  // Asking for an object without metadata adds an empty entry and returns 0, the same answer as
  // for an object whose metadata is empty.
  const std::string& text = State().metas[Join(host, store, key)];
  if (buffer != nullptr && size > 0) {
    // Keeps one byte for the terminator and returns the full length whatever was copied. With
    // "hello" and a size of 3 the buffer holds "he" and the result is 5, so the caller can see
    // that the text was cut. A null buffer asks for the length alone.
    const std::size_t copied = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return text.size();
}

// ---- The library -----------------------------------------------------------

STANDIN_EXPORT const char* osClt_ErrorNumToString(std::int32_t number) {
  // One text per number for the library's life, so any thread may hold one while others ask. Not
  // a buffer per thread: the leak checker reads every thread's TLS blocks at exit, and crashed
  // there on this library's block once the tests had unloaded it.
  static std::mutex lock;
  static std::map<std::int32_t, std::string> texts;
  std::lock_guard<std::mutex> guard(lock);
  // A std::map never moves its entries when others are added, so the pointer handed out stays
  // good. Each text is filled once and not changed after that.
  std::string& text = texts[number];
  if (text.empty()) text = "Stand-in status " + std::to_string(number);
  return text.c_str();
}

STANDIN_EXPORT std::int32_t osClt_GetClientProperties(OSCLT_sClientPropertiesType* properties) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  // The script comes before the feed, so a call that a script fails takes no reply from the run
  // and the next call gets it.
  if (const std::int32_t status = Scripted("osClt_GetClientProperties")) return status;
  if (State().feed.On()) return FedRecord(properties);
  PutText(properties->bytes + sdk::kClientVersion, State().clientVersion, sdk::kClientVersionField);
  return 0;
}

STANDIN_EXPORT OSCLT_sLogLevelType osClt_SessionLogLevel(std::int32_t level) {
  // Adding 100 makes the translated level differ from the raw one: level 3 becomes 103 in the
  // recorded open call. A client that passed its own number on without translating it would show
  // up as 3. No shared state is read, so no lock is taken.
  return OSCLT_sLogLevelType{static_cast<std::uint32_t>(level) + 100};
}

STANDIN_EXPORT std::int32_t osClt_CombineCapabilities(const void*, const void*, const void*, const void*,
                                                      OSCLT_sCombinedCapabilitiesType* result) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  if (const std::int32_t status = Scripted("osClt_CombineCapabilities")) return status;
  if (State().feed.On()) return FedRecord(result);
  // The four capability blocks passed in are ignored; the result is whatever the test set, or
  // zeros after a reset.
  std::memcpy(result->bytes, State().combined.data(), OSCLT_sCombinedCapabilitiesType::kSize);
  return 0;
}

STANDIN_EXPORT std::int32_t osCltCmd_OpenCommandSession(const OSCLT_sSessionLogDescriptorType* log,
                                                        const OSCLT_sSessionOptionsType* options,
                                                        const OSCMN_sAddressPortType* address,
                                                        const OSCMN_sCredentialsType* credentials,
                                                        session_slot_t* session) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const std::string host = Text(address->host, address->length, kSdkTextField);
  // Recorded before the script is asked, so an open that is made to fail still leaves its line.
  // The two option flags are read as raw bytes at the sdk offsets.
  Record("osCltCmd_OpenCommandSession host=" + host + " port=" + std::to_string(address->port) +
         " tag=" + Text(credentials->tag, credentials->tagLength, kSdkTextField) +
         " user=" + Text(credentials->user, credentials->userLength, kSdkTextField) +
         " password=" + Text(credentials->password, credentials->passwordLength, kSdkTextField) +
         " log=" + Text(log->name, log->nameLength, kSdkLogNameField) + " level=" + std::to_string(log->level.level) +
         " path=" + Text(log->path, log->pathLength, kSdkLogPathField) + " limit=" + std::to_string(log->sizeLimit) +
         " compression=" + std::to_string(options->bytes[sdk::kOptionsCompressionDisabled]) +
         " checksums=" + std::to_string(options->bytes[sdk::kOptionsChecksumsDisabled]));
  // A scripted failure returns before the slot is written, so no session exists and there is
  // nothing to close.
  if (const std::int32_t status = Scripted("osCltCmd_OpenCommandSession")) return status;
  *session = new session_t{host};
  return 0;
}

STANDIN_EXPORT std::int32_t osCltCmd_CloseCommandSession(session_slot_t* session) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  // The host has to be read before the delete below, since it lies in the session being freed.
  Record("osCltCmd_CloseCommandSession host=" + HostOf(session));
  delete static_cast<session_t*>(*session);
  *session = nullptr;
  // The script is asked last, so even a close that reports a failure has freed the session and
  // emptied the slot. Callers must not close again after an error.
  return Scripted("osCltCmd_CloseCommandSession");
}

STANDIN_EXPORT std::int32_t osCltCmd_GetServerProperties(session_slot_t* session,
                                                         OSCMN_sServerPropertiesType* properties) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  Record("osCltCmd_GetServerProperties host=" + HostOf(session));
  if (const std::int32_t status = Scripted("osCltCmd_GetServerProperties")) return status;
  if (State().feed.On()) return FedRecord(properties);
  const auto found = State().serverProperties.find(HostOf(session));
  // A host no test has set properties for leaves the caller's block as it was and still returns 0.
  if (found != State().serverProperties.end()) std::memcpy(properties->bytes, found->second.data(), found->second.size());
  return 0;
}

STANDIN_EXPORT std::int32_t osCltCmd_ListObjectStores(session_slot_t* session,
                                                      const OSCMN_sObjectStoreListFilterType* filter,
                                                      std::uint32_t pageSize, OSCMN_sObjectStoreInfoType* records,
                                                      void*, OSCMN_sListCursorType* cursor, std::uint8_t* more,
                                                      std::uint32_t* count) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const std::string key = Text(filter->key, filter->length, kSdkObjectKeyFilterField);
  Record("osCltCmd_ListObjectStores host=" + HostOf(session) + " key=" + key +
         " match=" + std::to_string(filter->matchOnly) + " page=" + std::to_string(pageSize));
  if (const std::int32_t status = Scripted("osCltCmd_ListObjectStores")) return status;
  if (State().feed.On()) return FedPage(pageSize, records, cursor, more, count);
  std::vector<std::string> stores = Stores(HostOf(session));
  if (filter->matchOnly != 0) {
    // Match-only compares store names without regard to case, so "Store1" finds the folder
    // "store1". Without match-only the key is ignored here and every store of the host is listed.
    std::erase_if(stores, [&](const std::string& store) { return Lower(store) != Lower(key); });
  }
  // The index counts within the list as filtered in this call. The list is built anew for each
  // page, so stores added or removed between two pages shift what the next page shows.
  const std::uint64_t first = CursorIndex(cursor->bytes);
  const int endless = EndlessOf("osCltCmd_ListObjectStores");
  if (endless == kEndlessFresh) {
    stores.clear();
    // Makes up just enough names to fill the page the cursor points at. With the cursor at 4 and a
    // page of 2 the names run from endless0 to endless5, and the records hold endless4 and
    // endless5. The filter has no effect in this mode.
    for (std::uint64_t i = 0; i < first + pageSize; ++i) stores.push_back("endless" + std::to_string(i));
  }
  std::uint32_t written = 0;
  // A cursor at or past the end writes nothing. With five stores and a page of 2, the calls start
  // at 0, 2 and 4 and write 2, 2 and 1 records.
  for (std::uint64_t i = first; i < stores.size() && written < pageSize; ++i, ++written) {
    std::uint8_t* record = records[written].bytes;
    const auto set = State().storeRecords.find(Join(HostOf(session), stores[i]));
    if (set != State().storeRecords.end()) {
      std::memcpy(record, set->second.data(), set->second.size());
    } else {
      // Without a set record, only this number, one flag and the name are written; the other bytes
      // of the caller's record stay as they were. The number is the store's place in the list plus
      // one.
      Put64(record + sdk::kStoreValue, i + 1);
      record[sdk::kStoreAllowsMode1] = 1;
    }
    // Clears the name a set record brought along. PutText writes no terminator, so without this a
    // longer old name would show behind a shorter new one.
    std::memset(record + sdk::kStoreName, 0, sdk::kStoreNameField);
    PutText(record + sdk::kStoreName, stores[i], sdk::kStoreNameField);
  }
  // In the stuck mode the cursor is left alone, so a client that goes on asking gets the same page
  // each time. Otherwise it moves by the records really written, not by the count reported with an
  // overcount.
  if (endless != kEndlessStuck) Put64(cursor->bytes, first + written);
  *more = first + written < stores.size() || endless != kEndlessOff ? 1 : 0;
  *count = written + State().overcounts["osCltCmd_ListObjectStores"];
  return 0;
}

STANDIN_EXPORT std::int32_t osCltCmd_ListObjects(session_slot_t* session, const OSCMN_sKeyType* store,
                                                 const OSCMN_sObjectListFilterType* filter, std::uint64_t,
                                                 std::uint8_t, std::uint32_t pageSize,
                                                 OSCMN_sObjectInfoType* records, void*, OSCMN_sListOutputType*,
                                                 OSCMN_sListCursorType* cursor, std::uint8_t* more,
                                                 std::uint32_t* count) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const std::string host = HostOf(session);
  const std::string storeName = Text(store->text, store->length, kSdkTextField);
  const std::string key = Text(filter->key, filter->length, kSdkObjectKeyFilterField);
  Record("osCltCmd_ListObjects host=" + host + " store=" + storeName + " key=" + key +
         " match=" + std::to_string(filter->matchOnly) + " page=" + std::to_string(pageSize));
  if (const std::int32_t status = Scripted("osCltCmd_ListObjects")) return status;
  if (State().feed.On()) return FedPage(pageSize, records, cursor, more, count);
  std::vector<std::string> keys = Objects(host, storeName);
  // Match-only lists the one key; otherwise the listing runs from the key on,
  // and the client drops what lies beyond its prefix.
  if (filter->length != 0) {
    std::erase_if(keys, [&](const std::string& object) {
      // Two different comparisons: match-only wants the exact key, case included, while a listing
      // from a key on ignores case, as the sort order does. With the key "b", the object "A" is
      // dropped and "B1" and "c" stay.
      return filter->matchOnly != 0 ? object != key : Lower(object) < Lower(key);
    });
  }
  // The page is the smaller of what the client asked for and what the server's properties allow.
  // Asking for 500 where the properties say 100 gives 100 records and a set more-flag if there are
  // others. A 0 in the properties means no limit.
  std::uint32_t limit = pageSize;
  const auto props = State().serverProperties.find(host);
  if (props != State().serverProperties.end()) {
    std::uint64_t most = 0;
    std::memcpy(&most, props->second.data() + sdk::kServerMaxListObjects, sizeof(most));
    if (most != 0 && most < limit) limit = static_cast<std::uint32_t>(most);
  }
  const std::uint64_t first = CursorIndex(cursor->bytes);
  const int endless = EndlessOf("osCltCmd_ListObjects");
  if (endless == kEndlessFresh || endless == kEndlessForeign) {
    keys.clear();
    // Fresh names start with the key asked for, so they belong to the listing. Foreign names start
    // with "~" instead, so a client that filters by prefix has to notice on its own that nothing
    // more will match.
    const std::string stem = endless == kEndlessFresh ? key : std::string("~");
    for (std::uint64_t i = 0; i < first + limit; ++i) keys.push_back(stem + "endless" + std::to_string(i));
  }
  std::uint32_t written = 0;
  for (std::uint64_t i = first; i < keys.size() && written < limit; ++i, ++written) {
    std::uint8_t* record = records[written].bytes;
    // The place in the filtered list plus 7, so the same object can carry another number when the
    // filter changes.
    Put64(record + sdk::kObjectValue, i + 7);
    PutText(record + sdk::kObjectName, keys[i], sdk::kObjectNameField);
    std::error_code error;
    // The size comes from the file on disk under its escaped name. A made-up name of an endless
    // listing has no such file; file_size then returns its error value, and the size field holds
    // all ones.
    Put64(record + sdk::kObjectSize,
          static_cast<std::uint64_t>(fs::file_size(StorePath(host, storeName) / EscapeKey(keys[i]), error)));
    Put64(record + sdk::kObjectValue288, 288);
    // Objects without set times keep whatever the caller's record held in the two time fields.
    const auto times = State().times.find(Join(host, storeName, keys[i]));
    if (times != State().times.end()) {
      Put64(record + sdk::kObjectTime1, times->second.first);
      Put64(record + sdk::kObjectTime2, times->second.second);
    }
  }
  if (endless != kEndlessStuck) Put64(cursor->bytes, first + written);
  *more = first + written < keys.size() || endless != kEndlessOff ? 1 : 0;
  *count = written + State().overcounts["osCltCmd_ListObjects"];
  return 0;
}

STANDIN_EXPORT std::int32_t osCltCmd_CreateObject(session_slot_t* session, const OSCMN_sKeyType* store,
                                                  const OSCMN_sKeyType* object,
                                                  const OSCMN_sObjectStorageModeType* mode,
                                                  const OSCMN_sTagListType* tags, const OSCMN_sObjectMetaType* meta) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const std::string host = HostOf(session);
  const std::string storeName = Text(store->text, store->length, kSdkTextField);
  const std::string key = Text(object->text, object->length, kSdkTextField);
  Record("osCltCmd_CreateObject host=" + host + " store=" + storeName + " key=" + key +
         " mode=" + std::to_string(mode->dedupMode) + " block=" + std::to_string(mode->blockSize) +
         " tags=" + Text(tags->text, tags->length, kSdkTagListField) + " meta=" + std::to_string(meta->size));
  if (const std::int32_t status = Scripted("osCltCmd_CreateObject")) return status;
  // The unnamed stream is opened and closed within this statement. It creates an empty file, or
  // with trunc empties one that is already there, so creating an existing object discards its
  // content.
  std::ofstream(StorePath(host, storeName) / EscapeKey(key), std::ios::binary | std::ios::trunc);
  // The metadata is read up to its terminator; the size given beside it is only recorded. A null
  // text is stored as empty. The tags go no further than the recorded line.
  State().metas[Join(host, storeName, key)] = meta->text != nullptr ? std::string(meta->text) : std::string();
  return 0;
}

STANDIN_EXPORT std::int32_t osCltCmd_ModifyObjectMeta(session_slot_t* session, const OSCMN_sKeyType* store,
                                                      const OSCMN_sKeyType* object, const OSCMN_sTagListType* tags,
                                                      const OSCMN_sObjectMetaType* meta) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const std::string host = HostOf(session);
  const std::string storeName = Text(store->text, store->length, kSdkTextField);
  const std::string key = Text(object->text, object->length, kSdkTextField);
  Record("osCltCmd_ModifyObjectMeta host=" + host + " store=" + storeName + " key=" + key +
         " tags=" + Text(tags->text, tags->length, kSdkTagListField) + " meta=" + std::to_string(meta->size));
  if (const std::int32_t status = Scripted("osCltCmd_ModifyObjectMeta")) return status;
  // Replaces the metadata as a whole; nothing of the old text is kept. The object's file is not
  // touched.
  State().metas[Join(host, storeName, key)] = meta->text != nullptr ? std::string(meta->text) : std::string();
  return 0;
}

// The status of deleting an object that is not there.
constexpr std::int32_t kObjectNotFound = -1910;

STANDIN_EXPORT std::int32_t osCltCmd_DeleteObject(session_slot_t* session, const OSCMN_sKeyType* store,
                                                  const OSCMN_sKeyType* object) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const std::string host = HostOf(session);
  const std::string storeName = Text(store->text, store->length, kSdkTextField);
  const std::string key = Text(object->text, object->length, kSdkTextField);
  Record("osCltCmd_DeleteObject host=" + host + " store=" + storeName + " key=" + key);
  if (const std::int32_t status = Scripted("osCltCmd_DeleteObject")) return status;
  std::error_code error;
  // fs::remove returns false both when there is no such file and when removing it failed, so both
  // cases give kObjectNotFound.
  return fs::remove(StorePath(host, storeName) / EscapeKey(key), error) ? 0 : kObjectNotFound;
}

STANDIN_EXPORT std::int32_t osCltCmd_QueueObjectCopyJob(
    session_slot_t* session, const OSCMN_sKeyType* sourceStore, const OSCMN_sKeyType* sourceObject,
    const OSCMN_sExtentType* extent, const OSCMN_sAddressType* destinationHost, std::uint16_t commandPort,
    std::uint16_t dataPort, const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* destinationStore,
    const OSCMN_sKeyType* destinationObject, std::uint64_t further, const OSCMN_sStringType* reference,
    std::uint64_t* jobId) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  state_t& s = State();
  // The id is taken before the script is asked, so a queue call that is made to fail uses one up.
  // If the first call is scripted to fail, the next job gets 1001 and not 1000.
  copy_job_t job{s.nextJobId++,
                 true,
                 HostOf(session),
                 Text(sourceStore->text, sourceStore->length, kSdkTextField),
                 Text(sourceObject->text, sourceObject->length, kSdkTextField),
                 Text(destinationObject->text, destinationObject->length, kSdkTextField),
                 1};
  Record("osCltCmd_QueueObjectCopyJob host=" + job.host + " store=" + job.store + " key=" + job.sourceKey +
         " offset=" + std::to_string(extent->offset) + " length=" + std::to_string(extent->length) +
         " to=" + Text(destinationHost->host, destinationHost->length, kSdkTextField) + " ports=" +
         std::to_string(commandPort) + "," + std::to_string(dataPort) +
         " user=" + Text(credentials->user, credentials->userLength, kSdkTextField) +
         " dstore=" + Text(destinationStore->text, destinationStore->length, kSdkTextField) +
         " dkey=" + job.destinationKey + " further=" + std::to_string(further) +
         " ref=" + Text(reference->text, reference->length, kSdkTextField));
  if (const std::int32_t status = Scripted("osCltCmd_QueueObjectCopyJob")) return status;
  *jobId = job.id;
  // Nothing is copied between the folders. The job exists only as entries in the list, for the
  // list and cancel calls to find.
  s.jobs.push_back(job);
  // The destination side sees the same job under the destination store.
  copy_job_t destination = job;
  // Same id and same keys, but the other host and store, so the listing by destination finds this
  // entry and the listing by origin finds the first one.
  destination.origin = false;
  destination.host = Text(destinationHost->host, destinationHost->length, kSdkTextField);
  destination.store = Text(destinationStore->text, destinationStore->length, kSdkTextField);
  s.jobs.push_back(destination);
  return 0;
}

namespace {

// Shared by both cancel calls. The origin flag picks the side, since the two entries of one job
// have the same id. Cancelling one side leaves the status of the other as it was.
std::int32_t CancelJob(const char* function, bool origin, session_slot_t* session, const OSCMN_sKeyType* store,
                       std::uint64_t jobId) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const std::string storeName = Text(store->text, store->length, kSdkTextField);
  Record(std::string(function) + " host=" + HostOf(session) + " store=" + storeName + " id=" + std::to_string(jobId));
  if (const std::int32_t status = Scripted(function)) return status;
  for (copy_job_t& job : State().jobs) {
    if (job.id == jobId && job.origin == origin && job.store == storeName) {
      // Nothing checks the old status, so cancelling the same job twice returns 0 both times. Only
      // a job not found on this side in this store gives -1.
      job.status = 4;
      return 0;
    }
  }
  return -1;
}

// Decides whether a job belongs in a listing: the side and the store must fit, and then each
// filter that is set must agree. Filters left unset let every job through.
bool Matches(const copy_job_t& job, bool origin, const std::string& store,
             const OSCMN_sObjectCopyJobListFilterType& filter) {
  if (job.origin != origin || job.store != store) return false;
  if (filter.statusSet != 0 && job.status != filter.status) return false;
  // The filter carries separate ids and keys for each side; only those of the side being listed
  // are looked at.
  const std::uint64_t* ids = origin ? filter.originJobIds : filter.destinationJobIds;
  // A first id of 0 means no id filter at all, so the ids have to be filled from the front. Once
  // the first is set, the job's id has to be one of the kSdkCopyJobFilterIds slots.
  if (ids[0] != 0 && std::find(ids, ids + kSdkCopyJobFilterIds, job.id) == ids + kSdkCopyJobFilterIds) return false;
  const OSCMN_sCopyJobKeyFilterType& key = origin ? filter.originObjectKey : filter.destinationObjectKey;
  if (key.set != 0 &&
      Text(key.key, key.length, kSdkTextField) != (origin ? job.sourceKey : job.destinationKey)) {
    return false;
  }
  return true;
}

// Does the work of both job listings, which differ in the side and in whether they report a
// further count. The name passed in selects the script, the endless mode and the overcount, so
// each listing is controlled separately.
std::int32_t ListJobs(const char* function, bool origin, session_slot_t* session, const OSCMN_sKeyType* store,
                      const OSCMN_sObjectCopyJobListFilterType* filter, std::uint32_t pageSize,
                      OSCMN_sObjectCopyJobType* records, OSCMN_sCopyJobListCursorType* cursor, std::uint8_t* more,
                      std::uint32_t* count, std::uint32_t* further) {
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  const std::string storeName = Text(store->text, store->length, kSdkTextField);
  Record(std::string(function) + " host=" + HostOf(session) + " store=" + storeName +
         " page=" + std::to_string(pageSize));
  if (const std::int32_t status = Scripted(function)) return status;
  if (State().feed.On()) {
    // A fed page has no field for this output, so it is set to 0 here rather than left as the
    // caller had it.
    if (further != nullptr) *further = 0;
    return FedPage(pageSize, records, cursor, more, count);
  }
  std::vector<const copy_job_t*> jobs;
  for (const copy_job_t& job : State().jobs) {
    // Pointers into the shared list are enough because the lock is held until the function
    // returns, so no job can be added or removed meanwhile.
    if (Matches(job, origin, storeName, *filter)) jobs.push_back(&job);
  }
  const std::uint64_t first = CursorIndex(cursor->bytes);
  const int endless = EndlessOf(function);
  const copy_job_t madeUp{1, origin, "", "", "", "", 1};
  // Every entry points at the one made-up job, so an endless listing repeats id 1 on all its
  // records. The job is a local and the pointers to it end with this call.
  if (endless == kEndlessFresh) jobs.assign(first + pageSize, &madeUp);
  std::uint32_t written = 0;
  for (std::uint64_t i = first; i < jobs.size() && written < pageSize; ++i, ++written) {
    std::uint8_t* record = records[written].bytes;
    Put64(record + 0, jobs[i]->id);
    // The status is a single byte in the job but is written as 64 bits, which also clears the
    // seven bytes after it.
    Put64(record + 8, jobs[i]->status);
    for (std::size_t k = 0; k < sdk::kCopyJobStatisticsCount; ++k) {
      // Each statistic gets a value that tells its job and its place: job 1000 has 100000, 100001,
      // 100002 and so on. A field read from the wrong offset therefore shows a wrong number.
      Put64(record + sdk::kCopyJobStatistics + 8 * k, jobs[i]->id * 100 + k);
    }
  }
  if (endless != kEndlessStuck) Put64(cursor->bytes, first + written);
  *more = first + written < jobs.size() || endless != kEndlessOff ? 1 : 0;
  *count = written + State().overcounts[function];
  // The number of all jobs that passed the filter, not just those on this page and not those still
  // to come.
  if (further != nullptr) *further = static_cast<std::uint32_t>(jobs.size());
  return 0;
}

}  // namespace

STANDIN_EXPORT std::int32_t osCltCmd_CancelOriginObjectCopyJob(session_slot_t* session, const OSCMN_sKeyType* store,
                                                               std::uint64_t jobId) {
  return CancelJob("osCltCmd_CancelOriginObjectCopyJob", true, session, store, jobId);
}

STANDIN_EXPORT std::int32_t osCltCmd_CancelDestinationObjectCopyJob(session_slot_t* session,
                                                                    const OSCMN_sKeyType* store, std::uint64_t jobId) {
  return CancelJob("osCltCmd_CancelDestinationObjectCopyJob", false, session, store, jobId);
}

STANDIN_EXPORT std::int32_t osCltCmd_ListOriginObjectCopyJobs(
    session_slot_t* session, const OSCMN_sKeyType* store, const OSCMN_sObjectCopyJobListFilterType* filter,
    std::uint32_t, std::uint32_t pageSize, OSCMN_sObjectCopyJobType* records, OSCMN_sCopyJobListCursorType* cursor,
    std::uint8_t* more, std::uint32_t* count, std::uint32_t* further) {
  return ListJobs("osCltCmd_ListOriginObjectCopyJobs", true, session, store, filter, pageSize, records, cursor, more,
                  count, further);
}

STANDIN_EXPORT std::int32_t osCltCmd_ListDestinationObjectCopyJobs(
    session_slot_t* session, const OSCMN_sKeyType* store, const OSCMN_sObjectCopyJobListFilterType* filter,
    std::uint32_t, std::uint32_t pageSize, OSCMN_sObjectCopyJobType* records, OSCMN_sCopyJobListCursorType* cursor,
    std::uint8_t* more, std::uint32_t* count) {
  // This call has no further output among its parameters, which is why null is passed and ListJobs
  // tests for it.
  return ListJobs("osCltCmd_ListDestinationObjectCopyJobs", false, session, store, filter, pageSize, records, cursor,
                  more, count, nullptr);
}

// The names the client resolves but does not call yet: each answers
// "not supported" (a status of the stand-in's own).
#define STANDIN_UNCALLED(name) \
  STANDIN_EXPORT std::int32_t name() { return -9999; }

// With C linkage the parameters are not part of the exported name, so an empty parameter list is
// enough for the client to resolve each of these.
STANDIN_UNCALLED(osClt_SetBlackoutNow)
STANDIN_UNCALLED(osClt_ListConnectedCoFCServers)
STANDIN_UNCALLED(osClt_FreeCoFCServerArray)
STANDIN_UNCALLED(osCltCmd_OpenTeamedCommandSession)
STANDIN_UNCALLED(osCltCmd_SetServerProperties)
STANDIN_UNCALLED(osCltCmd_SetClientPermissionsChecking)
STANDIN_UNCALLED(osCltCmd_ListClientPermissions)
STANDIN_UNCALLED(osCltCmd_CreateClientPermissions)
STANDIN_UNCALLED(osCltCmd_ModifyClientPermissions)
STANDIN_UNCALLED(osCltCmd_ModifyClientPassword)
STANDIN_UNCALLED(osCltCmd_DeleteClientPermissions)
STANDIN_UNCALLED(osCltCmd_ListObjectStoreClientPermissions)
STANDIN_UNCALLED(osCltCmd_AddObjectStoreClientPermission)
STANDIN_UNCALLED(osCltCmd_RemoveObjectStoreClientPermission)
STANDIN_UNCALLED(osCltCmd_CreateObjectStore)
STANDIN_UNCALLED(osCltCmd_ModifyObjectStore)
STANDIN_UNCALLED(osCltCmd_DeleteObjectStore)
STANDIN_UNCALLED(osCltCmd_TeamedExpandObjectStore)
STANDIN_UNCALLED(osCltCmd_TeamedContractObjectStore)
STANDIN_UNCALLED(osCltCmd_ListObjectsCount)
STANDIN_UNCALLED(osCltCmd_TeamedExpandObject)
#ifndef STANDIN_STOREONCE_LACKS_TEAMED_CONTRACT_OBJECT
STANDIN_UNCALLED(osCltCmd_TeamedContractObject)
#endif
STANDIN_UNCALLED(osCltCmd_ListObjectDataJobs)
STANDIN_UNCALLED(osCltCmd_ListObjectDataJobsCount)
STANDIN_UNCALLED(osCltCmd_ListOriginObjectCopyJobsCount)
STANDIN_UNCALLED(osCltCmd_ListDestinationObjectCopyJobsCount)
STANDIN_UNCALLED(osCltData_OpenTeamedObjectDataSession)
STANDIN_UNCALLED(osCltData_SeekToWriteBytesVarFix)
STANDIN_UNCALLED(osCltData_SeekToWriteSections)
STANDIN_UNCALLED(osCltData_SeekToReadSections)
STANDIN_UNCALLED(osCltData_MatchSectionManifest)
STANDIN_UNCALLED(osCltData_StoreSection)
STANDIN_UNCALLED(osCltData_GetSectionManifest)
STANDIN_UNCALLED(osCltData_GetSectionChunks)
STANDIN_UNCALLED(osCltData_TeamedObjectGetExtentRegions)

// ---- Data sessions ---------------------------------------------------------
// Objects are the files of the store folder; a session reads and writes its
// object at the position the last seek set. Every call is recorded as
// "name n=<session number> ..." lines.

namespace {

// Turns a handle into its session, or null for an empty slot or an unknown address. The pointer
// leads into the map's entry, so it stays good until that session is closed, even while others
// open.
data_state_t* DataOf(session_slot_t* session) {
  if (session == nullptr || *session == nullptr) return nullptr;
  const auto found = State().dataSessions.find(*session);
  return found == State().dataSessions.end() ? nullptr : &found->second;
}

std::string NumberOf(session_slot_t* session) {
  // Reads through the handle, so it may be called only after DataOf has found it;
  // STANDIN_DATA_CALL keeps that order.
  return std::to_string(static_cast<data_session_t*>(*session)->number);
}

fs::path ObjectPath(const data_state_t& data) { return StorePath(data.host, data.store) / EscapeKey(data.key); }

std::uint64_t SizeOf(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // An object that is not there counts as 0 bytes, which makes a read of it report its end.
  return error ? 0 : static_cast<std::uint64_t>(size);
}

void WriteAt(const fs::path& path, std::uint64_t offset, const char* data, std::uint64_t count) {
  // Opening with both in and out keeps the existing content and does not create a file that is
  // missing. With out alone the file would be emptied on every write.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(data, static_cast<std::streamsize>(count));
}

// Returned by STANDIN_DATA_CALL before it records or counts, so a call on an unknown handle leaves
// no line and does not use up a scripted status.
constexpr std::int32_t kInvalidSession = -1901;
constexpr std::int32_t kWipInserted = -1402;
constexpr std::int32_t kReadPartial = -3207;
constexpr std::int32_t kReadEnd = -3208;

}  // namespace

// The scripted status of the call and the record line of every data call;
// a handle the stand-in did not give out is refused.
#define STANDIN_DATA_CALL(name, detail)                                               \
  std::lock_guard<std::recursive_mutex> lock(State().lock);                           \
  data_state_t* data = DataOf(session);                                               \
  if (data == nullptr) return kInvalidSession;                                        \
  Record(std::string(name) + " n=" + NumberOf(session) + (detail));                   \
  const std::int32_t scripted = Scripted(name)

STANDIN_EXPORT std::int32_t osCltData_OpenObjectDataSession(
    const OSCLT_sSessionLogDescriptorType* log, const OSCLT_sSessionOptionsType* options,
    const OSCMN_sAddressPortType* address, const OSCMN_sCredentialsType* credentials, const OSCMN_sKeyType* store,
    const OSCMN_sKeyType* object, const OSCMN_sStringType* jobReference, session_slot_t* session,
    OSCMN_sServerPropertiesType* serverProperties, OSCMN_sObjectStoreInfoType*, OSCMN_sObjectInfoType* objectInfo,
    std::uint64_t* value) {
  // Written out without STANDIN_DATA_CALL because there is no session to look up yet.
  std::lock_guard<std::recursive_mutex> lock(State().lock);
  state_t& s = State();
  data_state_t data;
  data.host = Text(address->host, address->length, kSdkTextField);
  data.store = Text(store->text, store->length, kSdkTextField);
  data.key = Text(object->text, object->length, kSdkTextField);
  Record("osCltData_OpenObjectDataSession host=" + data.host + " port=" + std::to_string(address->port) +
         " store=" + data.store + " key=" + data.key +
         " user=" + Text(credentials->user, credentials->userLength, kSdkTextField) +
         " ref=" + Text(jobReference->text, jobReference->length, kSdkTextField) +
         " log=" + Text(log->path, log->pathLength, kSdkLogPathField) +
         " compression=" + std::to_string(options->bytes[sdk::kOptionsCompressionDisabled]) +
         " checksums=" + std::to_string(options->bytes[sdk::kOptionsChecksumsDisabled]));
  if (const std::int32_t status = Scripted("osCltData_OpenObjectDataSession")) return status;
  std::int32_t fed = 0;
  if (s.feed.On()) {
    standin::feed_reply_t reply = s.feed.Next();
    fed = reply.Status();
    reply.Field(serverProperties->bytes, sizeof(serverProperties->bytes));
    reply.Field(objectInfo->bytes, sizeof(objectInfo->bytes));
    *value = reply.Value();
    // A failed fed open has already filled the outputs but makes no handle, so the caller's slot
    // stays as it was.
    if (fed != 0) return fed;
  } else {
    // Opening never creates an object. When no feed is on, the file must exist already, usually
    // through osCltCmd_CreateObject.
    if (!fs::is_regular_file(ObjectPath(data))) return kObjectNotFound;
    const auto props = s.serverProperties.find(data.host);
    if (props != s.serverProperties.end())
      std::memcpy(serverProperties->bytes, props->second.data(), props->second.size());
    // Of the object's record only the size is written here. The object store's record is not
    // filled at all, and its parameter has no name for that reason.
    Put64(objectInfo->bytes + sdk::kObjectSize, SizeOf(ObjectPath(data)));
    *value = 0;
  }
  // Numbers start at 500 after a reset and rise with each session opened, so a test can foretell
  // the "n=" in the recorded lines.
  auto* handle = new data_session_t{0x5354414e44494e, s.nextSessionNumber++, 0};
  // The map holds the state and the caller's slot holds the handle; both must exist for later
  // calls to be accepted.
  s.dataSessions[handle] = data;
  *session = handle;
  return 0;
}

STANDIN_EXPORT std::int32_t osCltData_CloseObjectDataSession(session_slot_t* session, OSCLT_sCloseDataResultType*) {
  STANDIN_DATA_CALL("osCltData_CloseObjectDataSession", "");
  // The map entry goes first, while its key is still at hand in the slot. From here on the macro's
  // data pointer is dead and must not be used. The scripted status is a copy, so it can still be
  // returned after the session is gone.
  State().dataSessions.erase(*session);
  delete static_cast<data_session_t*>(*session);
  *session = nullptr;
  return scripted;
}

STANDIN_EXPORT std::int32_t osCltData_SeekToWriteBytes(session_slot_t* session, std::uint64_t offset,
                                                       std::uint8_t setEnd, std::uint8_t lowBandwidth,
                                                       std::uint32_t bufferSize) {
  STANDIN_DATA_CALL("osCltData_SeekToWriteBytes", " offset=" + std::to_string(offset) +
                                                      " end=" + std::to_string(setEnd) +
                                                      " low=" + std::to_string(lowBandwidth) +
                                                      " buffer=" + std::to_string(bufferSize));
  if (scripted != 0) return scripted;
  // The end flag makes the offset the object's new size: a longer file is cut there, a shorter one
  // is extended with zeros. Without the flag only the position changes.
  if (setEnd != 0) {
    std::error_code error;
    fs::resize_file(ObjectPath(*data), offset, error);
  }
  data->position = offset;
  data->positionKind = "write";
  return 0;
}

STANDIN_EXPORT std::int32_t osCltData_SeekToReadBytes(session_slot_t* session, std::uint64_t offset,
                                                      std::uint8_t flag, std::uint32_t bufferSize) {
  STANDIN_DATA_CALL("osCltData_SeekToReadBytes", " offset=" + std::to_string(offset) + " flag=" +
                                                     std::to_string(flag) + " buffer=" + std::to_string(bufferSize));
  // A scripted failure leaves the old position and kind in force, so a later transfer goes on from
  // the seek before this one.
  if (scripted != 0) return scripted;
  data->position = offset;
  data->positionKind = "read";
  return 0;
}

STANDIN_EXPORT std::int32_t osCltData_WriteBytes(session_slot_t* session, const OSCLT_sTransferType* request) {
  // The macro places this text after its null check, so reading data->position here is fine. The
  // line shows the position before the write moves it.
  STANDIN_DATA_CALL("osCltData_WriteBytes", " at=" + std::to_string(data->position) +
                                                " count=" + std::to_string(request->count));
  if (scripted != 0) return scripted;
  if (data->positionKind != "write") return -9998;
  WriteAt(ObjectPath(*data), data->position, static_cast<const char*>(request->buffer), request->count);
  // Moves on by the count asked for, so two writes of 100 bytes after a seek to 0 land at 0 and
  // 100.
  data->position += request->count;
  return 0;
}

// Delivers what lies between the position and the object's end: fewer
// bytes than asked is -3207, none -3208; a scripted status replaces those.
// An overcount set for it is added to the count it reports.
STANDIN_EXPORT std::int32_t osCltData_ReadBytes(session_slot_t* session, OSCLT_sTransferType* request) {
  STANDIN_DATA_CALL("osCltData_ReadBytes", " at=" + std::to_string(data->position) +
                                               " count=" + std::to_string(request->count));
  // Unlike the other transfers, this one does not return a scripted status at once. It still
  // delivers the bytes and the count first, so a test can pair a status of its choice with real
  // data.
  if (data->positionKind != "read") return -9998;
  if (State().feed.On()) {
    // The count as the reply says, the bytes never beyond the room asked for.
    standin::feed_reply_t reply = State().feed.Next();
    const std::int32_t status = reply.Status();
    const std::uint32_t asked = request->count;
    request->count = static_cast<std::uint32_t>(reply.Value());
    // Copies at most the bytes asked for and zeroes the rest of that room. A reply may report 900
    // for a request of 100; then 100 bytes are written and the count says 900. The session's
    // position does not move.
    reply.Field(request->buffer, asked);
    return scripted != 0 ? scripted : status;
  }
  const std::uint64_t size = SizeOf(ObjectPath(*data));
  // Comparing first keeps the subtraction from wrapping when the position lies past the end; that
  // case has 0 bytes left.
  const std::uint64_t left = data->position < size ? size - data->position : 0;
  const std::uint32_t asked = request->count;
  const std::uint32_t delivered = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, request->count));
  std::ifstream file(ObjectPath(*data), std::ios::binary);
  file.seekg(static_cast<std::streamoff>(data->position));
  file.read(static_cast<char*>(request->buffer), delivered);
  // The overcount changes only what is reported. The position below moves by the bytes really
  // delivered.
  request->count = delivered + State().overcounts["osCltData_ReadBytes"];
  data->position += delivered;
  if (scripted != 0) return scripted;
  // With a file of 100 bytes, the position at 90 and 20 asked for, 10 bytes come with
  // kReadPartial; the next read finds nothing left and gives kReadEnd. A request for 0 bytes
  // before the end returns 0.
  if (delivered == 0 && left == 0) return kReadEnd;
  return delivered < asked ? kReadPartial : 0;
}

STANDIN_EXPORT std::int32_t osCltData_SeekToCloneExtents(session_slot_t* session, std::uint64_t offset,
                                                         std::uint8_t flag, std::uint32_t cache) {
  STANDIN_DATA_CALL("osCltData_SeekToCloneExtents", " offset=" + std::to_string(offset) + " flag=" +
                                                        std::to_string(flag) + " cache=" + std::to_string(cache));
  if (scripted != 0) return scripted;
  // This is where cloned bytes will land in the session's own object. Where they come from is
  // given with each osCltData_CloneExtent request.
  data->position = offset;
  data->positionKind = "clone";
  return 0;
}

STANDIN_EXPORT std::int32_t osCltData_OpenParent(session_slot_t* session, const OSCMN_sKeyType* parent,
                                                 OSCMN_sObjectInfoType*) {
  // Built before the macro because the macro's detail text uses it. It reads only the caller's
  // argument, so it needs no lock.
  const std::string key = Text(parent->text, parent->length, kSdkTextField);
  STANDIN_DATA_CALL("osCltData_OpenParent", " parent=" + key);
  if (scripted != 0) return scripted;
  // Parents are looked up in the session's own store, so an object of another store cannot be
  // opened as one.
  if (!fs::is_regular_file(StorePath(data->host, data->store) / EscapeKey(key))) return kObjectNotFound;
  data->parents.push_back(key);
  return 0;
}

STANDIN_EXPORT std::int32_t osCltData_CloseParent(session_slot_t* session, const OSCMN_sKeyType* parent) {
  const std::string key = Text(parent->text, parent->length, kSdkTextField);
  STANDIN_DATA_CALL("osCltData_CloseParent", " parent=" + key);
  if (scripted != 0) return scripted;
  // Removes every entry equal to the key, so a parent opened twice is gone after one close. The
  // case has to match here, and a key that is not open still returns 0.
  std::erase(data->parents, key);
  return 0;
}

// Copies the range of an open parent to the clone position.
STANDIN_EXPORT std::int32_t osCltData_CloneExtent(session_slot_t* session, const OSCLT_sCloneExtentType* request,
                                                  std::uint64_t*, OSCLT_sCloneResultType*) {
  const std::string key = Text(request->key, request->length, kSdkTextField);
  STANDIN_DATA_CALL("osCltData_CloneExtent", " source=" + key + " offset=" + std::to_string(request->offset) +
                                                 " size=" + std::to_string(request->size) +
                                                 " at=" + std::to_string(data->position));
  if (scripted != 0) return scripted;
  // Keys name parents whatever their case.
  const auto parent = std::find_if(data->parents.begin(), data->parents.end(),
                                   [&](const std::string& open) { return Lower(open) == Lower(key); });
  if (data->positionKind != "clone" || parent == data->parents.end()) return -9998;
  // Uses the spelling the parent was opened with, not the one in the request, because file names
  // may be case-sensitive.
  const fs::path source = StorePath(data->host, data->store) / EscapeKey(*parent);
  // The offset is tested first so that the subtraction cannot wrap. For a parent of 1000 bytes,
  // offset 900 with size 200 is refused, since only 100 bytes are left; size 100 is accepted.
  // Nothing is written when the range does not fit.
  if (request->offset > SizeOf(source) || request->size > SizeOf(source) - request->offset) return -9997;
  // The range is read whole before the target is opened for writing, so the two files are never
  // open for the copy at the same moment through one stream.
  std::vector<char> bytes(request->size);
  std::ifstream in(source, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(request->offset));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  WriteAt(ObjectPath(*data), data->position, bytes.data(), bytes.size());
  data->position += request->size;
  return 0;
}

STANDIN_EXPORT std::int32_t osCltData_Flush(session_slot_t* session, std::uint64_t* size, std::uint64_t*,
                                            OSCLT_sFlushResultType*, OSCLT_sFlushResult2Type*) {
  STANDIN_DATA_CALL("osCltData_Flush", " size=" + std::to_string(SizeOf(ObjectPath(*data))));
  // A scripted failure returns with the size output unset. There is nothing to write out here, as
  // WriteAt closes its file after each write.
  if (scripted != 0) return scripted;
  if (State().feed.On()) {
    standin::feed_reply_t reply = State().feed.Next();
    const std::int32_t status = reply.Status();
    *size = reply.Value();
    return status;
  }
  *size = SizeOf(ObjectPath(*data));
  return 0;
}

STANDIN_EXPORT std::int32_t osCltData_GetClientThroughputStatistics(session_slot_t* session,
                                                                    OSCLT_sThroughputStatisticsType* statistics,
                                                                    std::uint64_t, std::uint64_t) {
  STANDIN_DATA_CALL("osCltData_GetClientThroughputStatistics", "");
  // Zeroed before the scripted status is returned, so the caller gets defined numbers even with a
  // failure. The two numbers passed in are not used.
  std::memset(statistics->bytes, 0, sizeof(statistics->bytes));
  return scripted;
}

// An offset inside an extent inserted before is -1402; an extent past the
// object's end grows it.
STANDIN_EXPORT std::int32_t osCltData_InsertWIPExtent(session_slot_t* session, const OSCMN_sExtentType* extent) {
  STANDIN_DATA_CALL("osCltData_InsertWIPExtent", " offset=" + std::to_string(extent->offset) +
                                                     " length=" + std::to_string(extent->length));
  if (scripted != 0) return scripted;
  // The extents belong to the object and not to the session, so a second session on the same
  // object sees them, and they last after a close until the next reset. It must be a reference, or
  // the insert below would go into a copy.
  auto& extents = State().wip[Join(data->host, data->store, data->key)];
  for (const auto& [offset, length] : extents) {
    // The end is exclusive: after an extent at 0 with length 100, an insert at 99 is refused and
    // one at 100 is accepted.
    if (extent->offset >= offset && extent->offset < offset + length) return kWipInserted;
  }
  extents.emplace_back(extent->offset, extent->length);
  const fs::path path = ObjectPath(*data);
  // Only grows the file. An extent that ends within the object leaves its size and content alone,
  // and the bytes added by growing read as zeros.
  if (extent->offset + extent->length > SizeOf(path)) {
    std::error_code error;
    fs::resize_file(path, extent->offset + extent->length, error);
  }
  return 0;
}

STANDIN_EXPORT std::int32_t osCltData_CheckWIPManifest(session_slot_t* session, std::uint64_t* value) {
  STANDIN_DATA_CALL("osCltData_CheckWIPManifest", "");
  // The script does not stop this call early: a reply is taken and the value is filled either way,
  // and a scripted status only replaces the one returned.
  if (State().feed.On()) {
    standin::feed_reply_t reply = State().feed.Next();
    const std::int32_t status = reply.Status();
    *value = reply.Value();
    return scripted != 0 ? scripted : status;
  }
  *value = State().wip[Join(data->host, data->store, data->key)].size();
  return scripted;
}

STANDIN_EXPORT std::int32_t osCltData_CheckParentWIPManifest(session_slot_t* session, const OSCMN_sKeyType* parent,
                                                             std::uint64_t* value) {
  const std::string key = Text(parent->text, parent->length, kSdkTextField);
  STANDIN_DATA_CALL("osCltData_CheckParentWIPManifest", " parent=" + key);
  *value = State().wip[Join(data->host, data->store, key)].size();
  return scripted;
}

STANDIN_EXPORT std::int32_t osCltData_VerifyExtent(session_slot_t* session, std::uint64_t a, std::uint32_t b,
                                                   std::uint64_t c) {
  STANDIN_DATA_CALL("osCltData_VerifyExtent",
                    " a=" + std::to_string(a) + " b=" + std::to_string(b) + " c=" + std::to_string(c));
  // Nothing is verified: the numbers go into the recorded line as they came, and the result is the
  // scripted status or 0.
  return scripted;
}
