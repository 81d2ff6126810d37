// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cnt {
class CPropsDictionary;
}

namespace stglib::shared {

// A backup run that breaks off leaves files whose names say more than their content: a forward
// increment named after a point it holds only part of, a full backup of a reverse chain holding
// an item its older points never had. The runs leave marks among the item properties of what they
// write that tell such files apart. Files written without them are read as before, and readers
// that do not know them ignore them.

// Each item a traditional run writes carries the names of every item of its session. The file
// holds a whole point of the folder only once each of them is there, its update completed.
inline constexpr char kRunItemsProp[] = "BackupRunItems";

// A synthetic run that adds an item to the full backup first puts into its rollback a patch of
// that name that holds no block and carries this mark: the item is no file of the point the
// rollback brings back, and rolling the run back deletes it from the full backup.
inline constexpr char kItemAddedByRunProp[] = "ItemAddedByRun";

// A copy of the properties (or a new dictionary) that names the run's items.
std::shared_ptr<cnt::CPropsDictionary> WithRunItems(const cnt::CPropsDictionary* props,
                                                    const std::vector<std::string>& names);
// False when the properties name no run. A value that does not parse is refused with the
// property's name and the byte where it goes wrong.
bool FindRunItems(const cnt::CPropsDictionary* props, std::vector<std::string>& names);

std::shared_ptr<cnt::CPropsDictionary> ItemAddedByRunProps();
bool IsItemAddedByRun(const cnt::CPropsDictionary* props);

// A synthetic run that replaces an item whose older version it cannot keep (the metadata of a
// replica the job rewrote in place, whose older bytes are gone) puts into its rollback a patch of
// that name that holds no block and carries this mark: the point the rollback brings back refuses
// the item rather than give the newer run's bytes as its own.
inline constexpr char kItemNotKeptByRunProp[] = "ItemNotKeptByRun";

std::shared_ptr<cnt::CPropsDictionary> ItemNotKeptByRunProps();
// A copy of the properties (or a new dictionary) with the mark.
std::shared_ptr<cnt::CPropsDictionary> WithItemNotKeptByRun(const cnt::CPropsDictionary* props);
bool IsItemNotKeptByRun(const cnt::CPropsDictionary* props);

// Each entry a synthetic run puts into its rollback (a patch, a copy, a mark) names the run and
// the entry's place among the run's entries: "<run id> <ordinal>", the ordinal from 1. The next
// run tells by it which entries a run that broke off left, to undo them whole.
inline constexpr char kRunEntryProp[] = "BackupRunEntry";

struct SRunEntry {
  std::string runId;
  std::uint64_t ordinal = 0;
};

// A copy of the properties (or a new dictionary) that names the run entry.
std::shared_ptr<cnt::CPropsDictionary> WithRunEntry(const cnt::CPropsDictionary* props, const SRunEntry& entry);
// False when the properties name no run entry. A value that does not parse is refused with the
// property's name and the byte where it goes wrong.
bool FindRunEntry(const cnt::CPropsDictionary* props, SRunEntry& entry);

// The properties of a layer without what only that layer stands for (the version it rests on, the
// run marks): what a file restored from it keeps as its own.
std::shared_ptr<cnt::CPropsDictionary> WithoutLayerMarks(const cnt::CPropsDictionary* props);

}  // namespace stglib::shared
