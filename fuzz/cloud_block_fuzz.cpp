// SPDX-License-Identifier: GPL-3.0-or-later
// Reads what a cloud object store hands back: cloud datablock path texts,
// block objects through a cloud data block source, and block objects
// through a read-only cloud digest block map. The first byte chooses.
// A failure must be one of the program's exceptions; a block that reads
// must read the same way again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/cloud/cloud_data_block_path.h"
#include "StgLib/stglib/shared/cloud/cloud_data_block_source.h"
#include "StgLib/stglib/shared/cloud/cloud_digest_block_map.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "tests/StgLib/cloudclientlib/memory_object_store.h"

namespace {

using fuzzsupport::check;

// One storage id serves the object path, the folder path and the map in read_map; if they
// differed, the map would look under a folder that holds no object.
const util::guid_t kFuzzStorage("{0f8fad5b-d9cb-469f-a165-70867728950e}");

// Plain text that parses to itself with no version id has nothing more to prove. Any other result
// is serialized and parsed again, and the two fields are compared rather than the text, so a
// different spelling of the same path is accepted.
void read_path(const std::string& text) {
  const stglib::shared::SCloudDataBlockPath path = stglib::shared::DeserializeCloudDataBlockPath(text);
  if (path.versionId.empty() && path.path == text) return;
  const stglib::shared::SCloudDataBlockPath again =
      stglib::shared::DeserializeCloudDataBlockPath(stglib::shared::SerializeCloudDataBlockPath(path));
  check(again.path == path.path && again.versionId == path.versionId);
}

void read_source(fuzzsupport::input_t& input) {
  // The expected size comes from the input, not from the object, so the two can disagree; a load
  // that succeeds must still deliver exactly this many bytes.
  const std::uint32_t expected = input.u32();
  const std::string object = input.rest();
  auto store = std::make_shared<cloudtest::memory_object_store_t>();
  store->put("/object", std::vector<char>(object.begin(), object.end()));
  stglib::shared::CCloudDataBlockSource source(store, "/object", expected);
  const io::block::content_ref_t content = source.LoadContent();
  check(content->GetSize() == expected);
  // Records are compared here, not bytes: the second load must hand out the same content record as
  // the first.
  check(source.LoadContent().GetRecord() == content.GetRecord());
}

void read_map(fuzzsupport::input_t& input) {
  // The digest has to be taken first, because rest() leaves nothing behind it.
  const std::string digestBytes = input.short_run();
  const std::string object = input.rest();
  auto store = std::make_shared<cloudtest::memory_object_store_t>();
  const io::block::digest_ref_t digest(digestBytes.data(), digestBytes.size());
  // The object is stored under the path built from the very digest that is read below, so its
  // arbitrary bytes get as far as the block reader.
  store->put(stglib::shared::MakeBlockObjectPath("bk", kFuzzStorage, digest),
             std::vector<char>(object.begin(), object.end()));
  store->CreateFolder(stglib::shared::MakeBlockStoreFolderPath("bk", kFuzzStorage));
  stglib::shared::CCloudDigestBlockMap map("bk", kFuzzStorage, store, true);
  const io::block::data_block_ref_t block = map.ReadBlock(digest, nullptr);
  const io::block::data_block_ref_t again = map.ReadBlock(digest, nullptr);
  check(again->GetCompressedDataSize() == block->GetCompressedDataSize());
  // The cache's total must equal the sum over its listed entries, even after the same digest was
  // read twice; an entry counted twice but listed once would show here.
  check(map.GetCache()->GetTotalSize() == map.GetCache()->SumListedSizes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  try {
    // The remainder picks the reader: a first byte of 7 gives 1, the block source, and 8 gives 2,
    // the map.
    switch (input.byte() % 3) {
      case 0:
        read_path(input.rest());
        break;
      case 1:
        read_source(input);
        break;
      default:
        read_map(input);
        break;
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
