// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/fib_record_options.h"

#include <array>
#include <utility>

#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/util/format.h"

namespace stglib::tstg {

namespace {

// Converts write options between their in-memory, text and binary forms. The binary form is a
// plain sequence of fields without names or tags, so Serialize and Deserialize must keep the same
// order and widths and change together. The compression is split in it: its type comes first and
// its keep-any flag last, and reading joins the two only at the end. This table serves the parsing
// of flush kinds from text; a kind missing from it cannot be given by name.
constexpr std::array<std::pair<const char*, std::uint32_t>, 6> kFlushTypeNames = {{
    {"EDisabled", SMetaFlushSettings::EDisabled},
    {"ETimePeriodSec", SMetaFlushSettings::ETimePeriodSec},
    {"EDataPeriodSize", SMetaFlushSettings::EDataPeriodSize},
    {"EDataPeriodBlocks", SMetaFlushSettings::EDataPeriodBlocks},
    {"EDbTransactionLogBackupMode", SMetaFlushSettings::EDbTransactionLogBackupMode},
    {"EDataSegmentSize", SMetaFlushSettings::EDataSegmentSize},
}};

// Returning a 32-bit value makes each flag take four bytes in the stream, which is the width
// Deserialize reads back.
std::uint32_t wire_flag(bool value) { return value ? 1 : 0; }

}  // namespace

std::string SMetaFlushSettings::ToString() const {
  switch (Type) {
    case EDisabled:
      return "[Disabled]";
    case ETimePeriodSec:
      return util::str_format("[Time period: %1 seconds]", Value);
    case EDataPeriodBlocks:
      return util::str_format("[Data blocks, period: %1 blocks]", Value);
    case EDataPeriodSize:
      return util::str_format("[Data size, period: %1 bytes]", Value);
    case EDataSegmentSize:
      return util::str_format("[Segment offset, period: %1 bytes]", Value);
    case EDbTransactionLogBackupMode:
      return "[DB transactional logs backup]";
    // Type is a plain integer, not the enum, so it can hold a kind such as 6; asking for its text
    // ends here.
    default:
      throw exc::runtime_exc_t("Unexpected flush setting type: [%1].", Type);
  }
}

std::uint32_t SMetaFlushSettings::ParseType(const std::string& typeName) {
  for (const auto& [name, type] : kFlushTypeNames)
    if (typeName == name) return type;
  throw exc::runtime_exc_t("Unexpected flush setting int type: [%1].", typeName);
}

void SFibRecordOptions::SetCompression(const io::block::compression_spec_t& spec) {
  Compression = CStgLibContext::Get()->GetGlobalOptions()->ApplyCompression(spec);
}

void SFibRecordOptions::Serialize(io::binary_stream_tt& stream) const {
  // The cast through a signed byte extends the sign: type 0xFF is written as -1, while 5 stays 5.
  // The mask with 0xFF on reading turns -1 back into 0xFF.
  stream.WriteValue(static_cast<std::int32_t>(static_cast<std::int8_t>(Compression.GetType())));
  // The policy's length varies, as a key-set id is present only for one kind, so the fields after
  // it have no fixed offset and must be read in sequence.
  CryptoPolicy.Serialize(stream);
  stream.WriteValue(wire_flag(Dedup));
  stream.WriteValue(wire_flag(CopyOnWrite));
  stream.WriteValue(wire_flag(UpdateExisting));
  stream.WriteValue(InitialSize);
  stream.WriteValue(wire_flag(ForceExport));
  stream.WriteValue(FlushSettings.Type);
  stream.WriteValue(FlushSettings.Value);
  stream.WriteValue(wire_flag(Compression.IsAny()));
}

std::shared_ptr<SFibRecordOptions> SFibRecordOptions::Deserialize(io::binary_stream_tt& stream) {
  // Starts from the defaults, so DelayLoad, which the stream does not hold, comes out false.
  auto options = std::make_shared<SFibRecordOptions>();
  // Kept aside until the last field is read, because the compression spec needs the keep-any flag
  // as well.
  const auto compressionType = stream.ReadValue<std::int32_t>();
  options->CryptoPolicy = io::block::crypto_policy_t::Deserialize(stream);
  options->Dedup = stream.ReadValue<std::uint32_t>() != 0;
  options->CopyOnWrite = stream.ReadValue<std::uint32_t>() != 0;
  options->UpdateExisting = stream.ReadValue<std::uint32_t>() != 0;
  options->InitialSize = stream.ReadValue<std::uint64_t>();
  options->ForceExport = stream.ReadValue<std::uint32_t>() != 0;
  options->FlushSettings.Type = stream.ReadValue<std::uint32_t>();
  options->FlushSettings.Value = stream.ReadValue<std::uint32_t>();
  const bool keepAny = stream.ReadValue<std::uint32_t>() != 0;
  options->SetCompression(io::block::compression_spec_t(
      keepAny ? io::block::compression_spec_t::kAny : io::block::compression_spec_t::kExact,
      static_cast<std::uint8_t>(compressionType & 0xFF)));
  return options;
}

}  // namespace stglib::tstg
