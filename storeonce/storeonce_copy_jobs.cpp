// SPDX-License-Identifier: GPL-3.0-or-later
// The object copy jobs of the command connection: queueing, cancelling and
// listing server-side copies of an object's range to another store.
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "storeonce/storeonce_api.h"
#include "storeonce/storeonce_cmd_connection.h"
#include "storeonce/storeonce_exc.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_listing_bound.h"
#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_records.h"

namespace storeonce {
namespace {

// Fields of a copy-job record, by offset.
constexpr std::size_t kJobValue0 = 0;
constexpr std::size_t kJobValue8 = 8;
constexpr std::size_t kJobValue1080 = 1080;
constexpr std::size_t kJobValue1088 = 1088;
constexpr std::size_t kJobByte4252 = 4252;
constexpr std::size_t kJobValue4264 = 4264;
constexpr std::size_t kJobValue4272 = 4272;
constexpr std::size_t kJobByte4280 = 4280;
constexpr std::size_t kJobByte10408 = 10408;
constexpr std::size_t kJobByte10412 = 10412;
constexpr std::size_t kJobByte10440 = 10440;

const char* SideName(bool origin) { return origin ? "origin" : "destination"; }

}  // namespace

std::shared_ptr<CStoreOnceObjectCopyInfo> CopyInfoOf(const OSCMN_sObjectCopyJobType& record) {
  const std::uint8_t* p = record.bytes;
  auto statistics = std::make_shared<CStoreOnceJobStatistics>();
  for (std::size_t i = 0; i < sdk::kCopyJobStatisticsCount; ++i) {
    statistics->values[i] = util::load_le<std::uint64_t>(p + sdk::kCopyJobStatistics + 8 * i);
  }
  auto info = std::make_shared<CStoreOnceObjectCopyInfo>();
  info->value0 = util::load_le<std::uint64_t>(p + kJobValue0);
  info->value8 = util::load_le<std::uint64_t>(p + kJobValue8);
  info->byte4252 = p[kJobByte4252];
  info->byte4280 = p[kJobByte4280];
  info->byte10408 = p[kJobByte10408];
  info->byte10412 = p[kJobByte10412];
  info->value10440 = p[kJobByte10440];
  info->value4264 = util::load_le<std::uint64_t>(p + kJobValue4264);
  info->value4272 = util::load_le<std::uint64_t>(p + kJobValue4272);
  info->value1080 = util::load_le<std::uint64_t>(p + kJobValue1080);
  info->value1088 = util::load_le<std::uint64_t>(p + kJobValue1088);
  info->statistics = std::move(statistics);
  return info;
}

std::uint64_t CStoreOnceCmdConnection::QueueObjectCopyJob(
    const std::wstring& sourceStore, const std::wstring& sourceObjectKey, const std::wstring& user,
    const std::wstring& password, const std::wstring& destinationHost, const std::wstring& destinationStore,
    const std::wstring& destinationObjectKey, std::uint64_t sourceOffset, std::uint64_t further,
    std::uint64_t length) {
  const CStoreOnceOptions& options = *CStoreOnceLibCtx::Instance()->GetOptions();
  const auto sourceStoreKey = MakeKey(sourceStore);
  const auto sourceKey = MakeKey(sourceObjectKey);
  const auto extent = MakeExtent(sourceOffset, length);
  const auto address = MakeAddress(destinationHost);
  const auto commandPort = util::checked_cast<std::uint16_t>(options.commandPort);
  const auto dataPort = util::checked_cast<std::uint16_t>(options.dataPort);
  const auto credentials = MakeCredentials(user, password);
  const auto destinationStoreKey = MakeKey(destinationStore);
  const auto destinationKey = MakeKey(destinationObjectKey);
  const auto reference = MakeString(L"A Job Reference Id");
  const auto queue = m_api->Get<osCltCmd_QueueObjectCopyJob_t>(L"osCltCmd_QueueObjectCopyJob");
  std::uint64_t jobId = 0;
  const std::int32_t status = m_raw->Locked([&](session_slot_t* session) {
    return queue(session, sourceStoreKey.get(), sourceKey.get(), extent.get(), address.get(), commandPort, dataPort,
                 credentials.get(), destinationStoreKey.get(), destinationKey.get(), further, reference.get(), &jobId);
  });
  if (status != 0) throw storeonce_exc_t(status, "Failed to queue catalyst object copy job.");
  return jobId;
}

void CStoreOnceCmdConnection::CancelObjectCopyJob(const std::wstring& store, bool origin, std::uint64_t jobId) {
  const auto storeKey = MakeKey(store);
  const auto cancel = m_api->Get<osCltCmd_CancelObjectCopyJob_t>(origin ? L"osCltCmd_CancelOriginObjectCopyJob"
                                                                        : L"osCltCmd_CancelDestinationObjectCopyJob");
  const std::int32_t status =
      m_raw->Locked([&](session_slot_t* session) { return cancel(session, storeKey.get(), jobId); });
  if (status != 0) {
    throw storeonce_exc_t(status, "Failed to cancel %1 catalyst object copy job.", std::string(SideName(origin)));
  }
}

void CStoreOnceCmdConnection::ListObjectCopyJobsByStatus(const std::wstring& store, bool origin, std::uint8_t status,
                                                         copy_info_list_t& jobs, std::optional<std::uint32_t>& count) {
  const auto filter = MakeCopyJobListFilter();
  filter->statusSet = 1;
  filter->status = status;
  ListObjectCopyJobs(store, origin, *filter, jobs, count);
}

void CStoreOnceCmdConnection::ListObjectCopyJobsById(const std::wstring& store, bool origin, std::uint64_t jobId,
                                                     copy_info_list_t& jobs, std::optional<std::uint32_t>& count) {
  const auto filter = MakeCopyJobListFilter();
  (origin ? filter->originJobIds : filter->destinationJobIds)[0] = jobId;
  ListObjectCopyJobs(store, origin, *filter, jobs, count);
}

void CStoreOnceCmdConnection::ListObjectCopyJobsByObject(const std::wstring& store, bool origin,
                                                         const std::wstring& objectKey, copy_info_list_t& jobs,
                                                         std::optional<std::uint32_t>& count) {
  const auto filter = MakeCopyJobListFilter();
  OSCMN_sCopyJobKeyFilterType& key = origin ? filter->originObjectKey : filter->destinationObjectKey;
  const std::string narrow = util::wstr_to_mbstr(objectKey);
  if (narrow.size() >= sizeof(key.key)) throw std::length_error("Failed to copy string");
  key.set = 1;
  key.length = util::checked_cast<std::uint32_t>(narrow.size());
  std::memcpy(key.key, narrow.data(), narrow.size());
  ListObjectCopyJobs(store, origin, *filter, jobs, count);
}

void CStoreOnceCmdConnection::ListObjectCopyJobs(const std::wstring& store, bool origin,
                                                 const OSCMN_sObjectCopyJobListFilterType& filter,
                                                 copy_info_list_t& jobs, std::optional<std::uint32_t>& count) {
  logging::trace_t scope(logging::channels::storeonce(),
                         util::str_format_numbered("Listing %1 catalyst copy jobs on storage %2m StoreKey: %3, Filter: %4.",
                                                   std::string(SideName(origin)), m_raw->GetStorageName(),
                                                   util::wstr_to_utf8_safe(store), FormatCopyJobListFilter(filter)));
  constexpr std::uint32_t kPage = CStoreOnceOptions::kCopyJobListPageSize;
  const auto storeKey = MakeKey(store);
  OSCMN_sCopyJobListCursorType cursor;
  std::memset(cursor.bytes, 0, sizeof(cursor.bytes));
  const auto listOrigin = m_api->Get<osCltCmd_ListOriginObjectCopyJobs_t>(L"osCltCmd_ListOriginObjectCopyJobs");
  const auto listDestination =
      m_api->Get<osCltCmd_ListDestinationObjectCopyJobs_t>(L"osCltCmd_ListDestinationObjectCopyJobs");
  listing_bound_t bound(util::str_format_numbered("the %1 copy jobs of store [%2] %3", std::string(SideName(origin)),
                                                  m_raw->GetStorageName(), util::wstr_to_utf8_safe(store)));
  std::uint8_t more = 1;
  while (more != 0) {
    std::vector<OSCMN_sObjectCopyJobType> records(kPage);
    std::memset(records.data(), 0, records.size() * sizeof(OSCMN_sObjectCopyJobType));
    std::uint32_t returned = 0;
    std::uint32_t further = 0;
    more = 0;
    bound.BeforePage(cursor.bytes, sizeof(cursor.bytes));
    const std::int32_t status = m_raw->Locked([&](session_slot_t* session) {
      return origin ? listOrigin(session, storeKey.get(), &filter, 0, kPage, records.data(), &cursor, &more, &returned,
                                 &further)
                    : listDestination(session, storeKey.get(), &filter, 0, kPage, records.data(), &cursor, &more,
                                      &returned);
    });
    if (status != 0) throw storeonce_exc_t(status, "Failed to list catalyst object copy jobs.");
    if (origin) {
      count = further;
    } else {
      count.reset();
    }
    CheckPageCount(returned, kPage, more != 0);
    for (std::uint32_t i = 0; i < returned; ++i) jobs.push_back(CopyInfoOf(records[i]));
    bound.AfterPage(cursor.bytes, more != 0, returned);
  }
  scope.finish_quietly();
}

}  // namespace storeonce
