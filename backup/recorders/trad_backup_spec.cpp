// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/trad_backup_spec.h"

#include "backup/recorders/trad_b_recorder.h"
#include "core/io/bounded_read.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "restore/rp_spec.h"

namespace backup {

namespace {

// A link's text takes at least its u32 byte count.
constexpr std::uint64_t kMinLinkSize = sizeof(std::uint32_t);

// Turns the flag into a link list within a single expression, so the constructor below can pass
// the result straight to the constructor it delegates to.
CTradBackupSpecV5::links_t IncrementAsPrev(bool incrementAlsoPrev, const stglib::CKolvafsLink& increment) {
  if (!incrementAlsoPrev) return {};
  return {increment};
}

}  // namespace

// Supplies flush settings of (0, 0). Deserialize comes through here, so a spec read back from a
// stream has these values whatever the serialized spec held.
CTradBackupSpecV5::CTradBackupSpecV5(const links_t& prevBackups, const stglib::CKolvafsLink& increment, bool dedup,
                                     const SPrevBackupsAccessMode& accessMode,
                                     const io::block::crypto_policy_t& cryptoPolicy)
    : CTradBackupSpecV5(prevBackups, increment, dedup, accessMode, stglib::tstg::SMetaFlushSettings(0, 0),
                        cryptoPolicy) {}

// The other three constructors all end here. The update flag and the initial size are not
// parameters: they start as false and 0, and change only through their setters.
CTradBackupSpecV5::CTradBackupSpecV5(const links_t& prevBackups, const stglib::CKolvafsLink& increment, bool dedup,
                                     const SPrevBackupsAccessMode& accessMode,
                                     const stglib::tstg::SMetaFlushSettings& flushSettings,
                                     const io::block::crypto_policy_t& cryptoPolicy)
    : m_prevBackups(prevBackups),
      m_accessMode(accessMode),
      m_increment(increment),
      m_dedup(dedup),
      m_flushSettings(flushSettings),
      m_cryptoPolicy(cryptoPolicy) {}

CTradBackupSpecV5::CTradBackupSpecV5(bool incrementAlsoPrev, const stglib::CKolvafsLink& increment, bool dedup,
                                     const io::block::crypto_policy_t& cryptoPolicy)
    : CTradBackupSpecV5(incrementAlsoPrev, increment, dedup, stglib::tstg::SMetaFlushSettings(0, 0), cryptoPolicy) {}

// The access mode is disabled for either value of the flag. With the flag set, the increment's own
// folder still counts as a previous backup: IsPrevRestorePointEmpty returns false and
// GetPrevRestorePointSpec names that folder.
CTradBackupSpecV5::CTradBackupSpecV5(bool incrementAlsoPrev, const stglib::CKolvafsLink& increment, bool dedup,
                                     const stglib::tstg::SMetaFlushSettings& flushSettings,
                                     const io::block::crypto_policy_t& cryptoPolicy)
    : CTradBackupSpecV5(IncrementAsPrev(incrementAlsoPrev, increment), increment, dedup,
                        SPrevBackupsAccessMode(SPrevBackupsAccessMode::EDisabled, false), flushSettings, cryptoPolicy) {
}

// Reads the fields in exactly the order Serialize writes them. The form has no tag or version to
// reveal a mismatch, so a field added, removed or moved here must change there too.
std::shared_ptr<CTradBackupSpecV5> CTradBackupSpecV5::Deserialize(io::binary_stream_tt& stream) {
  // Each link takes at least 4 bytes, so a count of 1000 can only be genuine if 4000 more bytes
  // follow.
  const auto count = stream.ReadValue<std::uint32_t>();
  // A damaged count must not drive the loop.
  io::check_count(stream, count, kMinLinkSize, "previous backup links");
  links_t prevBackups;
  for (std::uint32_t i = 0; i < count; ++i) prevBackups.push_back(spec_form::ReadLink(stream));
  // Each field is read by its own statement because C++ does not fix the order in which function
  // arguments are evaluated. Reads placed inside the constructor call could take the fields out of
  // order.
  const SPrevBackupsAccessMode accessMode = SPrevBackupsAccessMode::Deserialize(stream);
  const stglib::CKolvafsLink increment = spec_form::ReadLink(stream);
  const bool dedup = spec_form::ReadFlag(stream);
  const bool updateExisting = spec_form::ReadFlag(stream);
  const auto initialSize = stream.ReadValue<std::uint64_t>();
  const io::block::crypto_policy_t cryptoPolicy = io::block::crypto_policy_t::Deserialize(stream);

  auto spec = std::make_shared<CTradBackupSpecV5>(prevBackups, increment, dedup, accessMode, cryptoPolicy);
  spec->SetUpdateExistingItem(updateExisting);
  spec->SetInitialSize(initialSize);
  return spec;
}

void CTradBackupSpecV5::Serialize(io::binary_stream_tt& stream) const {
  // The count must match the number of links that follow: the reader has no other mark for where
  // the links end and the access mode begins.
  stream.WriteValue(util::checked_cast<std::uint32_t>(static_cast<std::uint64_t>(m_prevBackups.size())));
  for (const stglib::CKolvafsLink& link : m_prevBackups) spec_form::WriteLink(stream, link);
  m_accessMode.Serialize(stream);
  spec_form::WriteLink(stream, m_increment);
  spec_form::WriteFlag(stream, m_dedup);
  spec_form::WriteFlag(stream, m_updateExisting);
  stream.WriteValue(m_initialSize);
  m_cryptoPolicy.Serialize(stream);
}

std::string CTradBackupSpecV5::GetItemName() const { return m_increment.name; }

std::string CTradBackupSpecV5::GetDescription() const {
  std::string text;
  // Links A and B with increment C give: Prev. backups: "A";"B".Inc. backup: C. Without previous
  // links the text starts at "Inc. backup".
  if (!m_prevBackups.empty()) {
    text = "Prev. backups: ";
    for (std::size_t i = 0; i < m_prevBackups.size(); ++i) {
      if (i != 0) text += ";";
      text += "\"" + stglib::CKolvafsLink::ToString(m_prevBackups[i]) + "\"";
    }
    text += ".";
  }
  return text + "Inc. backup: " + stglib::CKolvafsLink::ToString(m_increment);
}

// The compression comes from the increment link and the item size from the caller; the remaining
// options are the spec's own members. The initial size is a separate value and is not derived from
// itemSize.
SFibRecordingItem CTradBackupSpecV5::MakeRecordingItem(std::uint64_t itemSize) const {
  SFibRecordingItem item;
  item.name = m_increment.name;
  item.itemSize = itemSize;
  item.options.Dedup = m_dedup;
  item.options.SetCompression(MakeLinkCompressionSpec(m_increment));
  item.options.CryptoPolicy = m_cryptoPolicy;
  item.options.UpdateExisting = m_updateExisting;
  item.options.FlushSettings = m_flushSettings;
  item.options.InitialSize = m_initialSize;
  return item;
}

// An empty chain gives a null pointer, not an empty spec, so callers must test the result or ask
// IsPrevRestorePointEmpty first.
std::shared_ptr<restore::CRPSpec> CTradBackupSpecV5::GetPrevRestorePointSpec() const {
  if (m_prevBackups.empty()) return nullptr;
  std::vector<stglib::CStgItemPath> paths;
  GetPrevItemPaths(paths);
  return std::make_shared<restore::CRPSpec>(paths);
}

std::shared_ptr<restore::CRPSpec> CTradBackupSpecV5::GetNewRestorePointSpec() const {
  // The target goes in first because GetPrevItemPaths appends. With target T and previous links
  // P2, P1 the result is T, P2, P1, which keeps the newest backup in front.
  std::vector<stglib::CStgItemPath> paths{GetTargetItemPath()};
  GetPrevItemPaths(paths);
  return std::make_shared<restore::CRPSpec>(paths);
}

void CTradBackupSpecV5::Dump() const {
  const logging::channel_t& log = logging::channels::general();
  if (!m_prevBackups.empty()) {
    log.info("Links to previous item backups:");
    for (const stglib::CKolvafsLink& link : m_prevBackups) log.info(stglib::CKolvafsLink::ToString(link));
  }
  log.info(util::str_format("Link to increment: \"%1\".", stglib::CKolvafsLink::ToString(m_increment)));
  log.info(util::str_format("Is deduplication enabled: \"%1\".", m_dedup ? "true" : "false"));
  log.info(util::str_format("Previous backups access mode: '%1'.", m_accessMode.ToString()));
  if (m_updateExisting) log.info("Update of the existing backup item ( if exists ) is enabled");
}

// Keeps the order of the stored links and does not clear what the vector already holds. The
// recorder expects its chain newest first and nothing here sorts it, so m_prevBackups must already
// be in that order.
void CTradBackupSpecV5::GetPrevItemPaths(std::vector<stglib::CStgItemPath>& paths) const {
  for (const stglib::CKolvafsLink& link : m_prevBackups) paths.push_back(stglib::GetFolderItemPath(link));
}

stglib::CStgItemPath CTradBackupSpecV5::GetTargetItemPath() const { return stglib::GetFolderItemPath(m_increment); }

// Constructing the recorder opens the target storage for write, so this call can fail where
// building the spec did not. The one item name passed is the name MakeRecordingItem uses, so the
// recorder looks up the previous state of the very item it will record.
std::shared_ptr<IBRecorder> CTradBackupSpecV5::MakeRecorder(
    const std::shared_ptr<stglib::cache::CStgsCache>& cache, io::IInOut*,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) const {
  std::vector<stglib::CStgItemPath> chain;
  GetPrevItemPaths(chain);
  return std::make_shared<CTradBRecorder>(chain, GetTargetItemPath(), std::vector<std::string>{GetItemName()},
                                          GetAccessMode(), cache, throttling);
}

}  // namespace backup
