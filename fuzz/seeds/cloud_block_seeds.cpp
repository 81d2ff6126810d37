// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of what a cloud object store hands back: cloud datablock path
// texts and block objects as the cloud block map writes them.
#include <cstdint>
#include <string>

#include "StgLib/stglib/shared/cloud/cloud_data_block_path.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "io/block/data_block.h"

namespace fuzzseeds {
namespace {

// Builds the seeds of cloud_block_fuzz, each led by a choice byte that tells the kinds of input
// apart. Path seeds carry text; the other two kinds carry a serialised block made by block_object,
// behind a 32-bit size or a length-prefixed digest. The static registration ties cloud_block_seeds
// to the target's name.
constexpr std::uint8_t kPathChoice = 0;
constexpr std::uint8_t kSourceChoice = 1;
constexpr std::uint8_t kMapChoice = 2;

std::string block_object(const std::string& content, const std::string& digest, std::uint8_t compression,
                         bool encrypted) {
  // Create is given a size 100 above the content's, so the 300-byte text goes in with 400. A null
  // key set id stands for an unencrypted block.
  const io::block::data_block_ref_t block = io::block::CDataBlock::Create(
      content.size() + 100, compression, content_of(content), io::block::digest_ref_t(digest.data(), digest.size()),
      encrypted ? id_of(0x42) : nullptr);
  return written([&](io::binary_stream_tt& out) { block->Serialize(out); });
}

void cloud_block_seeds(const seeds_t& seeds) {
  seeds.add("path-versioned", kPathChoice,
            stglib::shared::SerializeCloudDataBlockPath({"/bk/BlockStore/{x}/ab/abcd", "3HL4kqtJlcpXroDTDmJ"}));
  seeds.add("path-unversioned", kPathChoice, stglib::shared::SerializeCloudDataBlockPath({"/a/b", ""}));
  seeds.add("path-plain", kPathChoice, "/bk/BlockStore/{x}/00/00ff");
  seeds.add("path-no-version", kPathChoice, "<CloudDataBlockPath Path=\"/a\"/>");

  const std::string digest(16, '\xA5');
  const std::string text = sample_text(300);
  seeds.add("source-plain", kSourceChoice, le32(text.size()) + block_object(text, digest, 0xFF, false));
  seeds.add("source-encrypted", kSourceChoice, le32(40) + block_object(sample_mixed(40), digest, 7, true));
  // The prefix says 5 but "four" has 4 bytes; the neighbouring seeds give the exact content size.
  seeds.add("source-wrong-size", kSourceChoice, le32(5) + block_object("four", digest, 0xFF, false));
  seeds.add("source-empty", kSourceChoice, le32(0) + block_object("", digest, 0xFF, false));

  // 0x10 is the digest's length, 16; the next seed has 0x01 before its one-byte digest.
  seeds.add("map-block", kMapChoice, std::string(1, '\x10') + digest + block_object(text, digest, 0xFF, false));
  seeds.add("map-short-digest", kMapChoice, std::string(1, '\x01') + "\x7A" + block_object("z", "\x7A", 4, true));
}

const registration_t registration{{"cloud_block_fuzz", cloud_block_seeds}};

}  // namespace
}  // namespace fuzzseeds
