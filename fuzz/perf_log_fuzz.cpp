// SPDX-License-Identifier: GPL-3.0-or-later
// Walks performance logs made of arbitrary bytes: every record, its display
// name and arguments, and the restore statistics over them. A failure must
// be one of the program's exceptions, and a decoded argument must be found
// by the accessor of its own type.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "logging/perf_log.h"
#include "logging/perf_log_reader.h"
#include "logging/perf_restore_stat.h"

namespace {

using fuzzsupport::check;

// Serves the fuzz input to the log reader as a seekable device over its own copy of the bytes. The
// position stays between 0 and the size, which Read's subtraction relies on.
class memory_device_t : public perf::IPerfLogDevice {
 public:
  memory_device_t(const std::uint8_t* data, std::size_t size) : m_bytes(data, data + size) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    // Near the end the read comes back short, and at the end it returns 0: with 10 bytes and
    // position 8, a request for 4 copies 2.
    const std::uint64_t count = std::min<std::uint64_t>(size, m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, count);
    m_position += count;
    return count;
  }
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override {
    const std::uint64_t base = method == 0 ? 0 : method == 1 ? m_position : m_bytes.size();
    // A negative distance works through unsigned wraparound: base 10 and distance -4 give 6. A sum
    // past the end, or one wrapped below zero, is clamped to the size.
    m_position = std::min<std::uint64_t>(base + static_cast<std::uint64_t>(distance), m_bytes.size());
    return m_position;
  }
  std::uint64_t GetSize() override { return m_bytes.size(); }

 private:
  std::string m_bytes;
  std::uint64_t m_position = 0;
};

void exercise(const perf::CPerfEvent& event) {
  perf::GetPerfEventName(event);
  for (std::size_t i = 0; i < event.GetArgCount(); ++i) {
    switch (event.GetArgType(i)) {
      case perf::kArgInt32:
        event.GetIntArg(i);
        break;
      case perf::kArgUInt64:
        event.GetUInt64Arg(i);
        break;
      case perf::kArgBool:
        event.GetBoolArg(i);
        break;
      case perf::kArgText:
        event.GetStringArg(i);
        break;
      case perf::kArgFiletime:
        event.GetTimeArg(i);
        break;
      default:
        // An argument type outside the five above fails the check, so a new type needs its own
        // case here.
        check(false);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    // Built inside the try, so a program exception thrown while opening the log is accepted too.
    auto reader = std::make_shared<perf::CPerfLogReader>(std::make_shared<memory_device_t>(data, size));
    for (auto event = reader->GetCurrentEvent(); event; event = reader->GetCurrentEvent()) {
      exercise(*event);
      reader->MoveNext();
    }
    // The walk ends with no current event, so the shared reader is reset before the statistics use
    // it. A log that throws during the walk never gets here.
    reader->Reset();
    std::ostringstream out;
    perf::stat::CRestoreDiskContentStat(reader, out).WriteAll();
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
