// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/backup_spec.h"

#include "backup/recorders/b_recorder.h"
#include "core/exc/exceptions.h"

namespace backup {

// Supplies the refusing default for making a recorder, and helpers that turn a link into a
// compression choice, an item path or binary fields. The spec_form functions work as write and
// read pairs on one stream. No tag is written between fields, so a reader must take them back in
// the order they were written.
std::shared_ptr<IBRecorder> IBackupSpec::MakeRecorder(const std::shared_ptr<stglib::cache::CStgsCache>&, io::IInOut*,
                                                      const std::shared_ptr<io::CRepositoryThrottlingCtx>&) const {
  throw exc::exc_base_t("Unsupported type of the backup specification.");
}

io::block::compression_spec_t MakeLinkCompressionSpec(const stglib::CKolvafsLink& link) {
  if (link.hashTerminated) return io::block::compression_spec_t::Uncompressed();
  return stglib::MakeCompressionSpec(link);
}

stglib::CStgItemPath MakeLinkItemPath(const stglib::CKolvafsLink& link) {
  stglib::CStgItemPath path = stglib::GetFolderItemPath(link);
  path.SetOptions(link.options);
  return path;
}

namespace spec_form {

// The cast fixes the field at the four bytes ReadFlag takes back. Writing the bool itself could
// change the width and shift the fields after it.
void WriteFlag(io::binary_stream_tt& stream, bool flag) { stream.WriteValue(static_cast<std::uint32_t>(flag ? 1 : 0)); }

bool ReadFlag(io::binary_stream_tt& stream) { return stream.ReadValue<std::uint32_t>() != 0; }

void WriteLink(io::binary_stream_tt& stream, const stglib::CKolvafsLink& link) {
  stream.WriteString(stglib::CKolvafsLink::ToString(link));
}

stglib::CKolvafsLink ReadLink(io::binary_stream_tt& stream) {
  std::string text;
  stream.ReadString(text);
  return stglib::CKolvafsLink::Parse(text, "", true);
}

}  // namespace spec_form

}  // namespace backup
