// SPDX-License-Identifier: GPL-3.0-or-later
// A machine's summary document comes from the backup file's "summary.xml"
// item. The first byte says whether the storage key set is unlocked (bit 0);
// the rest is the document. A failure must be one of the program's
// exceptions, and a parsed summary keeps at most 10 characters of the date.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/kolvafs_link.h"
#include "cli/vm_summary.h"
#include "core/exc/exceptions.h"
#include "core/io/in_out.h"
#include "crypto/openssl/cipher_context.h"
#include "fuzz/support/fuzz_keys.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const bool unlocked = (input.byte() & 1) != 0;
  const std::string text = input.rest();
  doc::CVmSummary summary(
      stglib::CKolvafsLink{}, std::shared_ptr<io::IInOut>(), [unlocked]() -> std::shared_ptr<crypto::ICipherContext> {
        if (!unlocked) return nullptr;
        return std::make_shared<crypto::openssl::COpenSslCipherContext>(fuzzsupport::aes_keyset(0x10), 1);
      });
  try {
    summary.Parse(text);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  fuzzsupport::check(summary.GetCreationDate().size() <= 10);
  return 0;
}
