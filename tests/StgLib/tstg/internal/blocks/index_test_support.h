// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/internal/blocks/index_node.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"

// An index tree read straight from its pages by the layout (u32 count, then
// child i at 4 + i (R + 8) and record i at 12 + i (R + 8)), without the code
// under test: the records in key order and the shape checks of a B-tree.
namespace indextest {

constexpr std::uint64_t kNone = ~std::uint64_t{0};

struct root_field_t : stglib::tstg::IIndexHdr {
  std::uint64_t GetRootPage() override { return root; }
  void SetRootPage(std::uint64_t pageId) override {
    root = pageId;
    ++changes;
  }
  std::uint64_t root = kNone;
  int changes = 0;
};

struct layout_node_t {
  std::uint32_t count = 0;
  std::vector<std::uint64_t> children;
  std::vector<std::string> records;
};

inline layout_node_t read_node(stglib::tstg::CPagesAllocator& allocator, std::uint64_t pageId, std::uint64_t size) {
  const auto page = allocator.OpenPageRO(pageId);
  layout_node_t node;
  std::memcpy(&node.count, page.get(), 4);
  if (node.count > 4084 / (size + 8)) return node;
  for (std::uint64_t i = 0; i <= node.count; ++i) {
    std::uint64_t child = 0;
    std::memcpy(&child, page.get() + 4 + i * (size + 8), 8);
    node.children.push_back(child);
    if (i < node.count)
      node.records.emplace_back(reinterpret_cast<const char*>(page.get()) + 12 + i * (size + 8), size);
  }
  return node;
}

// An ordered pair of numbers for a record's key, read by the layout.
using key_t = std::pair<std::uint64_t, std::uint64_t>;

inline std::uint64_t read_be(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
}
// Digest bytes compared from the first: two big-endian halves.
inline key_t dedup_key(const std::uint8_t* rec) { return {read_be(rec), read_be(rec + 8)}; }
inline key_t free_key(const std::uint8_t* rec) {
  std::uint32_t size = 0;
  std::uint64_t id = 0;
  std::memcpy(&size, rec, 4);
  std::memcpy(&id, rec + 4, 8);
  return {size, id};
}

// What the walk found; `error` is empty for a sound tree.
struct shape_t {
  std::uint64_t records = 0;
  std::uint64_t nodes = 0;
  std::uint64_t depth = 0;
  std::string error;
};

// Walks the tree in key order, checking fill limits, equal leaf depth and
// key order against the separators above; each record goes to `each` (key,
// record bytes) in ascending order.
template <class KeyOf, class Each>
shape_t walk(stglib::tstg::CPagesAllocator& allocator, std::uint64_t root, std::uint64_t size, std::uint64_t maxItems,
             std::uint64_t minItems, KeyOf key_of, Each each) {
  shape_t shape;
  std::int64_t leafDepth = -1;
  const std::uint64_t stride = size + 8;
  std::function<void(std::uint64_t, std::uint64_t, const key_t*, const key_t*)> visit =
      [&](std::uint64_t pageId, std::uint64_t depth, const key_t* low, const key_t* high) {
        if (!shape.error.empty()) return;
        ++shape.nodes;
        const auto page = allocator.OpenPageRO(pageId);
        const std::uint8_t* bytes = page.get();
        std::uint32_t count = 0;
        std::memcpy(&count, bytes, 4);
        const auto child = [&](std::uint64_t i) {
          std::uint64_t id = 0;
          std::memcpy(&id, bytes + 4 + i * stride, 8);
          return id;
        };
        const auto record = [&](std::uint64_t i) { return bytes + 12 + i * stride; };
        if (count > maxItems || (depth > 0 && count < minItems)) {
          shape.error = "node " + std::to_string(pageId) + " holds " + std::to_string(count);
          return;
        }
        const bool leaf = child(0) == kNone;
        for (std::uint64_t i = 0; i <= count; ++i)
          if ((child(i) == kNone) != leaf) {
            shape.error = "node " + std::to_string(pageId) + " mixes leaf and inner children";
            return;
          }
        std::vector<key_t> keys(count);
        for (std::uint64_t i = 0; i < count; ++i) {
          keys[i] = key_of(record(i));
          if ((i > 0 && !(keys[i - 1] < keys[i])) || (low && !(*low < keys[i])) || (high && !(keys[i] < *high))) {
            shape.error = "node " + std::to_string(pageId) + " is out of order at " + std::to_string(i);
            return;
          }
        }
        if (leaf) {
          if (leafDepth < 0) leafDepth = static_cast<std::int64_t>(depth);
          if (leafDepth != static_cast<std::int64_t>(depth)) {
            shape.error = "leaves at depths " + std::to_string(leafDepth) + " and " + std::to_string(depth);
            return;
          }
          for (std::uint64_t i = 0; i < count; ++i, ++shape.records) each(keys[i], record(i));
          return;
        }
        for (std::uint64_t i = 0; i <= count; ++i) {
          visit(child(i), depth + 1, i == 0 ? low : &keys[i - 1], i == count ? high : &keys[i]);
          if (i < count) {
            each(keys[i], record(i));
            ++shape.records;
          }
        }
      };
  visit(root, 0, nullptr, nullptr);
  shape.depth = static_cast<std::uint64_t>(leafDepth < 0 ? 0 : leafDepth);
  return shape;
}

}  // namespace indextest
