// SPDX-License-Identifier: GPL-3.0-or-later
// "storeonce://" paths come from the command line and the storage
// registries; object, store and copy-job records from the Catalyst library,
// which hands on what the appliance sent. The first byte picks the reader.
// Invariants: a path parses or throws exc::runtime_exc_t, and a parsed path
// prints to a text that parses back to it; a record reader throws at most
// a std::exception (a text the locale cannot convert) and never reads past
// its record; a page count is accepted only within its page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/exc/exceptions.h"
#include "core/util/le_coding.h"
#include "storeonce/storeonce_cmd_connection.h"
#include "storeonce/storeonce_path.h"

namespace {

template <class Record>
void Fill(Record& record, const std::uint8_t* data, std::size_t size) {
  std::memset(record.bytes, 0, sizeof(record.bytes));
  std::memcpy(record.bytes, data, std::min(size, sizeof(record.bytes)));
}

void Path(const std::uint8_t* data, std::size_t size) {
  const std::wstring text(data, data + size);
  std::shared_ptr<storeonce::CStoreOncePath> path;
  try {
    path = storeonce::CStoreOncePath::Parse(text);
  } catch (const exc::runtime_exc_t&) {
    return;
  }
  const auto again = storeonce::CStoreOncePath::Parse(path->ToString());
  if (again->GetHost() != path->GetHost() || again->GetStore() != path->GetStore() ||
      again->GetObjectPath() != path->GetObjectPath()) {
    std::abort();
  }
  if (storeonce::CStoreOncePath::ObjectKeyToPath(path->GetObjectKey()).size() != path->GetObjectPath().size()) {
    std::abort();
  }
  path->GetFileName();
  path->AsDirectory();
  path->GetAncestor(path->GetDepth() / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  ++data;
  --size;
  try {
    switch (choice % 5) {
      case 0:
        Path(data, size);
        break;
      case 1: {
        storeonce::OSCMN_sObjectInfoType record;
        Fill(record, data, size);
        storeonce::ObjectItemOf(record, storeonce::ObjectNameOf(record));
        break;
      }
      case 2: {
        storeonce::OSCMN_sObjectStoreInfoType record;
        Fill(record, data, size);
        storeonce::StoreNameOf(record);
        storeonce::CStoreOnceCmdConnection::ChooseDedupMode(record, choice % 3);
        break;
      }
      case 3: {
        storeonce::OSCMN_sObjectCopyJobType record;
        Fill(record, data, size);
        storeonce::CopyInfoOf(record);
        break;
      }
      default: {
        if (size < 9) return 0;
        const auto count = util::load_le<std::uint32_t>(data);
        const auto page = util::load_le<std::uint32_t>(data + 4);
        bool accepted = true;
        try {
          storeonce::CheckPageCount(count, page, data[8] != 0);
        } catch (const exc::runtime_exc_t&) {
          accepted = false;
        }
        if (accepted && count > page) std::abort();
        break;
      }
    }
  } catch (const std::exception&) {
    // A name the locale cannot convert.
  }
  return 0;
}
