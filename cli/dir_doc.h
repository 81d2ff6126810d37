// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "cli/storage_seams.h"
#include "core/io/in_out.h"

namespace doc {

class CVmSummary;

// One backed-up file of a machine: a copy of its item link, whole. The
// file's name is the link's item name.
class CDirVmFile {
 public:
  explicit CDirVmFile(const stglib::CKolvafsLink& link) : m_link(link) {}
  const stglib::CKolvafsLink& GetLink() const { return m_link; }
  const std::string& GetFileName() const { return m_link.name; }
  // The item folder up to its first "/" or "\", so that every item below a
  // machine's top folder goes to that machine.
  std::string GetVmKey() const;

 private:
  stglib::CKolvafsLink m_link;
};

// One machine of the contents document: its summary, once a summary item
// was read, and its files in the order they were added.
class CDirVmInfo {
 public:
  using files_t = std::vector<std::shared_ptr<CDirVmFile>>;

  void AddFile(std::shared_ptr<CDirVmFile> file);
  void SetSummary(std::shared_ptr<CVmSummary> summary);
  // This and the three copies below throw exc::runtime_exc_t "Summary is
  // empty" while no summary is set.
  std::shared_ptr<CVmSummary> GetSummary() const;
  std::string GetVmName() const;
  std::string GetHostName() const;
  std::string GetObjectId() const;
  const files_t& GetFiles() const { return m_files; }

 private:
  std::shared_ptr<CVmSummary> m_summary;
  files_t m_files;
};

// What one backup holds: its machines by machine key (ordered byte by
// byte), each with its summary and files. Built whole by the constructor
// from the chain's first storage and not changed afterwards.
class CDirDoc {
 public:
  using machines_t = std::map<std::string, std::shared_ptr<CDirVmInfo>>;
  using vms_t = std::vector<std::shared_ptr<CDirVmInfo>>;

  CDirDoc() = default;
  // Lists the items of the chain's first storage: every "summary.xml" item
  // is restored from the opened chain and parsed, every other item becomes a
  // file of its machine. Failures gain the trace line "Failed to list items
  // in the storage [%1]." naming the chain's last file.
  // The chain is opened with the key sets the caller unlocked for it (IChainRestorer::OpenChain).
  CDirDoc(const std::vector<std::string>& chain, const std::shared_ptr<io::IInOut>& console,
          const SStorageServices& services, const chain_keys_t& keys = nullptr);
  // As above; the chain the listing opened is handed to `openedChain` instead of being closed, for
  // a caller that restores from the same chain next and need not open and list its newest file
  // again. Left unset when the listing fails.
  CDirDoc(const std::vector<std::string>& chain, const std::shared_ptr<io::IInOut>& console,
          const SStorageServices& services, const chain_keys_t& keys,
          std::shared_ptr<IChainRestoreContext>& openedChain);

  void AddVmFile(std::shared_ptr<CDirVmFile> file);
  // A later summary of the same machine replaces the earlier one.
  void AddVmSummary(std::shared_ptr<CVmSummary> summary);

  // The machines whose VM name and host name equal the filters (ASCII case
  // ignored; an empty filter matches all), sorted by VM name byte by byte;
  // equal names keep the order of their machine keys. "Summary is empty"
  // when a filter or the sort meets a machine without summary.
  vms_t SelectVms(const std::string& vmName, const std::string& hostName) const;
  // The 78-character header of the listing.
  static void PrintHeader(io::IInOut& console);

  const machines_t& GetMachines() const { return m_machines; }

 private:
  // The chain context the listing used.
  std::shared_ptr<IChainRestoreContext> Initialize(const std::vector<std::string>& chain,
                                                   const std::shared_ptr<io::IInOut>& console,
                                                   const SStorageServices& services, const chain_keys_t& keys);
  CDirVmInfo& MachineOf(const std::string& key);

  machines_t m_machines;
};

inline constexpr const char* kListingHeader =
    "VM Name ------------------ Size/State ------ Date ---- Host Name ------------ ";

// The link "kolvafs:0:" + item path + "@" + storage path, the item path
// without one leading "/" and with every "@" doubled. An item path without
// "/" or "\" cannot be split into folder and name and throws.
stglib::CKolvafsLink MakeItemLink(const std::string& itemPath, const std::string& storagePath);

// Appends the value padded with blanks to `width`, then one blank unless
// the line already ends with one; returns by how much the value exceeds
// the width (0 when it fits).
std::int32_t AppendColumn(std::string& line, const std::string& value, std::int32_t width);

// Bytes up to 8191 as "<n> B"; larger sizes divided by 1024 (never rounded
// up) until at most 8191, with " KiB" to " EiB".
std::string FormatSizeWithUnit(std::uint64_t bytes);

}  // namespace doc
