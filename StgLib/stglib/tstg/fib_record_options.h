// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/block/compression_spec.h"
#include "io/block/crypto_policy.h"

namespace io {
class binary_stream_tt;
}

namespace stglib::tstg {

// When a writer commits the storage metadata between its blocks: a kind and a period in the
// kind's unit. Any period is kept here; the flush controller raises those below its minimums.
struct SMetaFlushSettings {
  // Kinds 2 and 3 are named after what their period counts, as the display texts and the flush
  // controller read them: 2 blocks, 3 bytes.
  enum EType : std::uint32_t {
    EDisabled = 0,
    ETimePeriodSec = 1,
    EDataPeriodBlocks = 2,
    EDataPeriodSize = 3,
    EDataSegmentSize = 4,
    EDbTransactionLogBackupMode = 5,
  };

  std::uint32_t Type = EDisabled;
  std::uint32_t Value = 0;

  SMetaFlushSettings() = default;
  SMetaFlushSettings(std::uint32_t type, std::uint32_t value) : Type(type), Value(value) {}
  SMetaFlushSettings(const std::string& typeName, std::uint32_t value) : Type(ParseType(typeName)), Value(value) {}

  // "[Disabled]", "[Time period: %1 seconds]", ...; "Unexpected flush setting type: [%1]." for a
  // kind above 5.
  std::string ToString() const;
  // The enumerator's name, compared whole and case-sensitively; "Unexpected flush setting int
  // type: [%1]." for any other text.
  static std::uint32_t ParseType(const std::string& typeName);
};

// How one FIB, patch or increment write stores its blocks and when it flushes the metadata.
// A value type: copied whole into every object that uses it (the crypto policy's key-set id is
// shared through its pointer).
//
// Binary form, little-endian: i32 compression type (sign-extended from its byte), the crypto
// policy (u32 kind, u32 padding flag, for kind 2 the key-set id), u32 Dedup, u32 CopyOnWrite,
// u32 UpdateExisting, u64 InitialSize, u32 ForceExport, u32 flush kind, u32 flush period, u32 1
// when the compression kind keeps any compression. DelayLoad is not carried.
struct SFibRecordOptions {
  bool Dedup = true;
  io::block::crypto_policy_t CryptoPolicy;
  bool UpdateExisting = false;
  // Restore points may be built from increments whose update was not completed.
  bool ForceExport = false;
  // Stored blocks of an internal FIB opened with these options are loaded only when used.
  bool DelayLoad = false;
  // An existing FIB must not be updated in place.
  bool CopyOnWrite = false;
  // The size of the sparse area a new FIB starts with.
  std::uint64_t InitialSize = 0;
  SMetaFlushSettings FlushSettings;
  io::block::compression_spec_t Compression{io::block::compression_spec_t::kExact, io::block::kCompressionRle};

  SFibRecordOptions() = default;

  // The storage library's global compression override, when set, replaces the spec whole.
  void SetCompression(const io::block::compression_spec_t& spec);
  const io::block::compression_spec_t& GetCompressionSpec() const { return Compression; }
  bool IsDbTransactionLogBackupMode() const {
    return FlushSettings.Type == SMetaFlushSettings::EDbTransactionLogBackupMode;
  }

  void Serialize(io::binary_stream_tt& stream) const;
  // The compression read passes through SetCompression, so the override applies here too.
  static std::shared_ptr<SFibRecordOptions> Deserialize(io::binary_stream_tt& stream);
};

}  // namespace stglib::tstg
