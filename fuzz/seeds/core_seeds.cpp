// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the core records: ACLs, extended attributes, file info and
// security, serialised exceptions, binary streams and buffer readers.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/exc/exception_serializers.h"
#include "core/exc/exceptions.h"
#include "core/posix/acl_data.h"
#include "core/posix/posix_file_security.h"
#include "core/posix/posix_xattrs.h"
#include "core/util/buf_writer.h"
#include "core/util/date_time.h"
#include "core/util/file_info.h"
#include "fs/acl/linux_acl.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

// Fills the core records with fixed sample values and stores their serialised bytes as seeds, one
// function per target. sample_acl and sample_xattrs feed both their own targets and the file info
// record, which nests them. The stream and buffer reader seeds work differently: a script byte
// selects which kinds of value the target reads, so the writers here must emit values in exactly
// that order. A value added, dropped or moved would shift everything read after it.
linuxacl::SAclData sample_acl() {
  // Entries are separated by bars, and 2:1000:110 is the one entry here with its middle field
  // filled in.
  return linuxacl::SAclData(linuxacl::MakeAclText("1::111|2:1000:110|4::101|16::111|32::100"),
                            linuxacl::MakeAclText("1::111|4::101|32::000"));
}

PosixXattrs sample_xattrs() {
  PosixXattrs xattrs;
  xattrs.Add({"user.comment", "nightly"});
  // The explicit length 33 covers the 32 visible characters and the trailing NUL; without it the
  // string would end before the NUL.
  xattrs.Add({PosixXattrs::kSelinuxLabel, std::string("system_u:object_r:user_home_t:s0\0", 33)});
  return xattrs;
}

void acl_data_seeds(const seeds_t& seeds) {
  const linuxacl::SAclData acl = sample_acl();
  seeds.add("access-and-default", written([&](auto& out) { acl.Serialize(out); }));
  // The default ACL is passed as absent text, which is made by its own call and not by parsing an
  // empty string.
  seeds.add("access-only", written([&](auto& out) {
              linuxacl::SAclData(linuxacl::MakeAclText("1::110|4::100|32::000"), linuxacl::MakeAbsentAclText())
                  .Serialize(out);
            }));
}

void posix_xattrs_seeds(const seeds_t& seeds) {
  const PosixXattrs xattrs = sample_xattrs();
  seeds.add("two-attributes", written([&](auto& out) { xattrs.Serialize(out); }));
  seeds.add("empty", written([&](auto& out) { PosixXattrs().Serialize(out); }));
}

void file_info_seeds(const seeds_t& seeds) {
  util::file_info_t info;
  info.type.set(util::file_type_t::file);
  info.links.set(1);
  info.name.set("report.txt");
  info.size.set(12345);
  info.meta.creation_time = util::CDateTime(1700000000);
  info.meta.modification_time = util::CDateTime(1700000100);
  info.meta.access_time = util::CDateTime(1700000200);
  info.meta.owner.set(1000);
  info.meta.group.set(100);
  info.meta.mode.set(644);
  info.meta.acl = sample_acl();
  info.meta.xattrs.set(sample_xattrs());
  // The mode is octal: 0100000 is the regular file type and 0644 the permissions. The security
  // bytes go into info.meta, so this has to happen before info is serialised below.
  posix::posix_file_security(1000, 100, 0100644).Serialize(info.meta.security);
  seeds.add("file", written([&](auto& out) { info.Serialize(out); }));
  seeds.add("new-record", written([&](auto& out) { util::file_info_t().Serialize(out); }));
}

void file_security_seeds(const seeds_t& seeds) {
  util::byte_vector_t bytes;
  posix::posix_file_security(1000, 100, 0100644).Serialize(bytes);
  // The bytes are taken here because the next Serialize call writes to the same vector.
  seeds.add("file", str(bytes));
  posix::posix_file_security(0, 0, 040755).Serialize(bytes);
  seeds.add("directory", str(bytes));
}

// One registry serialises both errors: the program's own type, filled with messages, a trace
// message, a property and a tag, and a plain standard exception that has just its text.
void exception_blob_seeds(const seeds_t& seeds) {
  const auto registry = exc::make_exception_serializers();
  exc::runtime_exc_t error("The storage file is damaged.");
  error.add_msg("Failed to read block %1.", "7");
  error.add_trace_msg("Restore stopped.");
  error.get_attrs().set_property("path", "/backups/chain.ksf");
  error.add_tag(3, "damaged");
  seeds.add("runtime", str(*exc::serialize_exception(*registry, error)));
  seeds.add("standard", str(*exc::serialize_exception(*registry, std::runtime_error("out of memory"))));
}

// Values in the order the script byte 0 reads them.
void binary_stream_seeds(const seeds_t& seeds) {
  const std::uint8_t script = 0;
  seeds.add("script-0", script, written([&](io::binary_stream_tt& out) {
              for (int step = 0; step < 16; ++step) {
                // With script 0 the kind alternates between 0 and 5: step 1 gives 5, step 2 gives
                // 10 % 10 = 0. Two cases therefore cover all 16 steps, eight of each kind. Another
                // script value would match neither case and write nothing.
                switch ((script + step * 5) % 10) {
                  case 0:
                    out.WriteValue<std::uint8_t>(0xAB);
                    break;
                  case 5:
                    out.WriteString(std::string("counted text"));
                    break;
                }
              }
            }));
  // From here on a loop pass writes the two kinds as a pair, because stepping by 5 modulo 10
  // returns to the first kind every second step. Eight passes make the same 16 steps as script 0.
  seeds.add("script-1", 1, written([&](io::binary_stream_tt& out) {
              // Kinds 1, 6: u16, blob, repeated.
              for (int i = 0; i < 8; ++i) {
                out.WriteValue<std::uint16_t>(0x1234);
                out.WriteBlob(std::string("blob bytes"));
              }
            }));
  seeds.add("script-2", 2, written([&](io::binary_stream_tt& out) {
              // Kinds 2, 7: u32, wide text.
              for (int i = 0; i < 8; ++i) {
                out.WriteValue<std::uint32_t>(0xDEADBEEF);
                out.WriteString(std::wstring(L"wide \u00e9t\u00e9"));
              }
            }));
  seeds.add("script-3", 3, written([&](io::binary_stream_tt& out) {
              // Kinds 3, 8: i64, time.
              for (int i = 0; i < 8; ++i) {
                out.WriteValue<std::int64_t>(-5);
                // The time kind is written as a plain 64-bit integer.
                out.WriteValue<std::int64_t>(1700000000);
              }
            }));
  seeds.add("script-4", 4, written([&](io::binary_stream_tt& out) {
              // Kinds 4, 9: bool, double.
              for (int i = 0; i < 8; ++i) {
                out.WriteValue<bool>(true);
                out.WriteValue<double>(0.25);
              }
            }));
}

// Script s reads kinds s, s + 3, s + 6 (mod 9) over and over.
void buf_reader_seeds(const seeds_t& seeds) {
  // Each writer gets one round of its script's three kinds per pass: 0, 3, 6 for script0, 1, 4, 7
  // for script1 and 2, 5, 8 for script2.
  cnt::CBufWriter script0, script1, script2;
  for (int i = 0; i < 8; ++i) {
    script0.WriteInt32(-i);
    script0.WriteBool(true);
    script0.WriteBinary(6, "binary");
    script1.WriteInt32(i);
    script1.WriteString("buffer text");
    script1.WriteBinary(5, "short");
    // 1LL << 40 does not fit in 32 bits, so the upper half of the value is not zero.
    script2.WriteInt64(1LL << 40);
    // The length is given by hand and must match the literal: nine characters, counting the space
    // at the end.
    script2.WriteBinary(9, "block of ");
    script2.WriteRaw("st", 2);
  }
  seeds.add("script-0", 0, str(*script0.GetDataCopy()));
  seeds.add("script-1", 1, str(*script1.GetDataCopy()));
  seeds.add("script-2", 2, str(*script2.GetDataCopy()));
}

const registration_t registration{{"acl_data_fuzz", acl_data_seeds},
                                  {"posix_xattrs_fuzz", posix_xattrs_seeds},
                                  {"file_info_fuzz", file_info_seeds},
                                  {"file_security_fuzz", file_security_seeds},
                                  {"exception_blob_fuzz", exception_blob_seeds},
                                  {"binary_stream_fuzz", binary_stream_seeds},
                                  {"buf_reader_fuzz", buf_reader_seeds}};

}  // namespace
}  // namespace fuzzseeds
