// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/util/str_helpers.h"

// One object of a StoreOnce store seen as a random-access file over one
// data session. The session has one position per kind of transfer (read,
// write, clone) and moving it costs a request, so the file remembers what
// the session is set up for and where, and seeks only when a call needs
// another kind or offset. Every operation holds the file's recursive lock
// for its whole run; the clone parents are used only under it.
namespace storeonce {

class CStoreOncePath;
class IStoreOnceDataConnection;
class IStoreOnceCmdConnection;
struct CStoreOnceCredentials;
struct CDataSessionSettings;

class IStoreOnceFile {
 public:
  virtual ~IStoreOnceFile() = default;
  virtual std::uint64_t Write(std::uint64_t offset, std::uint64_t count, const void* data) = 0;
  virtual std::uint64_t Read(std::uint64_t offset, void* buffer, std::uint64_t count) = 0;
  virtual void Flush() = 0;
  virtual std::uint64_t GetSize() = 0;
  virtual void SetSize(std::uint64_t size) = 0;
  virtual std::string GetDescription() = 0;
  // Only at the end of the file; elsewhere a warning and nothing else.
  virtual void InsertWIP(std::uint64_t offset, std::uint64_t length) = 0;
  // Clones the range of another object of the same store.
  virtual void WriteSynthetic(std::uint64_t offset, const std::shared_ptr<const CStoreOncePath>& source,
                              std::uint64_t sourceOffset, std::uint64_t count) = 0;
  virtual void Touch() = 0;
};

// The parents open on a data session for cloning, at most the limit; a new
// one beyond it flushes, re-seeks and closes the first in key order.
class CStoreOnceCloneParents {
 public:
  CStoreOnceCloneParents(std::shared_ptr<IStoreOnceDataConnection> connection, std::uint64_t limit);
  // Closes what is open; failures are logged.
  ~CStoreOnceCloneParents();
  CStoreOnceCloneParents(const CStoreOnceCloneParents&) = delete;
  CStoreOnceCloneParents& operator=(const CStoreOnceCloneParents&) = delete;

  void Use(const std::wstring& key);
  void CloseAll();
  bool IsEmpty() const { return m_parents.empty(); }

 private:
  struct no_case_less_t {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return util::str_compare_no_case(a, b) < 0; }
  };

  std::shared_ptr<IStoreOnceDataConnection> m_connection;
  std::uint64_t m_limit;
  std::set<std::wstring, no_case_less_t> m_parents;
};

class CStoreOnceFile : public IStoreOnceFile {
 public:
  // Checks the object's work in progress, takes its size and sets the session up for reading at 0.
  CStoreOnceFile(std::shared_ptr<IStoreOnceDataConnection> connection, std::shared_ptr<const CDataSessionSettings> settings,
                 std::shared_ptr<const CStoreOncePath> path, bool readOnly);
  // A read/write file flushes at its end; a failure is logged.
  ~CStoreOnceFile() override;
  CStoreOnceFile(const CStoreOnceFile&) = delete;
  CStoreOnceFile& operator=(const CStoreOnceFile&) = delete;

  std::uint64_t Write(std::uint64_t offset, std::uint64_t count, const void* data) override;
  std::uint64_t Read(std::uint64_t offset, void* buffer, std::uint64_t count) override;
  void Flush() override;
  std::uint64_t GetSize() override;
  void SetSize(std::uint64_t size) override;
  std::string GetDescription() override;
  void InsertWIP(std::uint64_t offset, std::uint64_t length) override;
  void WriteSynthetic(std::uint64_t offset, const std::shared_ptr<const CStoreOncePath>& source,
                      std::uint64_t sourceOffset, std::uint64_t count) override;
  void Touch() override;

  bool IsReadOnly();
  // A file opened for reading that a writer takes over: it flushes at its end.
  void MakeWritable();

 private:
  enum : std::uint32_t { kRead = 0, kWrite = 1, kClone = 2 };
  void SeekTo(std::uint64_t offset, std::uint32_t state, bool setEnd);

  std::recursive_mutex m_lock;
  std::shared_ptr<IStoreOnceDataConnection> m_connection;
  std::shared_ptr<const CDataSessionSettings> m_settings;
  std::shared_ptr<const CStoreOncePath> m_path;
  std::shared_ptr<CStoreOnceCloneParents> m_parents;
  bool m_readOnly;
  std::uint32_t m_state = kRead;
  std::uint64_t m_position = 0;
  std::uint64_t m_size = 0;
};

std::shared_ptr<IStoreOnceFile> OpenForRead(const std::shared_ptr<const CStoreOncePath>& path,
                                            const std::shared_ptr<const CStoreOnceCredentials>& credentials);
std::shared_ptr<IStoreOnceFile> OpenForReadWrite(const std::shared_ptr<const CStoreOncePath>& path,
                                                 const std::shared_ptr<const CStoreOnceCredentials>& credentials,
                                                 bool lowBandwidth, IStoreOnceCmdConnection& command);
// Over a command connection of its own, dropped once the file is open.
std::shared_ptr<IStoreOnceFile> OpenForReadWrite(const std::shared_ptr<const CStoreOncePath>& path,
                                                 const std::shared_ptr<const CStoreOnceCredentials>& credentials,
                                                 bool lowBandwidth);

}  // namespace storeonce
