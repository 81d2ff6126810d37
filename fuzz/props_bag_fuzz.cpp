// SPDX-License-Identifier: GPL-3.0-or-later
// Reads property bag blobs from arbitrary bytes. A failure must be one of the
// program's exceptions; a bag that was read must give every value text and
// write out to a blob that reads back to the same blob, and the marks a backup
// run leaves among an item's properties read from it or fail as the program's
// exceptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "io/cnt/props_dictionary.h"

namespace {

using fuzzsupport::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto blob = std::make_shared<cnt::CPropsDictionary::bin_t>(data, data + size);
  std::shared_ptr<cnt::CPropsDictionary> bag;
  try {
    bag = cnt::CPropsDictionary::Deserialize(blob);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  std::map<std::string, std::uint32_t> names;
  bag->GetNamesAndTypes(names);
  for (const auto& [name, type] : names) bag->GetValueText(type, name);
  std::vector<std::string> runItems;
  try {
    if (stglib::shared::FindRunItems(bag.get(), runItems)) {
      const auto again = stglib::shared::WithRunItems(nullptr, runItems);
      std::vector<std::string> reread;
      check(stglib::shared::FindRunItems(again.get(), reread) && reread == runItems);
    }
  } catch (const exc::exc_base_t&) {
  }
  stglib::shared::SRunEntry entry;
  try {
    if (stglib::shared::FindRunEntry(bag.get(), entry)) {
      stglib::shared::SRunEntry reread;
      check(stglib::shared::FindRunEntry(stglib::shared::WithRunEntry(nullptr, entry).get(), reread) &&
            reread.runId == entry.runId && reread.ordinal == entry.ordinal);
    }
  } catch (const exc::exc_base_t&) {
  }
  stglib::shared::IsItemAddedByRun(bag.get());
  stglib::shared::IsItemNotKeptByRun(bag.get());
  const auto unmarked = stglib::shared::WithoutLayerMarks(bag.get());
  check(!stglib::shared::IsItemAddedByRun(unmarked.get()) && !stglib::shared::IsItemNotKeptByRun(unmarked.get()) &&
        !stglib::shared::FindRunEntry(unmarked.get(), entry));
  const auto written = bag->SerializeToBlob();
  const auto again = cnt::CPropsDictionary::Deserialize(written)->SerializeToBlob();
  check(*written == *again);
  return 0;
}
