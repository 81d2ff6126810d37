// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_object_iterator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "storeonce/storeonce_cmd_connection.h"
#include "storeonce/storeonce_exc.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_records.h"

namespace storeonce {
namespace {

std::uint32_t PageSizeOf(const CStoreOnceRawCmdConnection& raw) {
  const std::uint64_t serverLimit =
      util::load_le<std::uint64_t>(raw.GetServerProperties().bytes + sdk::kServerMaxListObjects);
  // 0 would make every page empty and a listing endless.
  if (serverLimit == 0) return CStoreOnceOptions::kObjectListPageSize;
  return std::min(CStoreOnceOptions::kObjectListPageSize, util::checked_cast<std::uint32_t>(serverLimit));
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && util::str_is_equal_no_case(text.substr(0, prefix.size()), prefix);
}

// After the listed key's last "|" a record's name holds the names of the
// folders on the way and the object's own, split by "|". A folder's key
// itself names the folder (a walk would enter it again); an empty name, "."
// or "..", or one with "/" or "\" (separators of the object's path and of
// the restored file's) names an item elsewhere.
bool NamesAnItemBelow(const std::wstring& key, const std::wstring& name) {
  const std::size_t last = key.rfind(kListSeparatorW);
  if (last == std::wstring::npos) return true;
  const std::wstring rest = name.substr(last + 1);
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(rest.find(kListSeparatorW, begin), rest.size());
    const std::wstring part = rest.substr(begin, end - begin);
    if (part.empty() || part == L"." || part == L".." || part.find_first_of(L"/\\") != std::wstring::npos)
      return false;
    if (end == rest.size()) return true;
    begin = end + 1;
  }
}

}  // namespace

CStoreOnceObjectIterator::CStoreOnceObjectIterator(std::shared_ptr<const CStoreOncePath> path, bool asDirectory,
                                                   std::shared_ptr<CStoreOnceRawCmdConnection> raw)
    : m_cursor(std::make_unique<OSCMN_sListCursorType>()),
      m_path(asDirectory ? path->AsDirectory() : std::move(path)),
      m_api(CStoreOnceLibCtx::Instance()->GetApi()),
      m_raw(std::move(raw)),
      m_pageSize(PageSizeOf(*m_raw)),
      m_bound("folder " + m_path->ToLogText()) {
  std::memset(m_cursor->bytes, 0, sizeof(m_cursor->bytes));
}

std::uint64_t CStoreOnceObjectIterator::GetCursorValue() const { return util::load_le<std::uint64_t>(m_cursor->bytes); }

void CStoreOnceObjectIterator::Next(std::uint32_t count, fs_item_list_t& items) {
  while (!m_end && count > 0) count -= FetchPage(std::min(count, m_pageSize), false, items);
}

std::uint32_t CStoreOnceObjectIterator::FetchPage(std::uint32_t count, bool matchOnly, fs_item_list_t& items) {
  const std::wstring key = m_path->GetObjectKey();
  const std::string store = util::wstr_to_utf8_safe(m_path->GetStore());
  logging::trace_t scope(logging::channels::storeonce(),
                         util::str_format_numbered("Listing objects on store '%1'. ObjectKey: '%2'. MatchOnly: '%3'.",
                                                   store, util::wstr_to_utf8_safe(key),
                                                   std::string(matchOnly ? "true" : "false")));
  const auto storeKey = MakeKey(m_path->GetStore());
  const auto filter = MakeObjectListFilter(key, matchOnly);
  std::vector<OSCMN_sObjectInfoType> records(count);
  std::memset(records.data(), 0, records.size() * sizeof(OSCMN_sObjectInfoType));
  std::uint8_t more = 0;
  std::uint32_t returned = 0;
  m_bound.BeforePage(m_cursor->bytes, sizeof(m_cursor->bytes));
  const std::int32_t status = m_raw->ListObjects(*storeKey, *filter, count, records.data(), *m_cursor, more, returned);
  if (status != 0) throw storeonce_exc_t(status, "Failed to list object on store '%1'.", store);
  CheckPageCount(returned, count, more != 0);

  std::uint32_t appended = 0;
  for (std::uint32_t i = 0; i < returned; ++i) {
    const std::wstring name = ObjectNameOf(records[i]);
    if (!matchOnly && !StartsWithNoCase(name, key)) continue;
    if (!matchOnly && !NamesAnItemBelow(key, name)) {
      logging::channels::storeonce().warning(util::str_format_numbered(
          "The StoreOnce library lists an object named '%2' in folder %1, which names no item of it: the object is "
          "skipped.",
          m_path->ToLogText(), util::wstr_to_utf8_safe(name)));
      continue;
    }
    const auto itemPath =
        CStoreOncePath::Create(m_path->GetHost(), m_path->GetStore(), CStoreOncePath::ObjectKeyToPath(name));
    items.push_back(ObjectItemOf(records[i], itemPath->ToString()));
    ++appended;
  }
  m_returned += returned;
  if (more == 0) m_end = true;
  m_bound.AfterPage(m_cursor->bytes, more != 0, appended);
  scope.finish_quietly();
  return appended;
}

std::shared_ptr<CFsItemInfo> CStoreOnceObjectIterator::FindOne() {
  fs_item_list_t items;
  FetchPage(1, true, items);
  return items.empty() ? nullptr : items.front();
}

}  // namespace storeonce
