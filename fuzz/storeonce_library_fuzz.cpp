// SPDX-License-Identifier: GPL-3.0-or-later
// The records the StoreOnce Catalyst library fills, as the client reads
// them: server properties, the pages of object, store and copy-job
// listings (a listing across pages, by the object iterator and by the
// command connection), client properties and combined capabilities, the
// data session's object record, read counts with their bytes and flush
// sizes. The library is the stand-in of tests/standin/storeonce/, whose feed
// hands out the input's replies (and, once spent, the same replies again: a
// listing that never ends on them shows as a time-out; the options cut one
// after 20 pages or 2000 items). Retry waits take no time; the process log,
// beside which the session logs are named, writes nothing.
//
// Input: a byte that picks the work (for the file, eight bytes more: the
// read's offset and size), then the feed (tests/standin/standin_feed.h).
//
// Invariants: only std::exception leaves the client; a listing's items lie
// below the path it lists, each name on the way neither empty nor "." nor
// ".." nor holding a "\"; the iterator hands out no more items than it was
// asked for and than its pages counted; a read hands out no more bytes than
// it asked for and writes nothing past them.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log/log_file.h"
#include "core/util/registry.h"
#include "core/util/singleton_manager.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/standin_world.h"
#include "logging/log.h"
#include "storeonce/storeonce_cmd_connection.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_object_iterator.h"
#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_retry_clock.h"

namespace {

using fuzzsupport::check;

// The process log the session logs are placed beside; its lines go nowhere.
class silent_log_file_t : public logging::receiver::log_file_t {
 public:
  explicit silent_log_file_t(std::string path) : m_path(std::move(path)) {}
  void write(const std::string&) override {}
  std::string get_path() const override { return m_path; }
  std::string get_line_end() const override { return "\n"; }
  std::uint64_t get_size() const override { return 0; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>&) override {}

 private:
  std::string m_path;
};

// The stand-in as the library below "TransportSvcPath", the store "S" of
// server "h" with one object, the credentials for it and a retry clock
// whose waits only move its own time.
class world_t {
 public:
  world_t()
      : m_folder("storeonce_library_fuzz"),
        m_standin(m_folder.path(), {"storeonce", "x64/storeonce/libHpStoreOnce.dll", storeonce::kStoreOnceOptionsKey,
                                    "standin_storeonce_reset", "standin_storeonce_feed", "servers"}) {
    std::filesystem::create_directories(m_folder.path() / "servers/h/S");
    auto& registry = dynamic_cast<win::memory_registry_t&>(win::GetProductRegistry());
    // Listings that never end are cut as the options say; short bounds keep each input short.
    registry.SetDword(storeonce::kStoreOnceOptionsKey, L"StoreOnceListingMaxPages", 20, win::reg_view_t::k32);
    registry.SetDword(storeonce::kStoreOnceOptionsKey, L"StoreOnceListingMaxItems", 2000, win::reg_view_t::k32);
    win::module_facts_t facts;
    facts.fileVersion = [](const std::wstring&, win::fixed_file_info_t& info) {
      info.fileVersionMS = 0x00180000;
      info.fileVersionLS = 0;
    };
    win::SetModuleFacts(std::move(facts));
    storeonce::retry_clock_t clock;
    clock.now = [this] { return m_now; };
    clock.sleep = [this](std::chrono::seconds wait) { m_now += wait; };
    storeonce::SetRetryClock(std::move(clock));
    logging::get_process_log()->set_receiver(
        std::make_shared<silent_log_file_t>((m_folder.path() / "Job.log").string()));
    // A context that reads the options just set.
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
    storeonce::CStoreOnceLibCtx::Instance()->GetCredsMngr()->Add(L"h", L"S", L"u", L"p");
    // The library is loaded, and asked for its client properties, once, before any feed.
    (void)storeonce::CStoreOnceLibCtx::Instance()->GetApi();
  }
  void Feed(const std::string& replies) const { m_standin.Feed(replies); }

 private:
  fuzzsupport::scratch_folder_t m_folder;
  fuzzsupport::fed_standin_t m_standin;
  std::chrono::steady_clock::time_point m_now{};
};

// Below the folder by names of items: a walk of the listing stays inside it.
bool Below(const std::string& item, const std::string& folder) {
  if (!util::str_is_equal_no_case(item.substr(0, folder.size()), folder)) return false;
  const std::string rest = item.substr(folder.size());
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(rest.find('/', begin), rest.size());
    const std::string name = rest.substr(begin, end - begin);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return false;
    if (end == rest.size()) return true;
    begin = end + 1;
  }
}

void Iterate() {
  const auto path = storeonce::CStoreOncePath::Create(L"h", L"S", L"/backups/job");
  auto raw = storeonce::CreateRawCmdConnection(L"h", L"u", L"p");
  storeonce::CStoreOnceObjectIterator iterator(path, true, raw);
  const std::string folder = util::wstr_to_utf8_safe(path->AsDirectory()->ToString());
  storeonce::fs_item_list_t items;
  while (!iterator.IsEnd()) {
    const std::size_t before = items.size();
    iterator.Next(100, items);
    check(items.size() - before <= 100);
  }
  check(items.size() <= iterator.GetReturnedCount());
  for (const auto& item : items) check(Below(util::wstr_to_utf8_safe(item->path), folder));
  (void)storeonce::CStoreOnceObjectIterator(path, false, raw).FindOne();
}

void Command() {
  storeonce::CStoreOnceCmdConnection command(storeonce::CreateRawCmdConnection(L"h", L"u", L"p"));
  (void)command.GetStorageInfo();
  storeonce::fs_item_list_t items;
  command.ListObjects(L"S", items);
  storeonce::store_info_list_t stores;
  command.ListStores(stores);
  storeonce::copy_info_list_t jobs;
  std::optional<std::uint32_t> count;
  command.ListObjectCopyJobsByStatus(L"S", true, 1, jobs, count);
  (void)command.GetDataSessionSettings(L"S", false);
}

void File(fuzzsupport::input_t& input) {
  const std::uint64_t offset = input.u32();
  const std::uint64_t size = input.u32() % (1u << 20);
  const auto path = storeonce::CStoreOncePath::Create(L"h", L"S", L"/object");
  const auto credentials = std::make_shared<storeonce::CStoreOnceCredentials>(storeonce::CStoreOnceCredentials{L"u", L"p"});
  const auto file = storeonce::OpenForRead(path, credentials);
  std::vector<std::uint8_t> buffer(size + 64, 0xA5);
  check(file->Read(offset, buffer.data(), size) <= size);
  for (std::uint64_t i = size; i < buffer.size(); ++i) check(buffer[i] == 0xA5);
  (void)file->GetSize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  fuzzsupport::use_singletons();
  static const world_t world;
  const std::uint8_t choice = data[0];
  const std::size_t head = choice % 3 == 2 ? std::min<std::size_t>(size - 1, 8) : 0;
  fuzzsupport::input_t work(data + 1, head);
  world.Feed(std::string(reinterpret_cast<const char*>(data) + 1 + head, size - 1 - head));
  try {
    switch (choice % 3) {
      case 0: Iterate(); break;
      case 1: Command(); break;
      default: File(work); break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
