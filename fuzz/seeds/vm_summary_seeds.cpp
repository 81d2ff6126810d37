// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the summary document: one document of each form, the encrypted
// one with its attributes encrypted under the target's storage key set.
#include <string>

#include "core/util/base64.h"
#include "crypto/crypto_factories.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "fuzz/support/fuzz_keys.h"

namespace fuzzseeds {
namespace {

// Registers three summary documents, two in clear text and one with encrypted attributes. The
// encrypted values are made while the seed is built, by enciphering small XML fragments and
// placing them in the outer document. The number given with each seed sets its first byte, so the
// encrypted document is the only one with bit 0 set.
const std::string kMarkerLine = "{C3903B13-4B3A-45ee-AABC-DB06B6100186}\n";

// The cipher's output is binary, so it is base64-encoded to fit in an XML attribute. The key set
// must equal the target's, or the fragments cannot be decrypted.
std::string EncryptedAttribute(const std::string& plainXml) {
  const auto cipher = crypto::openssl::CreateCipherContext(fuzzsupport::aes_keyset(0x10), 1);
  const std::string encrypted = str(*cipher->EncryptBuffer(secure(plainXml)));
  return util::base64_encode(encrypted.data(), encrypted.size());
}

// The first byte unlocks the storage key set (bit 0).
void vm_summary_seeds(const seeds_t& seeds) {
  // The name is escaped twice: one XML decoding of A&amp;amp;B leaves A&amp;B. The Folder item has
  // values that are no plain boolean or number.
  seeds.add("oib", 0,
            kMarkerLine +
                "<OibSummary><OIB IsCorrupted=\"false\" CreationTime=\"2021-03-04T05:06:07\"/>"
                "<Object Name=\"A&amp;amp;B\" ObjectId=\"5b9d3b8a-1\"/><SourceHost Name=\"esx-1\"/>"
                "<OibFiles><File Exist=\"true\" Size=\"8192\"/><File Exist=\"false\" Size=\"1\"/>"
                "<Folder Exist=\"yes\" Size=\"12x\"/></OibFiles></OibSummary>\n" +
                kMarkerLine);
  // The size has a leading space and a trailing word around its digits.
  seeds.add("backup", 0,
            "<BackupSummary><Object><object_name>vm2</object_name><host_name>host2</host_name>"
            "<object_id>id-2</object_id><corrupted>false</corrupted><size> 42 bytes</size></Object>"
            "<Summary><datestart>2022-11-30 10:00:00</datestart></Summary></BackupSummary>");
  // Clear and encrypted attributes are mixed: the object's identifier is readable, while the host
  // and the object's name each sit in a fragment of their own.
  seeds.add("encrypted", 1,
            "<OibSummaryEncrypted><OibEncrypted><Common IsCorrupted=\"false\" CreationTime=\"2020-01-02T03:04:05\"/>"
            "</OibEncrypted><DbObjectEncrypted EncryptedHost=\"" +
                EncryptedAttribute("<Host Name=\"host3\"/>") +
                "\"><Common ObjectId=\"id-3\"/><Encrypted SensitiveInfo=\"" +
                EncryptedAttribute("<ObjectSensitive Name=\"vm&amp;amp;3\"/>") +
                "\"/></DbObjectEncrypted><DbHostEncrypted/><OibFiles><File Exist=\"true\" Size=\"10\"/></OibFiles>"
                "</OibSummaryEncrypted>");
}

const registration_t registration{{"vm_summary_fuzz", vm_summary_seeds}};

}  // namespace
}  // namespace fuzzseeds
