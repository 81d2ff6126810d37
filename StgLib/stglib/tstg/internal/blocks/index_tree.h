// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/blocks/index_node.h"
#include "StgLib/stglib/tstg/internal/blocks/index_page_format.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace stglib::tstg {

// A B-tree of minimum degree t (the page format's rank) over index pages:
// insertion splits full nodes and deletion refills or merges minimal nodes on
// the way down, so every operation is one pass from the root. The root page
// id is the only thing kept outside the tree's pages (in the index header).
//
// TRec is a packed record of TRec::kSize bytes with a strict order on its key
// (TRec::KeyLess) and the block id it maps to (GetValue()).
//
// No lock: callers serialise the operations of one index. Nothing is rolled
// back: pages written before a failure stay as written.
template <class TRec>
class CIndexTree {
 public:
  // value means something only when found is true. next stays empty unless the caller passed
  // wantNext.
  struct SFindResult {
    bool found = false;
    std::uint64_t value = 0;
    // The least record whose key is greater than the key sought (wantNext).
    std::optional<TRec> next;
  };

  CIndexTree(std::shared_ptr<IIndexHdr> hdr, std::shared_ptr<CPagesAllocator> allocator)
      : m_hdr(std::move(hdr)),
        m_allocator(std::move(allocator)),
        m_format(std::make_shared<const CIndexPageFormat>(TRec::kSize)) {}

  // An empty root leaf, stored as the header's root.
  static void CreateNew(IIndexHdr& hdr, CPagesAllocator& allocator) {
    // The page is filled before its id reaches the header, so the header does not name a page with
    // leftover bytes. A tree the header already points to is not freed here; Clear does that.
    const CIndexPageFormat format(TRec::kSize);
    const std::uint64_t pageId = allocator.AllocPage();
    const page_rw_ptr_t page = allocator.OpenPageRW(pageId);
    WriteEmpty(page.get(), format);
    hdr.SetRootPage(pageId);
  }

  const CIndexPageFormat& GetFormat() const { return *m_format; }

  SFindResult Find(const TRec& key, bool wantNext) {
    SFindResult result;
    CIndexNode node = View(m_hdr->GetRootPage());
    // One node is read per level, and the depth check ends the loop if a damaged child reference
    // leads back up the tree.
    for (std::uint64_t depth = 0;; ++depth) {
      CheckDepth(depth);
      const SSearch s = SearchNode(node, key);
      const std::uint64_t count = node.GetCount();
      if (s.outcome == EOutcome::found) {
        const TRec rec = Item(node, s.pos);
        result.found = true;
        result.value = rec.GetValue();
        if (wantNext && s.pos + 1 < count) result.next = Item(node, s.pos + 1);
        return result;
      }
      // On a miss the record at s.pos is the least one in this node greater than the key. Anything
      // found deeper lies below it, so overwriting next narrows the answer, and a leaf with no
      // greater record keeps the ancestor's.
      if (wantNext && s.pos < count) result.next = Item(node, s.pos);
      if (s.outcome == EOutcome::leaf) return result;
      node = View(node.GetChild(s.pos));
    }
  }

  // Splits a full root first, then each full child before stepping into it, so a node being worked
  // on has room for a median coming up from below. A record whose key is already present is left
  // as it is and the call returns quietly, though splits made on the way down remain.
  void Insert(const TRec& record) {
    {
      CIndexNode root = View(m_hdr->GetRootPage());
      if (root.GetCount() >= m_format->GetMaxItems()) {
        // The tree grows in height only here: the old root becomes child 0 of a new root and the
        // split-off half child 1. The header is switched last, once the new root is filled.
        CIndexNode newRoot = NewNode();
        auto [right, median] = SplitByMedian(root);
        InsertIntoInnerNode(newRoot, 0, root.GetPageId(), median, right.GetPageId());
        m_hdr->SetRootPage(newRoot.GetPageId());
      }
    }
    // The root id is read again because the split above may have replaced it.
    std::uint64_t pageId = m_hdr->GetRootPage();
    for (std::uint64_t depth = 0;; ++depth) {
      CheckDepth(depth);
      CIndexNode node = View(pageId);
      const SSearch s = SearchNode(node, record);
      if (s.outcome == EOutcome::found) return;
      if (s.outcome == EOutcome::leaf) {
        InsertIntoLeaf(node, s.pos, record);
        return;
      }
      CIndexNode child = View(node.GetChild(s.pos));
      // A child with room needs no change to its parent, so the descent simply moves on to it.
      if (child.GetCount() < m_format->GetMaxItems()) {
        pageId = child.GetPageId();
        continue;
      }
      auto [right, median] = SplitByMedian(child);
      InsertIntoInnerNode(node, s.pos, child.GetPageId(), median, right.GetPageId());
      // The median has moved up into this node, so the record must be compared with it to choose a
      // half. If neither is less, the key equals the median and is already in the tree.
      if (TRec::KeyLess(record, median))
        pageId = child.GetPageId();
      else if (TRec::KeyLess(median, record))
        pageId = right.GetPageId();
      else
        return;
    }
  }

  // Walks down to the key, refilling each minimal child before entering it, so that the node
  // reached can give up a record without falling below the minimum. DeleteAt may leave more work,
  // pushed on the stack as a key and the page to start from. An absent key ends the search
  // quietly, but any refilling done on the way stays.
  void Delete(const TRec& key) {
    std::vector<std::pair<TRec, std::uint64_t>> stack{{key, m_hdr->GetRootPage()}};
    // A sound tree hands the deletion down at most once per level.
    for (std::uint64_t passes = 0; !stack.empty(); ++passes) {
      if (passes > kMaxDepth)
        throw exc::runtime_exc_t("Index tree is corrupted: a deletion does not end within [%1] levels.", kMaxDepth);
      // The entry is copied, not referenced, because pop_back destroys the element and DeleteAt
      // pushes to the same stack while still using k.
      const auto [k, startPage] = stack.back();
      stack.pop_back();
      CIndexNode node = View(startPage);
      std::uint64_t pos = 0;
      bool found = false;
      for (std::uint64_t depth = 0;; ++depth) {
        CheckDepth(depth);
        const SSearch s = SearchNode(node, k);
        // The search has run out of children, so the key is not in this subtree.
        if (s.outcome == EOutcome::leaf) break;
        if (s.outcome == EOutcome::found) {
          found = true;
          pos = s.pos;
          break;
        }
        CIndexNode child = View(node.GetChild(s.pos));
        // Rebalance returns the node that now covers the child's key range: the merged node, or
        // the child with one record more. The search then goes on in that node instead of starting
        // again.
        if (child.IsMinimal())
          node = Rebalance(node, s.pos);
        else
          node = std::move(child);
      }
      if (!found) continue;
      DeleteAt(node, pos, k, stack);
    }
  }

  // Frees every page of the tree and leaves a new empty root.
  void Clear() {
    const std::uint64_t rootId = m_hdr->GetRootPage();
    if (rootId != InvalidPageId) {
      std::vector<std::uint64_t> stack{rootId};
      std::unordered_set<std::uint64_t> seen;
      // Walks the tree with a stack of page ids. The children are read before the page is freed,
      // and the seen check stops a damaged tree from freeing one page twice.
      while (!stack.empty()) {
        const std::uint64_t pageId = stack.back();
        stack.pop_back();
        CheckUnseen(seen, pageId);
        CIndexNode node = View(pageId);
        const std::uint64_t count = node.GetCount();
        // An empty node has no children worth reading; an empty root leaf takes this path.
        if (count != 0)
          for (std::uint64_t i = 0; i <= count; ++i) {
            const std::uint64_t child = node.GetChild(i);
            if (child != InvalidPageId) stack.push_back(child);
          }
        m_allocator->FreePage(pageId);
      }
    }
    CIndexNode root = NewNode();
    m_hdr->SetRootPage(root.GetPageId());
  }

  // Visits every record in the order the walk's stack hands them out: within
  // a leaf from the last to the first; for an inner node the subtree of child
  // count, then the subtree of child count - 1, then record count - 1, and so
  // on down to the subtree of child 0 and record 0.
  void ForEach(const std::function<void(const TRec&)>& visit) {
    const std::uint64_t rootId = m_hdr->GetRootPage();
    if (rootId == InvalidPageId) return;
    // A stack entry is either a whole node still to expand, where index is unused, or one record
    // of a node already expanded.
    struct SEntry {
      bool isRecord;
      std::uint64_t pageId;
      std::uint64_t index;
    };
    std::vector<SEntry> stack{{false, rootId, 0}};
    std::unordered_set<std::uint64_t> seen;
    while (!stack.empty()) {
      const SEntry entry = stack.back();
      stack.pop_back();
      // The stack holds page ids and indexes rather than open views, so the page is opened again
      // for each record. For this reason visit must not change the tree during the walk.
      CIndexNode node = View(entry.pageId);
      if (entry.isRecord) {
        // The record passed is a temporary copy; visit must not keep a reference to it after
        // returning.
        visit(Item(node, entry.index));
        continue;
      }
      // Only node entries are checked, since record entries name the same page again by design.
      CheckUnseen(seen, entry.pageId);
      const std::uint64_t count = node.GetCount();
      if (count == 0) continue;
      for (std::uint64_t i = 0; i < count; ++i) {
        // The record goes on before its child, so the child's subtree comes off first. A node with
        // 127 records can push up to 255 entries.
        stack.push_back({true, entry.pageId, i});
        const std::uint64_t child = node.GetChild(i);
        if (child != InvalidPageId) stack.push_back({false, child, 0});
      }
      const std::uint64_t last = node.GetChild(count);
      if (last != InvalidPageId) stack.push_back({false, last, 0});
    }
  }

 private:
  // pos depends on the outcome: the matching record for found, the child to enter for descend, and
  // the insert position for leaf.
  enum class EOutcome { found, descend, leaf };
  struct SSearch {
    EOutcome outcome;
    std::uint64_t pos;
  };

  // Deeper than any tree the banks pool can hold even at the least fill: a
  // longer path runs through a damaged (cyclic) child reference.
  static constexpr std::uint64_t kMaxDepth = 64;

  // Only the count and child 0 are written. Later slots keep old bytes, which lie beyond the count
  // until an insertion fills them.
  static void WriteEmpty(std::uint8_t* page, const CIndexPageFormat& format) {
    const std::uint32_t count = 0;
    const std::uint64_t none = InvalidPageId;
    std::memcpy(page + CIndexPageFormat::GetCountOffset(), &count, sizeof(count));
    std::memcpy(page + format.GetChildOffset(0), &none, sizeof(none));
  }

  static void CheckDepth(std::uint64_t depth) {
    if (depth > kMaxDepth)
      throw exc::runtime_exc_t("Index tree is corrupted: a path from the root is longer than [%1] nodes.", kMaxDepth);
  }
  static void CheckUnseen(std::unordered_set<std::uint64_t>& seen, std::uint64_t pageId) {
    if (!seen.insert(pageId).second)
      throw exc::runtime_exc_t("Index tree is corrupted: node [%1] is reached twice.", PageIndexToText(pageId));
  }

  CIndexNode View(std::uint64_t pageId) const { return CIndexNode(m_allocator, pageId, m_format); }

  // Returns a copy, so the record stays usable after its slot is moved or its page freed;
  // splitting, merging and rebalancing all depend on that.
  static TRec Item(const CIndexNode& node, std::uint64_t i) {
    TRec rec;
    node.GetItem(i, &rec);
    return rec;
  }

  // Tests the two end records first, then bisects between them. Two keys are equal when neither is
  // less than the other.
  static SSearch SearchNode(const CIndexNode& node, const TRec& key) {
    const std::uint64_t count = node.GetCount();
    if (count == 0) return {EOutcome::leaf, 0};
    // The page carries no leaf flag: a node counts as a leaf when the child at the wanted position
    // is InvalidPageId.
    const auto childOutcome = [&](std::uint64_t pos) {
      return SSearch{node.GetChild(pos) != InvalidPageId ? EOutcome::descend : EOutcome::leaf, pos};
    };
    const TRec first = Item(node, 0);
    if (!TRec::KeyLess(first, key)) {
      if (!TRec::KeyLess(key, first)) return {EOutcome::found, 0};
      return childOutcome(0);
    }
    const TRec last = Item(node, count - 1);
    if (!TRec::KeyLess(key, last)) {
      if (!TRec::KeyLess(last, key)) return {EOutcome::found, count - 1};
      return childOutcome(count);
    }
    // Both ends have been ruled out, so there are at least two records and record lo < key <
    // record hi holds throughout. For records 10, 20, 30, 40 and key 25, lo and hi go 0,3 then 1,3
    // then 1,2, and the answer is child 2, between 20 and 30.
    std::uint64_t lo = 0;
    std::uint64_t hi = count - 1;
    while (hi - lo > 1) {
      const std::uint64_t mid = (lo + hi) / 2;
      const TRec rec = Item(node, mid);
      if (TRec::KeyLess(rec, key))
        lo = mid;
      else if (TRec::KeyLess(key, rec))
        hi = mid;
      else
        return {EOutcome::found, mid};
    }
    return childOutcome(hi);
  }

  // A freshly allocated page holds whatever it held before: the empty node
  // is written before the view checks its count.
  CIndexNode NewNode() {
    const std::uint64_t pageId = m_allocator->AllocPage();
    {
      // The inner scope releases this writable handle before the view opens the same page.
      const page_rw_ptr_t page = m_allocator->OpenPageRW(pageId);
      WriteEmpty(page.get(), *m_format);
    }
    return CIndexNode(m_allocator, pageId, m_format);
  }

  // Cuts a node in two around its middle record and returns the new right half with that median.
  // With 127 records, m is 63: the node keeps records 0 to 62, the median is 63, and 64 to 126
  // move right. The caller must put the median and the right page into the parent, as nothing
  // refers to them until then.
  std::pair<CIndexNode, TRec> SplitByMedian(CIndexNode& node) {
    try {
      const std::uint64_t count = node.GetCount();
      if (count == 0) throw exc::runtime_exc_t("Index node is empty.");
      // Two equal halves and a median need an odd count; a full node has one because the format's
      // maximum is odd.
      if (count % 2 == 0) throw exc::runtime_exc_t("Number of items is even number.");
      const std::uint64_t m = count / 2;
      const TRec median = Item(node, m);
      CIndexNode right = NewNode();
      for (std::uint64_t i = 0; i < m; ++i) right.SetItem(i, ItemPtr(Item(node, m + 1 + i)));
      for (std::uint64_t i = 0; i <= m; ++i) right.SetChild(i, node.GetChild(m + 1 + i));
      right.SetCount(static_cast<std::uint32_t>(m));
      // The node is shortened only after the copying, because GetItem and GetChild check against
      // its count.
      node.SetCount(static_cast<std::uint32_t>(m));
      return {std::move(right), median};
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to split index node by median.", e);
    }
  }

  // Lets a temporary record be passed to SetItem; the pointer is good only until the end of the
  // calling expression.
  static const void* ItemPtr(const TRec& rec) { return &rec; }

  static void CheckInsert(const CIndexNode& node, std::uint64_t pos) {
    if (node.GetCount() >= node.GetFormat().GetMaxItems()) throw exc::runtime_exc_t("Index node is full");
    // A position equal to the count is allowed and appends.
    if (pos > node.GetCount())
      throw exc::runtime_exc_t("Specified insert position [%1] exceeds the size of the node [%2].", pos,
                               node.GetCount());
  }

  static void InsertIntoLeaf(CIndexNode& node, std::uint64_t pos, const TRec& record) {
    InsertItem(node, pos, InvalidPageId, record, InvalidPageId, "Failed to insert item into the  index leaf.");
  }

  static void InsertIntoInnerNode(CIndexNode& node, std::uint64_t pos, std::uint64_t left, const TRec& record,
                                  std::uint64_t right) {
    InsertItem(node, pos, left, record, right, "Failed to insert item into the inner index node.");
  }

  // The record goes in at pos with its two children; a failure is reported
  // with the caller's line.
  static void InsertItem(CIndexNode& node, std::uint64_t pos, std::uint64_t left, const TRec& record,
                         std::uint64_t right, const char* failure) {
    try {
      CheckInsert(node, pos);
      const std::uint32_t count = node.GetCount();
      // With 3 records and pos 1, records 1 and 2 move to 2 and 3, and children 1 to 3 move to 2
      // to 4. The new record then takes slot 1, left takes child 1, and right overwrites the old
      // child 1 now in slot 2.
      node.MoveSlots(pos, count, +1);
      node.SetCount(count + 1);
      node.SetItem(pos, &record);
      node.SetChild(pos, left);
      node.SetChild(pos + 1, right);
    } catch (const std::exception& e) {
      exc::rethrow_with_msg(failure, e);
    }
  }

  static void CheckAdd(const CIndexNode& node) {
    if (node.GetCount() == 0) throw exc::runtime_exc_t("Index node is empty.");
    if (node.GetCount() >= node.GetFormat().GetMaxItems()) throw exc::runtime_exc_t("Index node is full");
  }

  // The child passed in holds keys greater than the record, so it becomes the new last child.
  static void AddToEnd(CIndexNode& node, const TRec& record, std::uint64_t child) {
    try {
      CheckAdd(node);
      const std::uint32_t count = node.GetCount();
      node.SetItem(count, &record);
      node.SetChild(count + 1, child);
      node.SetCount(count + 1);
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Failed to add item to the end of the index node", e);
    }
  }

  // Everything moves one slot right; the child passed in holds keys below the record and becomes
  // child 0.
  static void AddToBeginning(CIndexNode& node, const TRec& record, std::uint64_t child) {
    try {
      CheckAdd(node);
      const std::uint32_t count = node.GetCount();
      node.MoveSlots(0, count, +1);
      node.SetCount(count + 1);
      node.SetItem(0, &record);
      node.SetChild(0, child);
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Failed to add item to the beginning of the index node", e);
    }
  }

  // Removes record p; child p goes with it unless p is the last record, in
  // which case the last child is dropped.
  static void RemoveItem(CIndexNode& node, std::uint64_t p) {
    const std::uint32_t count = node.GetCount();
    if (p >= count) throw exc::runtime_exc_t("Item ID [%1] exceeds the number of node children [%2].", p, count);
    // Moving children p + 1 to count left by one overwrites child p. For the last record nothing
    // moves, and lowering the count alone drops the record and its right child.
    if (p + 1 < count) node.MoveSlots(p + 1, count, -1);
    node.SetCount(count - 1);
  }

  // Builds left, separator and right into a new page, leaving both sources and the parent
  // untouched; the caller relinks the parent and frees the old pages. Two minimal nodes fit
  // exactly: 63 + 1 + 63 = 127.
  CIndexNode MergeNodes(const CIndexNode& left, const TRec& separator, const CIndexNode& right) {
    const std::uint64_t l = left.GetCount();
    const std::uint64_t r = right.GetCount();
    if (l == 0 || r == 0)
      throw exc::runtime_exc_t("Failed to merge two index nodes. Size of the left node: [%1]. right node: [%2].", l, r);
    const std::uint64_t total = l + 1 + r;
    if (total > m_format->GetMaxItems())
      throw exc::runtime_exc_t("Failed to merge two index nodes. Summary items number [%1] exceeds the limit [%2].",
                               total, m_format->GetMaxItems());
    CIndexNode merged = NewNode();
    for (std::uint64_t i = 0; i < l; ++i) merged.SetItem(i, ItemPtr(Item(left, i)));
    merged.SetItem(l, &separator);
    for (std::uint64_t i = 0; i < r; ++i) merged.SetItem(l + 1 + i, ItemPtr(Item(right, i)));
    for (std::uint64_t i = 0; i <= l; ++i) merged.SetChild(i, left.GetChild(i));
    for (std::uint64_t i = 0; i <= r; ++i) merged.SetChild(l + 1 + i, right.GetChild(i));
    merged.SetCount(static_cast<std::uint32_t>(total));
    return merged;
  }

  // After record b of `parent` was taken by a merge into `merged`: the
  // parent keeps the merged node at child b, or, emptied, gives way to it as
  // the root.
  void ReplaceMergedChild(CIndexNode& parent, std::uint64_t b, const CIndexNode& merged) {
    RemoveItem(parent, b);
    if (parent.GetCount() > 0) {
      // After RemoveItem, slot b still names one of the two merged nodes, the right one or, if b
      // was the last record, the left one, so it is overwritten here.
      parent.SetChild(b, merged.GetPageId());
      return;
    }
    if (parent.GetPageId() != m_hdr->GetRootPage()) throw exc::runtime_exc_t("Non-root index node is empty.");
    // The root gave up its only record, so the tree loses a level and the merged node becomes the
    // root.
    m_allocator->FreePage(parent.GetPageId());
    m_hdr->SetRootPage(merged.GetPageId());
  }

  // Makes room for a deletion in minimal child c, by merging it with a sibling or by borrowing one
  // record through the parent. Returns a view of the node to continue in.
  CIndexNode Rebalance(CIndexNode& parent, std::uint64_t c) {
    const std::uint64_t count = parent.GetCount();
    // b is the separator record between the chosen pair. The last child has no right sibling, so
    // it pairs with its left one: in a parent of 3 records, c = 3 gives children 2 and 3, while c
    // = 1 gives 1 and 2.
    const std::uint64_t b = c == count ? c - 1 : c;
    CIndexNode left = View(parent.GetChild(b));
    CIndexNode right = View(parent.GetChild(b + 1));
    const TRec separator = Item(parent, b);
    if (left.IsMinimal() && right.IsMinimal()) {
      CIndexNode merged = MergeNodes(left, separator, right);
      ReplaceMergedChild(parent, b, merged);
      // The old pages are freed only after their contents are copied and the parent no longer
      // refers to them.
      m_allocator->FreePage(left.GetPageId());
      m_allocator->FreePage(right.GetPageId());
      return merged;
    }
    if (left.IsMinimal()) {
      if (right.GetCount() == 0)
        throw exc::runtime_exc_t("Failed to cut the first item from the index node: index node is empty.");
      // Borrowing from the right turns through the parent: the sibling's first record becomes the
      // separator, and the old separator goes to the end of left. Record and child are read first
      // because the move below overwrites slot 0.
      const TRec first = Item(right, 0);
      const std::uint64_t firstChild = right.GetChild(0);
      right.MoveSlots(1, right.GetCount(), -1);
      right.SetCount(right.GetCount() - 1);
      parent.SetItem(b, &first);
      AddToEnd(left, separator, firstChild);
      return View(parent.GetChild(c));
    }
    if (right.IsMinimal()) {
      const std::uint32_t leftCount = left.GetCount();
      if (leftCount == 0)
        throw exc::runtime_exc_t("Failed to cut the last item from the index node: index node is empty.");
      const TRec last = Item(left, leftCount - 1);
      // The mirror case borrows from the left. The last child must be read before the count is
      // lowered, since GetChild checks against it, and it then sits in front of the separator in
      // right.
      const std::uint64_t lastChild = left.GetChild(leftCount);
      left.SetCount(leftCount - 1);
      parent.SetItem(b, &last);
      AddToBeginning(right, separator, lastChild);
      return View(parent.GetChild(c));
    }
    throw exc::runtime_exc_t("Both the left child node and the right are not minimal nodes.");
  }

  // Follows the outermost children down to a leaf and returns the greatest record of the subtree,
  // or the least when max is false.
  TRec FindSubtreeItem(std::uint64_t pageId, bool max) {
    for (std::uint64_t depth = 0;; ++depth) {
      CheckDepth(depth);
      CIndexNode node = View(pageId);
      const std::uint64_t count = node.GetCount();
      if (count == 0) throw exc::runtime_exc_t("FindMaxSubtreeItem failed. Index page is empty.");
      const std::uint64_t a = max ? count - 1 : 0;
      const std::uint64_t b = max ? count : 1;
      if (node.GetChild(a) == InvalidPageId && node.GetChild(b) == InvalidPageId)
        return Item(node, max ? count - 1 : 0);
      pageId = node.GetChild(max ? count : 0);
    }
  }

  // Removes record p of q, whose key is k. A leaf loses it directly; an inner node either
  // overwrites it with a neighbour taken from a child that can spare one, or merges both children
  // around it.
  void DeleteAt(CIndexNode& q, std::uint64_t p, const TRec& k, std::vector<std::pair<TRec, std::uint64_t>>& stack) {
    const std::uint64_t leftId = q.GetChild(p);
    const std::uint64_t rightId = q.GetChild(p + 1);
    if (leftId == InvalidPageId && rightId == InvalidPageId) {
      RemoveItem(q, p);
      return;
    }
    CIndexNode left = View(leftId);
    CIndexNode right = View(rightId);
    if (!left.IsMinimal()) {
      const TRec rec = FindSubtreeItem(leftId, true);
      q.SetItem(p, &rec);
      // The greatest record of the left subtree keeps the order in q, but now exists twice. Its
      // original is removed by a further pass starting at the child, so the search cannot meet the
      // new copy in q.
      stack.emplace_back(rec, leftId);
      return;
    }
    if (!right.IsMinimal()) {
      const TRec rec = FindSubtreeItem(rightId, false);
      q.SetItem(p, &rec);
      stack.emplace_back(rec, rightId);
      return;
    }
    // Neither child can spare a record, so k itself moves down as the separator of the merged node
    // and the next pass deletes it from there.
    const TRec separator = Item(q, p);
    CIndexNode merged = MergeNodes(left, separator, right);
    ReplaceMergedChild(q, p, merged);
    m_allocator->FreePage(leftId);
    m_allocator->FreePage(rightId);
    stack.emplace_back(k, merged.GetPageId());
  }

  std::shared_ptr<IIndexHdr> m_hdr;
  std::shared_ptr<CPagesAllocator> m_allocator;
  std::shared_ptr<const CIndexPageFormat> m_format;
};

}  // namespace stglib::tstg
