// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the text parsers: Base64, configuration files, GUIDs and hex,
// endpoints, UTF-8, date and time texts, XML documents.
#include <cstdint>
#include <string>

#include "core/util/base64.h"
#include "core/util/byte_text.h"
#include "core/util/date_time.h"
#include "core/util/guid.h"
#include "core/util/log_name.h"
#include "core/util/xml_entities.h"
#include "core/xml/xml_document.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "io/net/ip_endpoint.h"

namespace fuzzseeds {
namespace {

void base64_seeds(const seeds_t& seeds) {
  const std::string data = sample_mixed(200);
  const std::string encoded = util::base64_encode(data.data(), data.size());
  seeds.add("encoded", encoded);
  std::string wrapped;
  // Each piece ends with CR LF, the last one too. 200 bytes encode to 268 characters, which makes
  // four lines of 64 and one of 12; substr stops at the end of the text by itself.
  for (std::size_t at = 0; at < encoded.size(); at += 64) wrapped += encoded.substr(at, 64) + "\r\n";
  seeds.add("wrapped", wrapped);
  // Two bytes fill only part of a three-byte group, so the result, YWI=, ends in one padding
  // character.
  seeds.add("padded", util::base64_encode("ab", 2));
}

void config_file_seeds(const seeds_t& seeds) {
  // Mixes the forms a line can take: a comment, a blank line, blanks around the equals sign or
  // none, blanks at both ends, a negative number, a letter outside ASCII, and
  // 18446744073709551615, the largest value of an unsigned 64-bit integer.
  seeds.add("settings", 7,
            "# agent settings\nLogLevel = 5\nLogPath=/var/log/agent\n  Enabled = yes \nMaxSize = 18446744073709551615\n"
            "Offset = -12\n\nName = Backup \u00e4\n");
  seeds.add("crlf", 64, "Key = value\r\nOther = 1\r\n");
}

void text_parsers_seeds(const seeds_t& seeds) {
  const std::string data = sample_mixed(200);
  const util::guid_t guid("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  seeds.add("guid", util::guid_to_astr(guid));
  seeds.add("hex", util::bytes_to_hex(data.data(), 24));
  // The quotes, colon and slash are characters that Windows does not allow in file names.
  seeds.add("log-name", util::pack_log_name("Job \"nightly\": disk/1"));
  // Holds all five characters for which XML predefines entities: the angle brackets, both kinds of
  // quote and the ampersand.
  seeds.add("xml-escaped", util::str_xml_escape("<a href=\"x\">'&'</a>"));
}

void small_parsers_seeds(const seeds_t& seeds) {
  seeds.add("endpoints", 0,
            io::net::ListToString(
                {io::net::SIpEndpoint::Parse("192.168.1.10:2500"), io::net::SIpEndpoint("backup.example.net", 6160)}));
  seeds.add("wide-endpoint", 1, "backup.example.net:443");
  // The zero after the name is added as a single char, because one inside the literal would end it
  // there. The whole is 26 bytes: 1 + 4 + 1 + 4 + 8 + 8.
  std::string perfFields =
      std::string(1, '\x05') + "name" + '\0' + le32(17) + std::string(8, '\x01') + std::string(8, '\x02');
  // 5: the field reader, starting with a byte.
  seeds.add("perf-fields", 5, perfFields);
}

void wide_text_seeds(const seeds_t& seeds) {
  seeds.add("ascii", "report-2024.txt");
  // The literal is split because a hex escape takes in every hex digit that follows, so the letter
  // e would become part of \x9f. The text has two-byte sequences and one of three bytes.
  seeds.add("utf8",
            "Gr\xc3\xb6\xc3\x9f"
            "e \xe2\x82\xac");
  // A code point above U+FFFF, which takes a surrogate pair in UTF-16.
  seeds.add("four-byte", "emoji \xf0\x9f\x98\x80 end");
  // In UTF-8 the byte E9 opens a three-byte sequence; here nothing follows it, so the text is not
  // valid UTF-8.
  seeds.add("latin1", "caf\xe9");
}

void date_time_text_seeds(const seeds_t& seeds) {
  // A constant rather than the clock, so the texts do not change with the time of the run.
  const util::CDateTime time(1700000000);
  seeds.add("default", 0, time.ToString());
  seeds.add("dotted", 1, time.ToString("%d.%m.%Y %H:%M:%S"));
  seeds.add("iso", 2, time.ToString("%Y-%m-%dT%H:%M:%S"));
  seeds.add("compact", 3, time.ToString("%Y%m%dT%H%M%S"));
  seeds.add("weekday", 6, time.ToString("%a %b %d %H:%M:%S %Y"));
  // This input brings its own format: the format text, a zero byte, then the time written with
  // that same format, so that both halves agree.
  seeds.add("own-format", 7, std::string("%Y/%j") + '\0' + time.ToString("%Y/%j"));
}

// A restore document with attributes of several types, and a deep one.
void xml_seeds(const seeds_t& seeds) {
  xml::document_t document("1.0", "UTF-8", "");
  xml::node_t top = xml::node_t(document).add_child("Restore");
  top.set_attr("id", util::guid_t("0f8fad5b-d9cb-469f-a165-70867728950e"));
  // 2 to the power of 33 does not fit in 32 bits, so the attribute needs a 64-bit value.
  top.set_attr("size", std::uint64_t{1} << 33);
  top.set_attr("enabled", true);
  xml::node_t files = top.add_child("Files");
  for (int i = 0; i < 3; ++i) {
    // An opening angle bracket and an ampersand cannot stand bare in XML text, so these names
    // exercise escaping.
    xml::node_t file = files.add_child_with_text("File", "path <" + std::to_string(i) + "> & more");
    file.set_attr("index", std::int32_t{i});
  }
  seeds.add("restore", document.to_string());
  xml::document_t deep;
  xml::node_t node(deep);
  // node moves to the new child on each pass, so the 20 elements nest instead of becoming
  // siblings, and the text added afterwards lands in the innermost one.
  for (int i = 0; i < 20; ++i) node = node.add_child("level");
  node.add_text("bottom");
  seeds.add("deep", deep.to_string());
}

// The last two targets share one seed function, so a change to xml_seeds alters the inputs of
// both.
const registration_t registration{{"base64_fuzz", base64_seeds},
                                  {"config_file_fuzz", config_file_seeds},
                                  {"text_parsers_fuzz", text_parsers_seeds},
                                  {"small_parsers_fuzz", small_parsers_seeds},
                                  {"wide_text_fuzz", wide_text_seeds},
                                  {"date_time_text_fuzz", date_time_text_seeds},
                                  {"xml_document_fuzz", xml_seeds},
                                  {"xml_shape_fuzz", xml_seeds}};

}  // namespace
}  // namespace fuzzseeds
