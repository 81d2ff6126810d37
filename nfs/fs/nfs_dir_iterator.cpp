// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs_dir_iterator.h"

#include <algorithm>
#include <string>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "logging/channels.h"
#include "nfs/v3/nfs3_operations.h"
#include "nfs/v3/nfs_status.h"

namespace nfs {

namespace {

// A root's text ends with its separator already.
std::string EntryPath(const CNfsViPath& dir, const std::string& name) { return util::fs_join_path(dir.ToString(), name); }

}  // namespace

CNfs3DirIterator::CNfs3DirIterator(const CNfsDir& dir)
    : CNfs3DirIterator(dir.GetViPath(), dir.GetHandle(), dir.GetSession()) {}

// The loader is built from the members because the parameters have been moved from by then.
// Members are initialised in the order of their declaration, so m_loader has to stay declared
// after the other three.
CNfs3DirIterator::CNfs3DirIterator(std::shared_ptr<CNfsViPath> path, nfs_fh3 handle,
                                   std::shared_ptr<IRpcSession> session)
    : m_path(std::move(path)),
      m_handle(std::move(handle)),
      m_session(std::move(session)),
      m_loader(m_handle, m_session, m_path->GetDescription()) {}

// Loops until an entry is complete or the loader has no more, so skipped entries never reach the
// caller as an empty result. The loader has already counted them, which is why the position can
// grow by more than one per call.
std::optional<entryplus3> CNfs3DirIterator::NextEntry() {
  for (;;) {
    std::optional<entryplus3> entry = m_loader.Next();
    if (!entry) return entry;
    if (entry->name == "." || entry->name == "..") continue;
    // An empty name is the folder itself, one with a "/" or "\" (both split
    // the client's NFS paths) an item elsewhere: a walk would enter the
    // folder again, a restore write over it or read another file.
    if (entry->name.empty() || entry->name.find_first_of("/\\") != std::string::npos) {
      logging::channels::nfs().error(util::str_format(
          "The NFS server lists an entry named [%1] in the folder [%2], which names no item of it: the entry is "
          "skipped.",
          entry->name, m_path->GetDescription()));
      continue;
    }
    // READDIRPLUS may leave out the attributes or the handle of an entry. Complete ones return
    // here without a further call, so the LOOKUP below costs a round trip only where something is
    // missing.
    if (entry->attributes_follow && entry->handle_follows) return entry;

    const LOOKUP3res found = Nfs3Lookup(m_session, m_handle, entry->name);
    // The status is tested by hand so that one refused name, such as a file deleted since it was
    // listed, is logged and passed over. An exception thrown by the call itself still ends
    // NextEntry.
    if (found.status != kNfs3Ok) {
      logging::channels::nfs().error(util::str_format(
          "Failed to lookup for file attributes. Path: [%1], Error code: [%2], Error message: [%3]",
          EntryPath(*m_path, entry->name), found.status, NfsStatusToText(found.status)));
      continue;
    }
    if (!found.obj_attributes.attributes_follow) {
      logging::channels::nfs().error(
          util::str_format("Failed to get file attributes. Path: [%1]. Attributes aren't recieved.",
                           EntryPath(*m_path, entry->name)));
      continue;
    }
    // Handle and attributes are both taken from the LOOKUP reply, even if the listing supplied one
    // of them, so the two describe the same object.
    entry->handle = found.object;
    entry->handle_follows = true;
    entry->attributes = found.obj_attributes.attributes;
    entry->attributes_follow = true;
    return entry;
  }
}

std::shared_ptr<CNfsItemInfo> CNfs3DirIterator::Next() {
  try {
    const std::optional<entryplus3> entry = NextEntry();
    if (!entry) return nullptr;
    return std::make_shared<CNfsItemInfo>(m_path->Append(entry->name), Nfs3TypeToNfsType(entry->attributes.type),
                                          CNfsItemAttrs::FromFattr3(entry->attributes));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get next dir item. Dir path: [%1]", m_path->GetDescription(), e);
  }
}

bool CNfsTypeFilter::Accept(const std::shared_ptr<CNfsItemInfo>& item) const {
  // A linear search is enough for a short list of types; an item matches if its type equals any
  // one of them.
  return std::find(m_types.begin(), m_types.end(), item->GetType()) != m_types.end();
}

bool CNfsFilterGroup::Accept(const std::shared_ptr<CNfsItemInfo>& item) const {
  // Stops at the first filter that refuses, so later filters are not asked about that item.
  return std::all_of(m_filters.begin(), m_filters.end(),
                     [&](const std::shared_ptr<INfsItemFilter>& filter) { return filter->Accept(item); });
}

std::shared_ptr<CNfsItemInfo> CNfsDirFilteredIterator::Next() {
  for (;;) {
    auto item = m_inner->Next();
    // The null test has to come first: it marks the end of the listing, and the filters
    // dereference the item.
    if (!item || m_filters.Accept(item)) return item;
  }
}

}  // namespace nfs
