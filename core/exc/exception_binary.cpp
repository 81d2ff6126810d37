// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exceptions.h"
#include "core/log/line_sink.h"
#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"
#include "core/util/checked_cast.h"

// Binary form of the exception classes, carried inside exception blobs:
//   i32 line count, then per line: text, bool trace flag;
//   i32 property count, then key text, value text (ascending keys);
//   i32 event count, then i32 code, info text;
//   runtime_exc_t adds its i32 code.
namespace exc {

namespace {
constexpr std::int32_t kFirstEventCode = 1;
constexpr std::int32_t kLastEventCode = 7;
}  // namespace

void exc_attrs_t::serialize(cnt::CBufWriter& writer) const {
  writer.WriteInt32(util::checked_cast<std::int32_t>(m_properties.size()));
  for (const auto& [key, value] : m_properties) {
    writer.WriteString(key);
    writer.WriteString(value);
  }
  writer.WriteInt32(util::checked_cast<std::int32_t>(m_events.size()));
  for (const auto& event : m_events) {
    writer.WriteInt32(event.code);
    writer.WriteString(event.info);
  }
}

void exc_attrs_t::deserialize(CBufReader& reader) {
  // Counts are not trusted for sizing: each element is read (and bounds
  // checked) before it is stored, so a huge count fails at the buffer's end.
  exc_attrs_t attrs;
  const std::int32_t properties = reader.ReadInt32();
  for (std::int32_t i = 0; i < properties; ++i) {
    std::string key = reader.ReadMbString();
    std::string value = reader.ReadMbString();
    attrs.m_properties.emplace(std::move(key), std::move(value));
  }
  const std::int32_t events = reader.ReadInt32();
  for (std::int32_t i = 0; i < events; ++i) {
    const std::int32_t code = reader.ReadInt32();
    std::string info = reader.ReadMbString();
    if (code < kFirstEventCode || code > kLastEventCode) {
      logging::core_logs::general.warning("Unexpected trace event: [%1]. Info: %2.", code, info);
      continue;
    }
    attrs.m_events.push_back({code, std::move(info)});
  }
  *this = std::move(attrs);
}

void exc_base_t::serialize(cnt::CBufWriter& writer) const {
  writer.WriteInt32(util::checked_cast<std::int32_t>(m_lines.size()));
  for (const auto& line : m_lines) {
    writer.WriteString(line.text);
    writer.WriteBool(line.trace);
  }
  m_attrs.serialize(writer);
}

void exc_base_t::deserialize(CBufReader& reader) {
  // Nothing changes unless the whole form reads.
  std::vector<line_t> lines = m_lines;
  const std::int32_t count = reader.ReadInt32();
  for (std::int32_t i = 0; i < count; ++i) {
    std::string text = reader.ReadMbString();
    const bool trace = reader.ReadBool();
    lines.push_back({std::move(text), trace});
  }
  exc_attrs_t attrs;
  attrs.deserialize(reader);
  m_lines = std::move(lines);
  m_attrs = std::move(attrs);
  rebuild_texts();
}

void runtime_exc_t::serialize(cnt::CBufWriter& writer) const {
  exc_base_t::serialize(writer);
  writer.WriteInt32(m_code);
}

void runtime_exc_t::deserialize(CBufReader& reader) {
  exc_base_t::deserialize(reader);
  m_code = reader.ReadInt32();
}

runtime_exc_t::runtime_exc_t(CBufReader& reader) { runtime_exc_t::deserialize(reader); }

}  // namespace exc
