// SPDX-License-Identifier: GPL-3.0-or-later
// Reads key records, key-set ids, repair records, key sets, key-set
// collections, restore collections, AES key/IV blobs, repair blobs and
// public key sets, and block lists from arbitrary bytes. The first byte chooses the reader.
// A failure must be one of the program's exceptions; whatever is read must
// write out, read back and write out again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/blocks_vector.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/openssl/rsa_context.h"
#include "crypto/repair_rec_blob.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

using write_t = std::function<void(io::binary_stream_tt&)>;
using read_t = std::function<write_t(io::binary_stream_tt&)>;

// Runs the writer into an empty stream and copies the result into a string, so that two outputs
// can be compared by length and content with ==.
std::string bytes_of(const write_t& write) {
  io::mem_stream_tt<> out;
  write(out);
  const auto buffer = out.get_buffer();
  return std::string(buffer->begin(), buffer->end());
}

// Reads from the input; when that succeeds, the object's own bytes must
// read back to an object that writes the same bytes.
void round_trip(const std::uint8_t* data, std::size_t size, const read_t& read) {
  // Declared outside the try block because only the first read may fail. Writing the object and
  // reading its own bytes back happen after the catch, so an exception there escapes and ends the
  // run as a failure.
  write_t write;
  try {
    io::mem_stream_tt<> in(std::make_shared<cnt::array_t<char>>(data, data + size));
    // The returned writer captures the object it read, which keeps the object alive after the
    // input stream is gone.
    write = read(in);
  } catch (const exc::exc_base_t&) {
    return;
  }
  const std::string first = bytes_of(write);
  io::mem_stream_tt<> again(std::make_shared<cnt::array_t<char>>(first.begin(), first.end()));
  // The second output is compared with the first, not with the input, so bytes that the reader
  // left unread after the record do no harm.
  check(bytes_of(read(again)) == first);
}

// Copies the input into the secure array type that the blob readers take, so they never work on
// the fuzzer's own memory.
crypto::sec_array_ptr_t secure(const std::uint8_t* data, std::size_t size) {
  return std::make_shared<crypto::sec_array_t>(data, data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  // Drops the choice byte so that the readers see only the record. The empty input was turned away
  // above, so size cannot wrap below zero.
  ++data;
  --size;
  // The remainder picks the reader, while the whole byte stays available for a further choice: 9
  // and 130 both lead to case 9, but only 130 has the top bit set.
  switch (choice % 11) {
    case 0:
      round_trip(data, size, [](io::binary_stream_tt& in) -> write_t {
        auto key = crypto::CKey::Deserialize(in);
        return [key](io::binary_stream_tt& out) { key->Serialize(out); };
      });
      break;
    case 1:
      round_trip(data, size, [](io::binary_stream_tt& in) -> write_t {
        auto id = crypto::CKeySetId::Deserialize(in);
        return [id](io::binary_stream_tt& out) { id->Serialize(out); };
      });
      break;
    case 2:
      round_trip(data, size, [](io::binary_stream_tt& in) -> write_t {
        auto record = crypto::CRestoreKeyRepairRec::Deserialize(in);
        return [record](io::binary_stream_tt& out) { record->Serialize(out); };
      });
      break;
    case 3:
      round_trip(data, size, [](io::binary_stream_tt& in) -> write_t {
        auto keySet = crypto::CKeySet::Deserialize(in);
        return [keySet](io::binary_stream_tt& out) { keySet->Serialize(out); };
      });
      break;
    case 4:
      round_trip(data, size, [](io::binary_stream_tt& in) -> write_t {
        auto collection = crypto::CKeySetCollection::Deserialize(in);
        return [collection](io::binary_stream_tt& out) { collection->Serialize(out); };
      });
      break;
    case 5:
    case 6: {
      // Both cases share one body: remainder 5 reads with flags 1, remainder 6 with flags 0. The
      // lambdas capture the value, so a collection is always written with the flags it was read
      // with.
      const std::uint32_t flags = choice % 11 == 5 ? 1 : 0;
      round_trip(data, size, [flags](io::binary_stream_tt& in) -> write_t {
        auto collection = crypto::CRestoreKeySetCollection::Deserialize(in, flags);
        return [collection, flags](io::binary_stream_tt& out) { collection->Serialize(out, flags); };
      });
      break;
    }
    case 7:
      // This type converts to and from whole arrays instead of streams, so round_trip does not fit
      // and the same comparison is made by hand.
      try {
        const auto blob = crypto::CAesKeyIVBlob::FromBlob(secure(data, size));
        const auto again = crypto::CAesKeyIVBlob::FromBlob(blob->ToBlob());
        check(*again->ToBlob() == *blob->ToBlob());
        // Key, IV and header together must fit in the input, so lengths claimed in the header
        // cannot exceed the bytes that were there. Here size no longer counts the choice byte.
        check(blob->GetKeySize() + blob->GetIvSize() + crypto::CAesKeyIVBlob::kHeaderSize <= size);
      } catch (const exc::exc_base_t&) {
      }
      break;
    case 8:
      try {
        const crypto::CRepairRecBlob blob(*secure(data, size));
        const auto bytes = blob.ToBlob();
        // Writing back must not grow the blob: a count or length the input did not back with bytes
        // would make the output longer than the input.
        check(bytes->size() <= size);
        check(*crypto::CRepairRecBlob(*bytes).ToBlob() == *bytes);
      } catch (const exc::exc_base_t&) {
      }
      break;
    case 9:
      try {
        crypto::openssl::CRsaPublicKeyContext context;
        // The top bit of the choice byte selects the DER import, otherwise the key set reader
        // runs. Neither result is checked; the case only asks that a refusal be a program
        // exception.
        if (choice & 0x80)
          context.ImportPublicKeyDer(*secure(data, size), L"", FILETIME{});
        else
          context.DeserializePublicKeySet(secure(data, size));
      } catch (const exc::exc_base_t&) {
      }
      break;
    case 10:
      try {
        const auto list = cnt::CBlocksVector::Read(std::make_shared<cnt::array_t<char>>(data, data + size));
        // Ties the block count to the input length at 8 bytes a block after the first 12: an input
        // of 28 bytes can yield at most 2 blocks, since 12 + 16 = 28.
        check(12 + 8 * list->blocks.size() <= size);
      } catch (const exc::exc_base_t&) {
      }
      break;
  }
  return 0;
}
