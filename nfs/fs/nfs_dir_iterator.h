// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nfs/v3/nfs3_entry_loader.h"
#include "nfs/v3/nfs3_records.h"
#include "nfs/fs/nfs_dir.h"
#include "nfs/nfs_item_info.h"
#include "nfs/nfs_path.h"

// Listing a directory one item at a time, and filters over the items.
namespace nfs {

class IRpcSession;

class INfsDirIterator {
 public:
  virtual ~INfsDirIterator() = default;
  // Empty at the end of the directory, and on every call after it.
  virtual std::shared_ptr<CNfsItemInfo> Next() = 0;
  // The next Next starts at this index of the whole listing; only forwards.
  virtual void Seek(std::uint64_t index) = 0;
  // Entries read or skipped so far, whatever a filter did with them.
  virtual std::uint64_t GetPosition() const = 0;
};

// Entries of an NFSv3 directory by READDIRPLUS. "." and ".." are skipped,
// and logged, a name that is empty or holds a "/" or "\"; an entry without
// attributes or handle is completed by a LOOKUP, and one that cannot be is
// logged and skipped, so a listing never ends on it.
class CNfs3DirIterator : public INfsDirIterator {
 public:
  explicit CNfs3DirIterator(const CNfsDir& dir);
  CNfs3DirIterator(std::shared_ptr<CNfsViPath> path, nfs_fh3 handle, std::shared_ptr<IRpcSession> session);

  // An entry that has both attributes and handle; none at the end.
  std::optional<entryplus3> NextEntry();

  // A failure gets "Failed to get next dir item. Dir path: [%1]".
  std::shared_ptr<CNfsItemInfo> Next() override;
  void Seek(std::uint64_t index) override { m_loader.Seek(index); }
  std::uint64_t GetPosition() const override { return m_loader.GetPosition(); }
  // A batch failed: Next's end is then no end of the directory.
  bool IsFailed() const { return m_loader.IsFailed(); }

 private:
  std::shared_ptr<CNfsViPath> m_path;
  nfs_fh3 m_handle;
  std::shared_ptr<IRpcSession> m_session;
  CNfs3EntryLoader m_loader;
};

class INfsItemFilter {
 public:
  virtual ~INfsItemFilter() = default;
  virtual bool Accept(const std::shared_ptr<CNfsItemInfo>& item) const = 0;
};

// Items of the listed types; an empty list lets nothing through.
class CNfsTypeFilter : public INfsItemFilter {
 public:
  explicit CNfsTypeFilter(std::vector<ENfsItemType> types) : m_types(std::move(types)) {}
  bool Accept(const std::shared_ptr<CNfsItemInfo>& item) const override;

 private:
  std::vector<ENfsItemType> m_types;
};

// Items every filter accepts, asked in order; no filters accept all.
class CNfsFilterGroup : public INfsItemFilter {
 public:
  explicit CNfsFilterGroup(std::vector<std::shared_ptr<INfsItemFilter>> filters) : m_filters(std::move(filters)) {}
  bool Accept(const std::shared_ptr<CNfsItemInfo>& item) const override;

 private:
  std::vector<std::shared_ptr<INfsItemFilter>> m_filters;
};

// The inner iterator's items that the filters accept; positions are the
// inner iterator's.
class CNfsDirFilteredIterator : public INfsDirIterator {
 public:
  CNfsDirFilteredIterator(std::shared_ptr<INfsDirIterator> inner, std::vector<std::shared_ptr<INfsItemFilter>> filters)
      : m_inner(std::move(inner)), m_filters(std::move(filters)) {}

  std::shared_ptr<CNfsItemInfo> Next() override;
  void Seek(std::uint64_t index) override { m_inner->Seek(index); }
  std::uint64_t GetPosition() const override { return m_inner->GetPosition(); }

 private:
  std::shared_ptr<INfsDirIterator> m_inner;
  CNfsFilterGroup m_filters;
};

}  // namespace nfs
