// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/changed_extents.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_path_name.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"
#include "logging/channels.h"
#include "logging/log_setup.h"
#include "logging/trace.h"

namespace disklib::ctk {

namespace {

// Reads a changed-extents document and turns its byte extents into a sequence of block numbers.
// Load fetches the file's text and passes it to LoadText, which collects the extents in a local
// list and replaces the object's own only when no entry failed, so a refused document leaves the
// former extents and walk in place. NextChangedBlock keeps its position in m_walkIndex and
// m_currentBlock between calls; an all-ones block number means that no block was handed out yet.
std::string read_document(const std::string& path) {
  const std::filesystem::path name = util::fs_path_from_utf8(path);
  std::ifstream stream(name, std::ios::in | std::ios::binary);
  if (!stream.is_open()) throw exc::runtime_exc_t("Failed to load CTK XML document.");
  std::error_code error;
  const auto size = std::filesystem::file_size(name, error);
  // The size is compared before the content is copied into memory.
  if (!error && size > CViDiskChangedExtents::kMaxDocumentSize)
    throw exc::runtime_exc_t("Failed to load CTK XML document.");
  std::ostringstream text;
  text << stream.rdbuf();
  if (stream.bad()) throw exc::runtime_exc_t("Failed to load CTK XML document.");
  return text.str();
}

}  // namespace

CViDiskChangedExtents::CViDiskChangedExtents(std::uint64_t blockSize) : m_blockSize(blockSize) {
  // NextChangedBlock divides extent starts by the block size.
  if (m_blockSize == 0) throw exc::runtime_exc_t("CViDiskChangedExtents: Incorrect parameter <blockSize: 0>");
}

void CViDiskChangedExtents::Load(const std::string& path) {
  try {
    logging::trace_t scope(logging::channels::dsk(), util::str_format("Loading changed extents from '%1'.", path));
    LoadText(read_document(path));
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CViDiskChangedExtents::Load data.", e);
  }
}

void CViDiskChangedExtents::LoadText(const std::string& text) {
  xml::document_t document;
  try {
    document = xml::document_t::parse(text);
  } catch (const std::exception&) {
    // The parser's own message is dropped, so malformed XML reports the same text as a file that
    // cannot be opened.
    throw exc::runtime_exc_t("Failed to load CTK XML document.");
  }
  const xml::node_t root = xml::node_t(document).get_child("changedExtents");
  std::vector<xml::node_t> children;
  root.get_children(children);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  std::uint64_t total = 0;
  for (const xml::node_t& child : children) {
    if (child.get_name() != "extent") continue;
    if (!child.is_element()) break;
    try {
      const std::uint64_t start = child.get_attr_uint64("startOffset");
      const std::uint64_t length = child.get_attr_uint64("length");
      // Compared by subtraction because start + length could wrap. For a start of 2^64-10 a length
      // of 9 passes and 10 is refused, so an extent's end always fits in 64 bits.
      if (length > ~std::uint64_t{0} - start)
        throw exc::runtime_exc_t("Extent at offset %1 of length %2 passes the end of the 64-bit range.", start, length);
      // Only the starts are compared: equal starts and overlapping extents are accepted.
      if (!extents.empty() && start < extents.back().first)
        throw exc::runtime_exc_t("Extent at offset %1 comes after the extent at offset %2: extents must ascend.",
                                 start, extents.back().first);
      extents.emplace_back(start, length);
      // This is the plain sum of the lengths, so bytes covered by two overlapping extents count
      // twice.
      total += length;
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to parse extent XML.", e);
    }
  }
  m_extents = std::move(extents);
  m_totalBytes = total;
  // The old index may lie beyond the new list, so the walk starts over with each loaded document.
  m_walkIndex = 0;
  m_currentBlock = ~std::uint64_t{0};
  logging::channels::dsk().info(
      util::str_format("Loaded '%1' extents ('%2' bytes).", m_extents.size(), m_totalBytes));
}

bool CViDiskChangedExtents::NextChangedBlock(std::uint64_t& block) {
  if (m_extents.empty()) return false;
  if (m_currentBlock == ~std::uint64_t{0}) {
    m_walkIndex = 0;
    m_currentBlock = m_extents.front().first / m_blockSize;
    block = m_currentBlock;
    return true;
  }
  if (m_walkIndex >= m_extents.size()) return false;
  const std::uint64_t b = ++m_currentBlock;
  // Block numbers times the block size may pass 2^64 near the top of the range.
  const auto block_start = [this](std::uint64_t n) { return static_cast<unsigned __int128>(n) * m_blockSize; };
  // Leaves behind the extents that end at or before the first byte of block b. With blocks of 100
  // and extents 250+100 and 900+50, the calls give 2, then 3 (300 is below 350), then 9 (400 is
  // past 350, and 900 / 100 is 9), and then false, since 1000 is past 950.
  while (block_start(b) >= m_extents[m_walkIndex].first + static_cast<unsigned __int128>(m_extents[m_walkIndex].second)) {
    if (++m_walkIndex == m_extents.size()) return false;
  }
  // The extent begins after block b, so the walk jumps over the gap; otherwise b itself overlaps
  // the extent and stands.
  if (m_extents[m_walkIndex].first >= block_start(b + 1)) m_currentBlock = m_extents[m_walkIndex].first / m_blockSize;
  block = m_currentBlock;
  return true;
}

std::string CViDiskChangedExtents::Describe() {
  std::string text = util::str_format("Block size: '%1'. Modified data size: '%2'. Count of extents: '%3'.",
                                      m_blockSize, m_totalBytes, m_extents.size());
  if (logging::is_log_debug()) {
    // The count uses the real walk, so the position is put back afterwards; otherwise turning on
    // debug logging would disturb a walk in progress.
    const std::size_t savedIndex = m_walkIndex;
    const std::uint64_t savedBlock = m_currentBlock;
    m_walkIndex = 0;
    m_currentBlock = ~std::uint64_t{0};
    std::uint64_t count = 0;
    std::uint64_t block = 0;
    while (NextChangedBlock(block)) ++count;
    m_walkIndex = savedIndex;
    m_currentBlock = savedBlock;
    text += util::str_format(" Count of modified blocks: '%1'.", count);
  }
  return text;
}

}  // namespace disklib::ctk
