// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the DD Boost records target: the stand-in's feed for each work,
// one reply per record-filling call in the order the client makes them,
// with the records laid out from the client's description of them. Every
// connection asks for the system information twice (its log line and the
// DD OS check). Besides the plain answers: an old DD OS, a version text
// without its dots, a unit list that claims more units than it was given
// room for, a directory entry without an end inside its room, entries of
// no name and with a "/", and reads and writes that report more bytes than
// they were given.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/util/le_coding.h"
#include "ddboost/ddp_api.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

std::string Le(std::uint64_t value, std::size_t width) {
  std::string out(width, '\0');
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

std::string Field(const std::string& bytes) { return Le(bytes.size(), 2) + bytes; }

std::string Reply(std::int32_t status, std::initializer_list<std::string> fields) {
  std::string body = Le(static_cast<std::uint32_t>(status), 4);
  for (const std::string& field : fields) body += Field(field);
  return Le(body.size(), 2) + body;
}

std::string Text(std::string record, std::size_t offset, const std::string& text) {
  record.replace(offset, text.size(), text);
  return record;
}

std::string SystemInfo(const std::string& version) {
  std::string record(ddboost::kSystemInfoSize, '\0');
  for (std::size_t i = 0; i < 4; ++i) record.replace(8 * i, 8, Le(1000 + i, 8));
  record = Text(record, ddboost::kSystemModelOffset, "DD9900");
  record = Text(record, ddboost::kSystemSerialOffset, "SN-1234");
  return Text(record, ddboost::kSystemVersionOffset, version);
}

std::string Stat(std::uint32_t mode, std::uint64_t size) {
  std::string record(ddboost::kStatRecordSize, '\0');
  record.replace(ddboost::kStatModeOffset, 4, Le(mode, 4));
  record.replace(ddboost::kStatSizeOffset, 8, Le(size, 8));
  record.replace(ddboost::kStatTime3Offset, 8, Le(1700000002, 8));
  record.replace(ddboost::kStatTime1Offset, 8, Le(1700000000, 8));
  record.replace(ddboost::kStatTime2Offset, 8, Le(1700000001, 8));
  return record;
}

std::string Entry(const std::string& name) { return std::string(ddboost::kDirEntryNameOffset, '\0') + name + '\0'; }

// The two system-information replies of a new connection.
std::string Connection(const std::string& version = "Data Domain OS 7.10.0.0-1") {
  const std::string reply = Reply(0, {SystemInfo(version)});
  return reply + reply;
}

std::string Names(std::initializer_list<std::string> names) {
  std::string out;
  for (const std::string& name : names) out += name + std::string(ddboost::kUnitNameSize - name.size(), '\0');
  return out;
}

// The file's work: write or read, the size, the position.
std::string FileWork(bool write, std::uint32_t size, std::uint32_t position) {
  return std::string(1, static_cast<char>(write ? 1 : 0)) + Le(size, 4) + Le(position, 4);
}

void ddboost_records_seeds(const seeds_t& seeds) {
  const std::string units = Reply(0, {Le(2, 4)}) + Reply(0, {Le(2, 4), Names({"SU", "SU2"})});
  const std::string storage = Connection() + Reply(0, {SystemInfo("Data Domain OS 7.10.0.0-1")}) + Connection() +
                              Reply(0, {Le(0x2F, 4)}) + Reply(0, {Le(11, 8) + Le(22, 8) + Le(33, 8) + Le(44, 8)});
  seeds.add("storage", 0, storage + units);
  seeds.add("storage-old-ddos", 0, Connection("Data Domain OS 5.3.1.0-1"));
  seeds.add("storage-version-without-dots", 0,
            Connection("Data Domain OS seven") + Reply(0, {SystemInfo("OS 1")}) + Connection() + Reply(5099, {}));
  seeds.add("storage-units-beyond-room", 0,
            storage + Reply(5002, {Le(3, 4)}) + Reply(0, {Le(1000, 4), Names({"SU", "SU2", "SU3"})}));
  seeds.add("storage-unit-missing", 0,
            Connection() + Reply(0, {SystemInfo("x")}) + Connection() + Reply(0, {Le(0, 4)}) + Reply(5004, {}) +
                Reply(5004, {}) + Reply(5004, {}));
  seeds.add("item-file", 1, Connection() + Reply(0, {Stat(ddboost::kModeRegular | 0644, 4096)}));
  seeds.add("item-directory", 1, Connection() + Reply(0, {Stat(ddboost::kModeDirectory | 0755, 0)}));
  seeds.add("item-missing", 1, Connection() + Reply(ddboost::kDdpNotFound, {}));
  const std::string file = Reply(0, {Stat(ddboost::kModeRegular | 0644, 10)});
  seeds.add("listing", 2,
            Connection() + Reply(0, {Entry(".")}) + Reply(0, {Entry("..")}) + Reply(0, {Entry("a.ksf")}) + file +
                Reply(0, {Entry("b.ksi")}) + file + Reply(ddboost::kDdpEndOfDirectory, {}) + Reply(0, {Le(5, 8)}));
  seeds.add("listing-name-without-end", 2,
            Connection() + Reply(0, {std::string(ddboost::kDirEntryNameOffset, '\0') + std::string(300, 'n')}) +
                file + Reply(ddboost::kDdpNoMoreEntries, {}) + Reply(0, {Le(1, 8)}));
  seeds.add("listing-names-of-no-item", 2,
            Connection() + Reply(0, {Entry("")}) + Reply(0, {Entry("a/b")}) + Reply(0, {Entry("f")}) + file +
                Reply(ddboost::kDdpEndOfDirectory, {}) + Reply(0, {Le(3, 8)}));
  seeds.add("listing-fails", 2, Connection() + Reply(0, {Entry("a")}) + Reply(5000, {}) + Reply(5000, {}));
  seeds.add("read", 3,
            FileWork(false, 100, 0) + Connection() + Reply(0, {Stat(ddboost::kModeRegular | 0644, 100)}) +
                Reply(0, {Le(100, 8), std::string(100, 'r')}));
  seeds.add("read-over", 3,
            FileWork(false, 100, 7) + Connection() + Reply(0, {Stat(ddboost::kModeRegular | 0644, 100)}) +
                Reply(0, {Le(200, 8), std::string(200, 'r')}));
  seeds.add("read-two-pieces", 3,
            FileWork(false, 1048576 + 10, 0) + Connection() + Reply(0, {Stat(ddboost::kModeRegular | 0644, 2000000)}) +
                Reply(0, {Le(1048576, 8), std::string(64, 'r')}) + Reply(0, {Le(5, 8), std::string(5, 's')}));
  seeds.add("write", 3,
            FileWork(true, 50, 0) + Connection() + Reply(0, {Stat(ddboost::kModeRegular | 0644, 0)}) +
                Reply(0, {Le(50, 8)}));
  seeds.add("write-over", 3,
            FileWork(true, 50, 3) + Connection() + Reply(0, {Stat(ddboost::kModeRegular | 0644, 0)}) +
                Reply(0, {Le(~0ull, 8)}));
}

const registration_t registration{{"ddboost_records_fuzz", ddboost_records_seeds}};

}  // namespace
}  // namespace fuzzseeds
