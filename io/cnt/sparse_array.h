// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "core/exc/exceptions.h"
#include "logging/exc_report.h"

namespace cnt {

// A fixed-capacity array of T that stores only the leaves around the indexes
// that were set: a radix tree of 16-way interior nodes over leaves of 16
// elements (one leaf of `capacity` elements when that is at most 16). Every
// element never set reads as the default element; reading creates nothing.
// No lock: one thread at a time.
template <class T>
class CSparseArray {
 public:
  struct level_t {
    std::uint64_t mask;
    std::uint64_t shift;
    std::uint64_t bits;
    std::uint64_t fanout;
  };

  static constexpr std::uint64_t kLeafBits = 4;
  static constexpr std::uint64_t kLeafFanout = 16;
  // 15 levels of 4 bits; a 16th would wrap the covered count past 2^64.
  static constexpr std::uint64_t kMaxCapacity = std::uint64_t{1} << 60;

  CSparseArray(std::uint64_t capacity, const T& defaultElement) : m_capacity(capacity), m_default(defaultElement) {
    if (capacity > kMaxCapacity)
      throw exc::runtime_exc_t("Requested size of the sparse array (%1) exceeds maximum sparse array capacity (%2).",
                               capacity, kMaxCapacity);
    m_levels.push_back(level_t{kLeafFanout - 1, 0, kLeafBits, kLeafFanout});
    std::uint64_t reached = kLeafFanout;
    if (capacity <= kLeafFanout) {
      m_leafSize = capacity;
      m_single = NewLeaf();
      return;
    }
    m_leafSize = kLeafFanout;
    std::uint64_t shift = kLeafBits;
    // The bound above keeps `reached` at most 2^60, so it never wraps.
    while (reached < capacity) {
      m_levels.push_back(level_t{(kLeafFanout - 1) << shift, shift, kLeafBits, kLeafFanout});
      reached *= kLeafFanout;
      shift += kLeafBits;
    }
    std::reverse(m_levels.begin(), m_levels.end());
  }

  ~CSparseArray() {
    try {
      if (m_single != nullptr) DeleteLeaf(m_single);
      m_single = nullptr;
      if (m_root != nullptr) DeleteSubtree(m_root, 0);
      m_root = nullptr;
    } catch (const std::exception& e) {
      logging::log_exception(e);
    }
  }

  CSparseArray(const CSparseArray&) = delete;
  CSparseArray& operator=(const CSparseArray&) = delete;

  // The element, or the default element where no leaf holds it.
  const T& Get(std::uint64_t index) const {
    CheckIndex(index);
    T* leaf = m_single;
    if (leaf == nullptr) {
      void* node = m_root;
      for (std::size_t level = 0; node != nullptr && level + 1 < m_levels.size(); ++level)
        node = static_cast<void**>(node)[Slot(index, level)];
      if (node == nullptr) return m_default;
      leaf = static_cast<T*>(node);
    }
    return leaf[LeafIndex(index)];
  }

  // Creates the nodes and the leaf on the index's path where missing.
  void Set(std::uint64_t index, const T& value) {
    CheckIndex(index);
    T* leaf = m_single;
    if (leaf == nullptr) {
      if (m_root == nullptr) m_root = NewNode(m_levels[0].fanout);
      void** node = m_root;
      const std::size_t last = m_levels.size() - 1;
      for (std::size_t level = 0; level < last; ++level) {
        void*& child = node[Slot(index, level)];
        if (child == nullptr)
          child = level + 1 == last ? static_cast<void*>(NewLeaf()) : NewNode(m_levels[level + 1].fanout);
        if (level + 1 == last) {
          leaf = static_cast<T*>(child);
        } else {
          node = static_cast<void**>(child);
        }
      }
    }
    leaf[LeafIndex(index)] = value;
  }

  std::uint64_t GetCapacity() const { return m_capacity; }
  std::uint64_t GetLeafSize() const { return m_leafSize; }
  const std::vector<level_t>& GetLevels() const { return m_levels; }
  const T& GetDefault() const { return m_default; }
  // Interior nodes and leaves made so far (the single leaf counts).
  std::uint64_t GetNodesCount() const { return m_nodes; }

 private:
  void CheckIndex(std::uint64_t index) const {
    if (index >= m_capacity)
      throw exc::runtime_exc_t("Out of the array boundary. Element index '%1', array capacity '%2'.", index,
                               m_capacity);
  }

  std::uint64_t Slot(std::uint64_t index, std::size_t level) const {
    return (index & m_levels[level].mask) >> m_levels[level].shift;
  }

  std::uint64_t LeafIndex(std::uint64_t index) const {
    const level_t& leafLevel = m_levels.back();
    const std::uint64_t k = (index & leafLevel.mask) >> leafLevel.shift;
    if (k >= m_leafSize)
      throw exc::runtime_exc_t(
          "Invalid leaf index in the sparse array: %1. Sparse array capacity: %2, maximum elements per leaf level: %3.",
          k, m_capacity, m_leafSize);
    return k;
  }

  T* NewLeaf() {
    std::allocator<T> allocator;
    T* leaf = allocator.allocate(m_leafSize);
    try {
      std::uninitialized_fill_n(leaf, m_leafSize, m_default);
    } catch (...) {
      allocator.deallocate(leaf, m_leafSize);
      throw;
    }
    ++m_nodes;
    return leaf;
  }

  void** NewNode(std::uint64_t fanout) {
    void** node = new void*[fanout]();
    ++m_nodes;
    return node;
  }

  void DeleteLeaf(T* leaf) {
    std::destroy_n(leaf, m_leafSize);
    std::allocator<T>().deallocate(leaf, m_leafSize);
  }

  void DeleteSubtree(void** node, std::size_t level) {
    if (level >= m_levels.size())
      throw exc::runtime_exc_t(
          "Unable to delete sparse array subtree : specified subtree level '%1', maximum levels '%2'.",
          static_cast<std::uint64_t>(level), static_cast<std::uint64_t>(m_levels.size()));
    const std::size_t last = m_levels.size() - 1;
    for (std::uint64_t i = 0; i < m_levels[level].fanout; ++i) {
      void* child = node[i];
      if (child == nullptr) continue;
      node[i] = nullptr;
      if (level + 1 == last) {
        DeleteLeaf(static_cast<T*>(child));
      } else {
        DeleteSubtree(static_cast<void**>(child), level + 1);
      }
    }
    delete[] node;
  }

  std::uint64_t m_capacity;
  std::uint64_t m_leafSize = 0;
  T m_default;
  std::vector<level_t> m_levels;
  T* m_single = nullptr;
  void** m_root = nullptr;
  std::uint64_t m_nodes = 0;
};

}  // namespace cnt
