// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the NFS 4.1 client library: the 40 exports the program
// resolves, over local folders. A session of (host, mount) works in the
// folder a test mapped to them; paths below the mount are joined to it.
// Tests drive it through one more export, Nfs41StandinControl, with lines of
// tab-separated fields:
//   map <host> <mount> <folder>         sessions of host and mount use folder
//   fail <export> <n> <code> <message>  the n-th call of export from now fails (n 0: every call)
//   short <n>                           the n-th WriteNfsFile from now writes and reports one byte less
//   shortread <n>                       the n-th ReadNfsFile from now reads and reports one byte less
//   type <path> <t>                     items at path report type t
//   entry <name>                        searches begun from now list one more entry of that name,
//                                       with the record of the directory searched ("entry" alone: none)
//   log <level> <tag> <message>         calls the log callback, when one is set
//   count <export>                      replies the calls of export so far (StrFree, MemFree too)
//   calls                               replies one line per call of the logged exports
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "tests/standin/standin_export.h"
#include "tests/support/standin_calls.h"

namespace fs = std::filesystem;

namespace {

#pragma pack(push, 1)
// Every export that can fail returns this by value. Packing drops the padding, so the fields lie
// at offsets 0, 1 and 9. The message is a separate malloc block that the caller owns, or null on
// success.
struct status_t {
  std::uint8_t ok;
  char* message;
  std::int32_t code;
};
#pragma pack(pop)
// 1 + 8 + 4 bytes: this holds only while the struct is packed and pointers are 8 bytes wide, so a
// 32-bit build stops here.
static_assert(sizeof(status_t) == 13);

// The item record, 2,120 bytes.
struct record_t {
  std::int64_t times[6];  // creation, access, modify: seconds and nanoseconds + padding
  std::int32_t type;
  std::uint32_t padding1;
  std::uint64_t size;
  std::uint32_t mode;
  char owner[1024];
  char group[1024];
  std::uint32_t padding2;
};
// 48 + 4 + 4 + 8 + 4 + 1024 + 1024 + 4 = 2120. The explicit padding fields make every byte of the
// layout visible, so a changed field shows up here.
static_assert(sizeof(record_t) == 2120);

using log_callback_t = void (*)(std::int32_t, const char*, const char*);

struct failure_t {
  std::int32_t code;
  std::string message;
};

// What has been stored for one item beyond its local file. While set is false the record is made
// up from the file itself; security is kept apart from that flag and may be filled alone.
struct item_meta_t {
  record_t record{};
  std::vector<std::uint8_t> security;
  bool set = false;
};

// One listing, taken when the search begins. names and locals run in parallel, so index i must
// mean the same entry in both; next is the index of the first entry not yet handed out.
struct search_t {
  std::vector<std::string> names;   // full paths on the server: mount and path below it
  std::vector<std::string> locals;  // the same in the local folder
  std::size_t next = 0;
};

// The folder is copied in when the session is made, so a later map request does not move a session
// that already exists.
struct session_t {
  std::string folder;
  std::string mount;
};

// Everything the exports share. The lock guards all of it, and sessions, handles and searches draw
// their ids from the one counter, so an id of one kind is not mistaken for another.
struct state_t {
  std::mutex lock;
  std::map<std::pair<std::string, std::string>, std::string> folders;
  // Host, mount and index to session id. Ids start at 1, which leaves 0 to mean that no session
  // was made for the key yet.
  std::map<std::tuple<std::string, std::string, std::int32_t>, std::uint32_t> sessionIds;
  std::map<std::uint32_t, session_t> sessions;
  std::map<std::uint32_t, std::string> handles;   // file or item id -> local path
  std::map<std::uint32_t, search_t> searches;
  std::map<std::string, item_meta_t> meta;  // by local path
  // Keyed by local path, compared as text with the paths that Local and the directory listing
  // build, so a type request must spell the path the same way.
  std::map<std::string, std::int32_t> types;
  standin::call_book_t<failure_t> book;
  // The number of the call to cut short, counted from the first WriteNfsFile, not a countdown.
  // Calls are counted before they are compared, so the initial 0 matches none.
  std::uint64_t shortWrite = 0;
  bool shortEvery = false;
  std::uint64_t shortRead = 0;
  // Searches that never end: 1, the directory's entries again and again; 2,
  // empty batches; each with "more to follow".
  int endlessFind = 0;
  // A name a search lists after the directory's own entries, as a server may send any text.
  bool extraEntry = false;
  // May be empty on purpose, which is why a separate flag says whether there is an extra entry.
  std::string extraName;
  std::uint32_t nextId = 1;
  log_callback_t callback = nullptr;
};

// Built on the first call, whichever export makes it; the language makes that first construction
// thread-safe.
state_t& State() {
  static state_t state;
  return state;
}

// Must use malloc, because StrFree releases the text with free. The extra byte is for the
// terminating zero.
char* Dup(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

status_t Ok() { return status_t{1, nullptr, 0}; }
status_t Fail(std::int32_t code, const std::string& message) { return status_t{0, Dup(message), code}; }

// Counts the call; a planted failure for it comes back as true.
bool Planted(state_t& s, const std::string& name, status_t& status) {
  const failure_t* planted = s.book.Enter(name);
  if (planted == nullptr) return false;
  status = Fail(planted->code, planted->message);
  return true;
}

// Opens the body of an export: it brings s into scope, holds the lock until the export returns,
// counts the call and returns a planted failure before any argument is looked at. The mutex is not
// recursive, so an export that uses this must not call another export that locks.
#define STANDIN_ENTER(name)                     \
  state_t& s = State();                         \
  std::lock_guard<std::mutex> guard(s.lock);    \
  {                                             \
    status_t planted{};                         \
    if (Planted(s, name, planted)) return planted; \
  }

// Turns a path below the mount into a local one. With folder /tmp/a, the path /docs/x loses its
// leading slash and gives /tmp/a/docs/x; left in place, the slash would make the path absolute and
// the join would discard the folder. An empty path or "/" gives the folder itself. found is false
// for an unknown session or a null path.
std::string Local(const state_t& s, std::uint32_t session, const char* path, bool& found) {
  auto it = s.sessions.find(session);
  found = it != s.sessions.end() && path != nullptr;
  if (!found) return {};
  std::string below = path;
  while (!below.empty() && (below.front() == '/' || below.front() == '\\')) below.erase(0, 1);
  return below.empty() ? it->second.folder : (fs::path(it->second.folder) / below).string();
}

// Needs s, so it comes after STANDIN_ENTER. The flag is named after the variable, which lets one
// function use the macro twice, as RenameNfsItem does.
#define STANDIN_LOCAL(var, session, path)                          \
  bool var##Found = false;                                         \
  const std::string var = Local(s, session, path, var##Found);     \
  if (!var##Found) return Fail(10052, "Unknown session");

// A handle is only a remembered path, with no stream kept open; each read or write opens the file
// anew. Opening the same path twice gives two independent ids.
std::uint32_t NewHandle(state_t& s, const std::string& local) {
  const std::uint32_t id = s.nextId++;
  s.handles[id] = local;
  return id;
}

// The pointer leads into the map, so it is good only under the lock and until that id is erased.
// Null means the id is unknown.
const std::string* Handle(const state_t& s, std::uint32_t id) {
  auto it = s.handles.find(id);
  return it == s.handles.end() ? nullptr : &it->second;
}

// A type set by a test wins; otherwise a directory is 2 and anything else 1.
std::int32_t TypeOf(const state_t& s, const std::string& local) {
  auto it = s.types.find(local);
  if (it != s.types.end()) return it->second;
  return fs::is_directory(local) ? 2 : 1;
}

// Builds the record from a stored one, if SetNfsFileAttributes left it, or from the local file.
// Type and size are worked out anew in both cases, so the stored values of those two are never
// reported.
record_t RecordOf(state_t& s, const std::string& local) {
  item_meta_t& m = s.meta[local];
  // A copy, so the values filled in below are not kept and the next call looks at the file again.
  record_t r = m.record;
  if (!m.set) {
    std::error_code ec;
    const auto mtime = fs::last_write_time(local, ec);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                             .count();
    // The one modification time serves as all three times. The slots between them, for the
    // nanoseconds, stay 0 from the zeroed record.
    r.times[0] = r.times[2] = r.times[4] = seconds;
    r.mode = fs::is_directory(local) ? 0755 : 0644;
    std::strcpy(r.owner, "root@localdomain");
    std::strcpy(r.group, "root@localdomain");
  }
  r.type = TypeOf(s, local);
  std::error_code ec;
  r.size = fs::is_regular_file(local) ? fs::file_size(local, ec) : 0;
  return r;
}

// Empty fields in the middle are kept, but a tab at the very end adds none: "type", tab, path, tab
// gives two fields, not three, and so is not taken as a type request. An empty line gives no
// fields.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// Avoids a doubled slash: "/" and "a" give "/a", "/exp" and "a" give "/exp/a". An empty dir gives
// the bare name.
std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

// Takes the lock itself instead of using STANDIN_ENTER, so control requests are neither counted
// nor open to planted failures. A request must match in its number of fields as well as its name;
// one that only changes settings leaves the reply text empty.
STANDIN_EXPORT std::uint32_t Nfs41StandinControl(const char* request, char* reply, std::uint32_t replySize) {
  state_t& s = State();
  std::string answer;
  log_callback_t callback = nullptr;
  std::vector<std::string> f = Split(request);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (f.size() == 4 && f[0] == "map") {
      s.folders[{f[1], f[2]}] = f[3];
    } else if (f.size() == 5 && f[0] == "fail") {
      const std::uint64_t n = std::strtoull(f[2].c_str(), nullptr, 10);
      // Turns "from now" into an absolute call number: after 3 calls, n = 2 plants the failure on
      // the 5th. 0 must be passed on unchanged, as it stands for every call.
      s.book.Plant(f[1], n == 0 ? 0 : s.book.Calls(f[1]) + n, failure_t{std::atoi(f[3].c_str()), f[4]});
    } else if (f.size() == 2 && f[0] == "short") {
      const std::uint64_t n = std::strtoull(f[1].c_str(), nullptr, 10);
      // 0 shortens every write from here on; any other number ends that mode and leaves a single
      // short write.
      s.shortEvery = n == 0;
      s.shortWrite = s.book.Calls("WriteNfsFile") + n;
    } else if (f.size() == 2 && f[0] == "shortread") {
      // There is no "every" form here: n = 0 names a call already made, so no later read is
      // shortened.
      s.shortRead = s.book.Calls("ReadNfsFile") + std::strtoull(f[1].c_str(), nullptr, 10);
    } else if (f.size() == 3 && f[0] == "type") {
      s.types[f[1]] = std::atoi(f[2].c_str());
    } else if (f.size() == 4 && f[0] == "log") {
      // Only the pointer is fetched under the lock; the call itself waits until the lock is
      // released.
      callback = s.callback;
    } else if (!f.empty() && f[0] == "entry") {
      // The name is the rest of the line as it is: it may be empty or hold tabs.
      const std::string line = request;
      // "entry" is 5 characters and the tab is the sixth, so the name starts at index 6. A line of
      // exactly 6 characters therefore asks for an entry with an empty name, while the bare word
      // switches the extra entry off.
      s.extraEntry = line.size() > 5;
      s.extraName = s.extraEntry ? line.substr(6) : std::string();
    } else if (f.size() == 2 && f[0] == "endless") {
      // 1 and 2 choose the modes described at endlessFind; 0 goes back to searches that end.
      s.endlessFind = std::atoi(f[1].c_str());
    } else if (f.size() == 2 && f[0] == "count") {
      answer = std::to_string(s.book.Calls(f[1]));
    } else if (f.size() == 1 && f[0] == "calls") {
      answer = s.book.Text();
    } else {
      answer = "unknown request";
    }
  }
  // Outside the lock: the callback may call back in.
  if (callback != nullptr) callback(std::atoi(f[1].c_str()), f[2].c_str(), f[3].c_str());
  return static_cast<std::uint32_t>(standin::copy_text(answer, reply, replySize));
}

// Exported so that a look-up by name succeeds. Like the others of this form it takes no arguments,
// touches no state and is not counted; it only reports that it was called.
STANDIN_EXPORT status_t CreateNfsSession() { return Fail(10004, "CreateNfsSession is not called"); }

// Gives the same id again for the same host, mount and index, while another index gets a session
// of its own. The host and mount must have been mapped first, or the result is code 2.
STANDIN_EXPORT status_t CreateOrGetNfsSession(const char* host, std::uint16_t port, const char* mount,
                                              std::int32_t index, std::uint32_t* session) {
  STANDIN_ENTER("CreateOrGetNfsSession");
  // Logged before the folder is looked up, so a call for an unmapped mount still shows in the log;
  // one stopped by a planted failure does not.
  s.book.Log("CreateOrGetNfsSession " + std::string(host) + " " + std::to_string(port) + " " + mount + " " +
                    std::to_string(index));
  auto folder = s.folders.find({host, mount});
  if (folder == s.folders.end()) return Fail(2, std::string("No export ") + mount + " on " + host);
  // Looking up a new key inserts it with id 0, which the next line takes as the sign to make the
  // session.
  auto& id = s.sessionIds[{host, mount, index}];
  if (id == 0) {
    id = s.nextId++;
    s.sessions[id] = session_t{folder->second, mount};
  }
  *session = id;
  return Ok();
}

// An unknown id is no error. Handles opened through the session keep working, since they hold
// their own local path.
STANDIN_EXPORT status_t CloseNfsSession(std::uint32_t session) {
  STANDIN_ENTER("CloseNfsSession");
  s.sessions.erase(session);
  return Ok();
}

STANDIN_EXPORT status_t GetStorageInfo() { return Fail(10004, "GetStorageInfo is not called"); }
STANDIN_EXPORT status_t IsNfsHost() { return Fail(10004, "IsNfsHost is not called"); }

STANDIN_EXPORT status_t OpenNfsFile(std::uint32_t session, const char* path, std::uint32_t* file) {
  STANDIN_ENTER("OpenNfsFile");
  STANDIN_LOCAL(local, session, path);
  // Directories are refused here; they can be opened through OpenNfsItem.
  if (!fs::is_regular_file(local)) return Fail(2, std::string("No file ") + path);
  *file = NewHandle(s, local);
  return Ok();
}

STANDIN_EXPORT status_t OpenNfsItem(std::uint32_t session, const char* path, std::uint32_t* item) {
  STANDIN_ENTER("OpenNfsItem");
  STANDIN_LOCAL(local, session, path);
  if (!fs::exists(local)) return Fail(2, std::string("No item ") + path);
  *item = NewHandle(s, local);
  return Ok();
}

// A file that already exists is opened with its content kept, not truncated or refused. The
// unnamed third argument is ignored.
STANDIN_EXPORT status_t CreateNfsFile(std::uint32_t session, const char* path, std::uint32_t, std::uint32_t* file) {
  STANDIN_ENTER("CreateNfsFile");
  STANDIN_LOCAL(local, session, path);
  s.book.Log(std::string("CreateNfsFile ") + path);
  if (!fs::is_directory(fs::path(local).parent_path())) return Fail(2, std::string("No parent of ") + path);
  // The temporary stream creates the empty file and closes it at once.
  if (!fs::exists(local)) std::ofstream(local, std::ios::binary);
  *file = NewHandle(s, local);
  return Ok();
}

STANDIN_EXPORT status_t CreateNfsDirectory(std::uint32_t session, const char* path) {
  STANDIN_ENTER("CreateNfsDirectory");
  STANDIN_LOCAL(local, session, path);
  s.book.Log(std::string("CreateNfsDirectory ") + path);
  // Checked first so that an existing item gets its own code, 17; a failure to create, such as a
  // missing parent, gives 2.
  if (fs::exists(local)) return Fail(17, std::string("Exists: ") + path);
  std::error_code ec;
  if (!fs::create_directory(local, ec)) return Fail(2, std::string("Cannot create ") + path);
  return Ok();
}

// A missing item is an answer, not a failure: the status is ok and the flag 0.
STANDIN_EXPORT status_t IsExists(std::uint32_t session, const char* path, std::uint8_t* exists) {
  STANDIN_ENTER("IsExists");
  STANDIN_LOCAL(local, session, path);
  *exists = fs::exists(local) ? 1 : 0;
  return Ok();
}

// Closes ids from both the file and the item calls, as they share one map. Closing the same id
// twice fails the second time.
STANDIN_EXPORT status_t CloseNfsItem(std::uint32_t id) {
  STANDIN_ENTER("CloseNfsItem");
  if (s.handles.erase(id) == 0) return Fail(10025, "Unknown id");
  return Ok();
}

STANDIN_EXPORT status_t ReadNfsFile(std::uint32_t file, std::uint64_t offset, void* buffer, std::uint32_t count,
                                    std::uint32_t* read) {
  STANDIN_ENTER("ReadNfsFile");
  const std::string* local = Handle(s, file);
  if (local == nullptr) return Fail(10025, "Unknown id");
  s.book.Log("ReadNfsFile " + std::to_string(offset) + " " + std::to_string(count));
  std::ifstream in(*local, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  // The call was counted on entry, so Calls gives the number of this very read. The test for count
  // > 0 keeps count - 1 from wrapping round to 4294967295. Near the end of the file fewer bytes
  // arrive, and gcount reports how many.
  in.read(static_cast<char*>(buffer), count > 0 && s.book.Calls("ReadNfsFile") == s.shortRead ? count - 1 : count);
  *read = static_cast<std::uint32_t>(in.gcount());
  return Ok();
}

STANDIN_EXPORT status_t WriteNfsFile(std::uint32_t file, std::uint64_t offset, std::uint32_t count,
                                     const void* buffer, std::uint32_t* written) {
  STANDIN_ENTER("WriteNfsFile");
  const std::string* local = Handle(s, file);
  if (local == nullptr) return Fail(10025, "Unknown id");
  s.book.Log("WriteNfsFile " + std::to_string(offset) + " " + std::to_string(count));
  std::uint32_t n = count;
  // A short write still returns an ok status: of 4096 bytes, 4095 are written and reported, so the
  // caller can notice it only by the count.
  if (count > 0 && (s.shortEvery || s.book.Calls("WriteNfsFile") == s.shortWrite)) --n;
  // Opening for input as well keeps the existing content; output alone would truncate the file.
  // This mode does not create a missing file either, so the write then fails with code 5.
  std::fstream out(*local, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(static_cast<const char*>(buffer), n);
  if (!out) return Fail(5, "Write failed");
  *written = n;
  return Ok();
}

// Each write closes its stream before returning, so nothing is left to flush and only the id is
// checked.
STANDIN_EXPORT status_t FlushNfsFile(std::uint32_t file) {
  STANDIN_ENTER("FlushNfsFile");
  if (Handle(s, file) == nullptr) return Fail(10025, "Unknown id");
  return Ok();
}

STANDIN_EXPORT status_t GetNfsFileSize(std::uint32_t file, std::uint64_t* size) {
  STANDIN_ENTER("GetNfsFileSize");
  const std::string* local = Handle(s, file);
  if (local == nullptr) return Fail(10025, "Unknown id");
  std::error_code ec;
  *size = fs::file_size(*local, ec);
  return ec ? Fail(5, ec.message()) : Ok();
}

// Works both ways: a smaller size cuts the file off, a larger one extends it with zeros.
STANDIN_EXPORT status_t SetNfsFileSize(std::uint32_t file, std::uint64_t size) {
  STANDIN_ENTER("SetNfsFileSize");
  const std::string* local = Handle(s, file);
  if (local == nullptr) return Fail(10025, "Unknown id");
  s.book.Log("SetNfsFileSize " + std::to_string(size));
  std::error_code ec;
  fs::resize_file(*local, size, ec);
  return ec ? Fail(5, ec.message()) : Ok();
}

STANDIN_EXPORT status_t GetNfsFileAttributes() { return Fail(10004, "GetNfsFileAttributes is not called"); }

// Stores the record for later queries and also applies its size to a regular file. A caller that
// only wants to change times or mode must pass the current size; a record with size 0 empties the
// file.
STANDIN_EXPORT status_t SetNfsFileAttributes(std::uint32_t item, const record_t* record) {
  STANDIN_ENTER("SetNfsFileAttributes");
  const std::string* local = Handle(s, item);
  if (local == nullptr) return Fail(10025, "Unknown id");
  item_meta_t& m = s.meta[*local];
  m.record = *record;
  m.set = true;
  if (fs::is_regular_file(*local)) {
    std::error_code ec;
    fs::resize_file(*local, record->size, ec);
  }
  return Ok();
}

STANDIN_EXPORT status_t SetNfsFileCreateTime() { return Fail(10004, "SetNfsFileCreateTime is not called"); }
STANDIN_EXPORT status_t SetNfsFileAccessTime() { return Fail(10004, "SetNfsFileAccessTime is not called"); }
STANDIN_EXPORT status_t SetNfsFileModifyTime() { return Fail(10004, "SetNfsFileModifyTime is not called"); }
STANDIN_EXPORT status_t SetNfsFileModeAndUids() { return Fail(10004, "SetNfsFileModeAndUids is not called"); }

// The record is filled in before the security bytes are checked, so it is already written when the
// call fails with 10005; used is set only on success.
STANDIN_EXPORT status_t GetNfsFileAndSecurityAttributes(std::uint32_t item, record_t* record, std::uint8_t* buffer,
                                                        std::uint32_t size, std::uint32_t* used) {
  STANDIN_ENTER("GetNfsFileAndSecurityAttributes");
  const std::string* local = Handle(s, item);
  if (local == nullptr) return Fail(10025, "Unknown id");
  *record = RecordOf(s, *local);
  const std::vector<std::uint8_t>& security = s.meta[*local].security;
  // 100 stored bytes do not fit a size of 64, but do fit one of exactly 100.
  if (security.size() > size) return Fail(10005, "Security buffer too small");
  // With nothing stored the buffer is not touched.
  if (!security.empty()) std::memcpy(buffer, security.data(), security.size());
  *used = static_cast<std::uint32_t>(security.size());
  return Ok();
}

STANDIN_EXPORT status_t SetFileSecurityAttributes(std::uint32_t item, const std::uint8_t* bytes,
                                                  std::uint32_t count) {
  STANDIN_ENTER("SetFileSecurityAttributes");
  const std::string* local = Handle(s, item);
  if (local == nullptr) return Fail(10025, "Unknown id");
  // Replaces what was stored before; a count of 0 clears it. The set flag stays as it is, so the
  // record may still come from the file.
  s.meta[*local].security.assign(bytes, bytes + count);
  return Ok();
}

STANDIN_EXPORT status_t GetFilesByExtension() { return Fail(10004, "GetFilesByExtension is not called"); }

// Names are joined to dir as the caller wrote it, without the mount, unlike those of FindBegin.
// Both arrays and each text in them are separate malloc blocks that pass to the caller.
STANDIN_EXPORT status_t GetFilesAndDirsInThisDir(std::uint32_t session, const char* dir, char*** dirs,
                                                 std::uint32_t* dirCount, char*** files, std::uint32_t* fileCount) {
  STANDIN_ENTER("GetFilesAndDirsInThisDir");
  STANDIN_LOCAL(local, session, dir);
  std::vector<std::string> d;
  std::vector<std::string> f;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(local, ec))
    (entry.is_directory() ? d : f).push_back(Join(dir, entry.path().filename().string()));
  // A directory that cannot be opened gives an empty loop with ec set, so the error is noticed
  // only here, before any output is written.
  if (ec) return Fail(2, std::string("No directory ") + dir);
  const auto list = [](const std::vector<std::string>& texts) {
    // One slot more than needed, so that an empty list does not ask malloc for 0 bytes.
    char** array = static_cast<char**>(std::malloc(sizeof(char*) * (texts.size() + 1)));
    for (std::size_t i = 0; i < texts.size(); ++i) array[i] = Dup(texts[i]);
    return array;
  };
  *dirs = list(d);
  *dirCount = static_cast<std::uint32_t>(d.size());
  *files = list(f);
  *fileCount = static_cast<std::uint32_t>(f.size());
  return Ok();
}

// Reads the whole directory now, so items created later do not appear in this search. Their
// records, however, are built only when FindNext hands them out.
STANDIN_EXPORT status_t FindBegin(std::uint32_t session, const char* dir, std::uint32_t* search) {
  STANDIN_ENTER("FindBegin");
  STANDIN_LOCAL(local, session, dir);
  search_t found;
  std::error_code ec;
  std::string below = dir;
  while (!below.empty() && (below.back() == '/' || below.back() == '\\')) below.pop_back();
  while (!below.empty() && (below.front() == '/' || below.front() == '\\')) below.erase(0, 1);
  // For mount /exp and dir /a/, the slashes are trimmed at both ends and the names become /exp/a/
  // and the entry. STANDIN_LOCAL has already checked the session, so the look-up by [] adds none.
  const std::string server = below.empty() ? s.sessions[session].mount : Join(s.sessions[session].mount, below);
  for (const auto& entry : fs::directory_iterator(local, ec)) {
    found.names.push_back(Join(server, entry.path().filename().string()));
    found.locals.push_back(entry.path().string());
  }
  if (ec) return Fail(2, std::string("No directory ") + dir);
  if (s.extraEntry) {
    found.names.push_back(s.extraName);
    found.locals.push_back(local);
  }
  *search = s.nextId++;
  s.searches[*search] = std::move(found);
  return Ok();
}

// Hands out the next batch of a search in newly allocated arrays. With 5 entries and a maximum of
// 2, three calls give 2, 2 and 1 entries, and end is 1 on the third, together with the last entry.
// An empty directory gives count 0 and end 1 at once.
STANDIN_EXPORT status_t FindNext(std::uint32_t session, std::uint32_t search, char*** names, record_t** records,
                                 std::uint32_t* count, std::uint32_t maximum, std::int32_t* end) {
  STANDIN_ENTER("FindNext");
  auto it = s.searches.find(search);
  if (it == s.searches.end()) return Fail(10025, "Unknown search");
  // A search belongs to the host and mount, not to the session it began on.
  auto folder = s.sessions.find(session);
  if (folder == s.sessions.end()) return Fail(10052, "Unknown session");
  search_t& found = it->second;
  // Rewinds only when all entries have been handed out, so each round lists the directory in full
  // before it repeats.
  if (s.endlessFind == 1 && found.next == found.names.size()) found.next = 0;
  const std::size_t n = s.endlessFind == 2 ? 0 : std::min<std::size_t>(maximum, found.names.size() - found.next);
  *names = static_cast<char**>(std::malloc(sizeof(char*) * (n + 1)));
  *records = static_cast<record_t*>(std::malloc(sizeof(record_t) * (n + 1)));
  for (std::size_t i = 0; i < n; ++i) {
    (*names)[i] = Dup(found.names[found.next + i]);
    (*records)[i] = RecordOf(s, found.locals[found.next + i]);
  }
  found.next += n;
  *count = static_cast<std::uint32_t>(n);
  *end = found.next == found.names.size() && s.endlessFind == 0 ? 1 : 0;
  return Ok();
}

STANDIN_EXPORT status_t FindIdClose() { return Fail(10004, "FindIdClose is not called"); }
STANDIN_EXPORT status_t FindRecursiveBegin() { return Fail(10004, "FindRecursiveBegin is not called"); }
STANDIN_EXPORT status_t FindRecursiveNext() { return Fail(10004, "FindRecursiveNext is not called"); }
STANDIN_EXPORT status_t FindRecursiveClose() { return Fail(10004, "FindRecursiveClose is not called"); }
#if !defined(NFS41_STANDIN_WITHOUT_GET_DIR_SIZE)
STANDIN_EXPORT status_t GetDirSize() { return Fail(10004, "GetDirSize is not called"); }
#endif

STANDIN_EXPORT status_t RemoveNfsItem(std::uint32_t session, const char* path) {
  STANDIN_ENTER("RemoveNfsItem");
  STANDIN_LOCAL(local, session, path);
  // Logged before the item is looked for, so failed attempts to remove it are recorded too.
  s.book.Log(std::string("RemoveNfsItem ") + path);
  std::error_code ec;
  if (!fs::exists(local)) return Fail(2, std::string("No item ") + path);
  // Removes a single file or an empty directory; a directory with content is left alone and gives
  // 66.
  if (!fs::remove(local, ec)) return Fail(66, std::string("Cannot remove ") + path);
  return Ok();
}

STANDIN_EXPORT status_t RenameNfsItem(std::uint32_t session, const char* from, const char* to) {
  STANDIN_ENTER("RenameNfsItem");
  STANDIN_LOCAL(source, session, from);
  STANDIN_LOCAL(target, session, to);
  std::error_code ec;
  // Source and target both resolve through the same session, so a rename stays within one mapping.
  // Any error of the file system is reported as code 2, with the system's text.
  fs::rename(source, target, ec);
  return ec ? Fail(2, ec.message()) : Ok();
}

// Returns nothing, so it cannot use STANDIN_ENTER, which returns a status; the call is counted by
// hand. The level is only logged and does not filter messages.
STANDIN_EXPORT void InitLogCallback(log_callback_t callback, std::int32_t level) {
  state_t& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.book.Count("InitLogCallback");
  s.book.Log("InitLogCallback " + std::to_string(level));
  s.callback = callback;
}

STANDIN_EXPORT void ResetLogCallback() {
  state_t& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.book.Count("ResetLogCallback");
  s.callback = nullptr;
}

// Frees the texts made by Dup: status messages and listed names. Counting lets a test check that
// the caller gave them back; the lock covers only the count. Null is harmless to free, but counts
// as a call.
STANDIN_EXPORT void StrFree(char* text) {
  state_t& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.book.Count("StrFree");
  }
  std::free(text);
}

// The same for the arrays of names and records. It does not free the texts an array points to, so
// those must go to StrFree first.
STANDIN_EXPORT void MemFree(void* memory) {
  state_t& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.book.Count("MemFree");
  }
  std::free(memory);
}

// Ids of sessions and handles become unknown from here on. The mapped folders, stored attributes,
// call counts and log callback stay as they were.
STANDIN_EXPORT status_t NfsLibraryCleanup() {
  STANDIN_ENTER("NfsLibraryCleanup");
  s.sessions.clear();
  s.handles.clear();
  return Ok();
}
