// SPDX-License-Identifier: GPL-3.0-or-later
// The records the DD Boost library fills, as the client reads them: system
// information with the DD OS check every connection makes, capabilities,
// storage-unit records and the unit list, item status, the directory
// entries a listing reads one after another, file status and the counts and
// bytes of reads and writes. The library is the stand-in of
// tests/standin/ddboost/, whose feed hands out the input's replies (and,
// once spent, the same replies again: a listing that never ends on them
// shows as a time-out). Retries do not wait, and a listing is cut after 200
// entries.
//
// Input: a byte that picks the work (for the file, nine bytes more: write or
// read, the size, the position), then the feed (tests/standin/standin_feed.h).
//
// Invariants: only std::exception leaves the client; a listing gives no "."
// or "..", no empty name and none with a "/"; a read hands out no more
// bytes than it asked for, writes nothing past them and moves the position
// by its count; a write reports no more than it was given.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/util/registry.h"
#include "core/util/win_module.h"
#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_creds.h"
#include "ddboost/ddboost_file.h"
#include "ddboost/ddboost_items.h"
#include "ddboost/ddboost_lib_ctx.h"
#include "ddboost/ddboost_options.h"
#include "ddboost/ddboost_path.h"
#include "ddboost/ddboost_storage.h"
#include "ddboost/ddboostfs_operations.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/standin_world.h"

namespace {

using fuzzsupport::check;

// The data-mover service's folder with the stand-in as its library, one
// storage system "dd1" with the unit "SU" holding a folder and a file, and
// the credentials to reach it.
class world_t {
 public:
  world_t()
      : m_folder("ddboost_records_fuzz"),
        m_standin(m_folder.path(), {"ddboost", "x64/ddboost/libDDBoost.dll", ddboost::kDDBoostRegistryKey,
                                    "standin_reset", "standin_feed", "root"}) {
    std::filesystem::create_directories(m_folder.path() / "root/dd1/SU/dir");
    std::ofstream(m_folder.path() / "root/dd1/SU/file", std::ios::binary) << std::string(4096, 'f');
    auto& registry = dynamic_cast<win::memory_registry_t&>(win::GetProductRegistry());
    // A listing that never ends is cut as the option says; a short bound keeps each input short.
    registry.SetDword(ddboost::kDDBoostRegistryKey, L"DDBoostListingMaxEntries", 200, win::reg_view_t::k32);
    ddboost::SetRetrySleep([](std::uint32_t) {});
    win::SetModuleFacts({[] { return std::wstring(L"/opt/kolva/bin/extract.exe"); },
                         [](const std::wstring&, win::fixed_file_info_t& info) {
                           info.fileVersionMS = (9u << 16) | 5u;
                           info.fileVersionLS = (4u << 16) | 2866u;
                         }});
    ddboost::CDDBoostLibCtx::Instance()->GetCredsMngr()->Add(L"dd1", L"SU", L"backup", L"secret", 0);
    // The instance is made once, before any feed.
    (void)ddboost::CDDBoostLibCtx::Instance()->GetInstance();
  }

  void Feed(const std::string& replies) const { m_standin.Feed(replies); }

 private:
  fuzzsupport::scratch_folder_t m_folder;
  fuzzsupport::fed_standin_t m_standin;
};

std::shared_ptr<ddboost::CDDBoostPath> PathOf(const std::wstring& inner) {
  return ddboost::CDDBoostPath::Create(L"dd1", L"SU", inner);
}

void Storage() {
  (void)ddboost::storage::GetStorageInfo(L"dd1", L"SU");
  const auto connection = ddboost::CDDBoostLibCtx::Instance()->CreateConnection(L"dd1", L"SU");
  (void)ddboost::GetCapabilities(connection);
  (void)ddboost::GetUnitInfo(connection, L"SU");
  std::list<std::wstring> units;
  ddboost::GetAllUnits(connection, units);
}

void Item() {
  const auto connection = ddboost::CDDBoostLibCtx::Instance()->CreateConnection(L"dd1", L"SU");
  const auto info = ddboost::GetItemInfo(connection, PathOf(L"/file"));
  check(info->path != nullptr);
  (void)ddboost::IsItemExist(connection, PathOf(L"/dir"));
}

void Listing() {
  fslib::ddboostfs::ddboostfs_operations_t operations;
  const std::string folder = PathOf(L"/dir")->ToString();
  for (const auto& item : operations.EnumerateDirectoryContent(folder)) {
    check(!item.name.value.empty() && item.name.value != "." && item.name.value != ".." &&
          item.name.value.find('/') == std::string::npos);
  }
}

void File(fuzzsupport::input_t& input) {
  const auto connection = ddboost::CDDBoostLibCtx::Instance()->CreateConnection(L"dd1", L"SU");
  const bool write = (input.byte() & 1) != 0;
  const std::uint64_t size = input.u32() % (3 * ddboost::kDDBoostChunkSize);
  const std::uint64_t start = input.u32();
  const auto file = write ? ddboost::CDDBoostFile::OpenForReadWrite(connection, PathOf(L"/file"), false)
                          : ddboost::CDDBoostFile::OpenForRead(connection, PathOf(L"/file"));
  (void)file->GetSize();
  check(file->SetPosition(start) == start);
  std::vector<std::uint8_t> buffer(size + 64, 0xA5);
  const std::uint64_t moved = write ? file->Write(size, buffer.data()) : file->Read(buffer.data(), size);
  check(moved <= size && file->GetPosition() == start + moved);
  for (std::uint64_t i = size; i < buffer.size(); ++i) check(buffer[i] == 0xA5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  fuzzsupport::use_singletons();
  static const world_t world;
  const std::uint8_t choice = data[0];
  // The file's work takes nine bytes before the feed: write or read, size, position.
  const std::size_t head = choice % 4 == 3 ? std::min<std::size_t>(size - 1, 9) : 0;
  fuzzsupport::input_t work(data + 1, head);
  world.Feed(std::string(reinterpret_cast<const char*>(data) + 1 + head, size - 1 - head));
  try {
    switch (choice % 4) {
      case 0: Storage(); break;
      case 1: Item(); break;
      case 2: Listing(); break;
      default: File(work); break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
