// SPDX-License-Identifier: GPL-3.0-or-later
// External FIB identities, external FIB attach specs and FIB source restore
// info are stored with FIB records and cross the remote-object protocol.
// Invariants: a failure is one of the program's exceptions; an identity or
// attach spec that was read writes out and reads back to the same text and
// bytes; the host path lookups either answer or fail with a program exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

void exercise(const stglib::shared::CExtFibIdentity& identity) {
  const auto bytes = identity.ToBuffer();
  const auto again = stglib::shared::CExtFibIdentity::FromBuffer(bytes);
  check(again->ToString() == identity.ToString());
  check(*again->ToBuffer() == *bytes);
  std::string text;
  try {
    identity.GetRelativePath(text);
    identity.GetAbsPath(text);
    identity.GetFormat(text);
    stglib::shared::GetRelativePath(identity, text);
    stglib::shared::GetRelativePathDiskFormat(identity, text);
    stglib::shared::SHtExtFilePath::FromIdentity(identity);
  } catch (const exc::exc_base_t&) {
  }
}

void exercise_attach_spec(const std::shared_ptr<cnt::array_t<char>>& buffer) {
  io::mem_stream_tt<> in(buffer);
  stglib::tstg::SExtFibAttachSpec spec;
  spec.Deserialize(in);
  io::mem_stream_tt<> out;
  spec.Serialize(out);
  io::mem_stream_tt<> back(out.get_buffer());
  stglib::tstg::SExtFibAttachSpec again;
  again.Deserialize(back);
  check(again.importMode == spec.importMode && again.fileSize == spec.fileSize);
  check(*again.identity->ToBuffer() == *spec.identity->ToBuffer());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  try {
    if (data[0] % 2 == 0) {
      try {
        exercise_attach_spec(buffer);
      } catch (const exc::exc_base_t&) {
      }
      exercise(*stglib::shared::CExtFibIdentity::FromBuffer(buffer));
    } else {
      const auto info = stglib::shared::CFibSrcRestoreInfo::Deserialize(buffer);
      info->Describe();
      if (info->HasUndirMeta()) exercise(*info->GetUndirMeta());
      const auto again =
          stglib::shared::CFibSrcRestoreInfo::Deserialize(stglib::shared::CFibSrcRestoreInfo::Serialize(*info));
      check(again->Describe() == info->Describe());
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
