/*
 * Searches, walks, edits, builds, frees and checks a tree of (key, record number) entries whose
 * pages are reached by offset through the tree's file. An interior entry repeats the highest entry
 * of the child it points to, so a descent takes the first child whose entry is not below the
 * target. Inserting and erasing change one leaf, then climb the recorded path to split, join or
 * drop pages and to correct the parents' entries. Splitting or collapsing the root writes its new
 * offset to the header, while a bulk build only returns the offset.
 */
#include "platform/table/cdx_tree.h"

#include <algorithm>

namespace vy::table {
namespace {

// Bounds each descent, so child pointers that form a cycle end in a damage report instead of an
// endless loop.
constexpr int kMaxDepth = 32;

uint32_t rootOf(const Tree& t) { return get32(t.file->header(t.header) + hdr::kRoot); }
void setRoot(const Tree& t, uint32_t root) { put32(t.file->editHeader(t.header) + hdr::kRoot, root); }

const Node& nodeAt(const Tree& t, uint32_t off) { return t.file->node(off, t.shape); }
Node& editAt(const Tree& t, uint32_t off) { return t.file->editNode(off, t.shape); }

// The parent's entry for page `off`. The page must have entries, since the last one is read
// unchecked.
Entry boundOf(const Node& n, uint32_t off) {
  const Entry& last = n.entries.back();
  return {last.key, last.recno, off};
}

bool before(const Entry& e, std::string_view key, uint32_t recno) {
  return compareEntry(e.key, e.recno, key, recno) < 0;
}

// Interior pages and the child taken in each, root first.
using Path = std::vector<std::pair<uint32_t, int>>;

// Descends towards (key, recno); returns the leaf, or kNoPage when the entry would lie beyond
// the last one and `beyondIsEnd` is set.
uint32_t descend(const Tree& t, std::string_view key, uint32_t recno, Path& path, bool beyondIsEnd) {
  // A root that is itself a leaf is returned at once with `path` left empty, which settle takes to
  // mean that the page has no parent.
  uint32_t off = rootOf(t);
  for (;;) {
    if (path.size() > size_t(kMaxDepth)) t.file->damaged("tree deeper than any index holds");
    const Node& n = nodeAt(t, off);
    if (n.leaf()) return off;
    if (n.entries.empty()) t.file->damaged("empty interior page " + std::to_string(off));
    // With children whose highest keys are 10, 20 and 30, a search for 15 takes the second child:
    // 10 is before it and 20 is not.
    auto it = std::partition_point(n.entries.begin(), n.entries.end(),
                                   [&](const Entry& e) { return before(e, key, recno); });
    if (it == n.entries.end()) {
      if (beyondIsEnd) return kNoPage;
      // An entry above all others goes into the last child; settle then raises the parents'
      // entries to match.
      --it;
    }
    int idx = int(it - n.entries.begin());
    path.emplace_back(off, idx);
    off = it->child;
  }
}

bool fitsWith(const Tree& t, const Node& n, std::vector<Entry>::const_iterator b,
              std::vector<Entry>::const_iterator e) {
  // Only the attributes and entries affect the size, so the links stay unset. A leaf's range is
  // measured afresh because its field widths follow its own highest record number, and its first
  // key shares nothing with a predecessor.
  Node probe;
  probe.attr = n.attr;
  probe.entries.assign(b, e);
  return fitsPage(probe, t.shape);
}

// Where an overfull page splits: after all but the new last entry when entries arrive in
// order (appends fill pages), else halfway by encoded size.
int splitPoint(const Tree& t, const Node& n, bool appending) {
  int size = int(n.entries.size());
  // The left page keeps everything that fitted before, and the new entry starts the right page
  // alone.
  if (appending) return size - 1;
  // Interior entries are all the same width, so half the count is also half the bytes.
  if (!n.leaf()) return size / 2;
  // Leaf entries vary in size, so the middle by count is only a start: it moves left while the
  // left part is too big, then right while the right part is. The limits leave at least one entry
  // on each side of a page of two or more.
  int mid = size / 2;
  while (mid > 1 && !fitsWith(t, n, n.entries.begin(), n.entries.begin() + mid)) --mid;
  while (mid < size - 1 && !fitsWith(t, n, n.entries.begin() + mid, n.entries.end())) ++mid;
  return mid;
}

// Joins the two neighbours to each other and frees the page. The parent's entry for it is left in
// place, so the caller must remove or repoint that.
void unlinkPage(const Tree& t, uint32_t off) {
  const Node& n = nodeAt(t, off);
  uint32_t left = n.left, right = n.right;
  if (left != kNoPage) editAt(t, left).right = right;
  if (right != kNoPage) editAt(t, right).left = left;
  t.file->freePage(off);
}

// Joins the next page under the same parent into a page that has become a quarter full or
// less, when both fit one page, so that erasing leaves no long runs of near-empty pages.
bool mergeRight(const Tree& t, uint32_t off, uint32_t parentOff, int idx) {
  const Node& n = nodeAt(t, off);
  const Node& parent = nodeAt(t, parentOff);
  // A leaf has room for 488 bytes, so it qualifies at 122 or fewer. The last child of a parent has
  // no partner here, even if a sibling follows under another parent.
  if (idx + 1 >= int(parent.entries.size()) || pageUse(n, t.shape) * 4 > pageSpace(n, t.shape)) return false;
  uint32_t rightOff = parent.entries[idx + 1].child;
  const Node& right = nodeAt(t, rightOff);
  Node joined;
  joined.attr = n.attr;
  // Copied, not moved, because both pages must stay as they are if the joined one turns out not to
  // fit.
  joined.entries = n.entries;
  joined.entries.insert(joined.entries.end(), right.entries.begin(), right.entries.end());
  if (!fitsPage(joined, t.shape)) return false;
  joined.left = n.left;
  joined.right = right.right;
  unlinkPage(t, rightOff);
  t.file->putNode(off, std::move(joined), t.shape);
  Node& p = editAt(t, parentOff);
  // The right page's entry already holds the joined page's highest key, so it is repointed and the
  // left one's dropped: (20, A), (30, B) becomes (30, A). Repointing comes first because the erase
  // shifts the indexes.
  p.entries[idx + 1].child = off;
  p.entries.erase(p.entries.begin() + idx);
  return true;
}

// Restores the tree after the page at `off` (reached through `path`) gained or lost entries:
// splits an overfull page, removes an empty one, collapses a one-child root and keeps the
// parents' entries equal to their children's highest entry.
void settle(const Tree& t, Path& path, uint32_t off, bool appending, bool shrinking) {
  for (;;) {
    const Node& n = nodeAt(t, off);
    if (!fitsPage(n, t.shape)) {
      Node& left = editAt(t, off);
      int mid = splitPoint(t, left, appending);
      uint32_t rightOff = t.file->allocPage();
      // Cleared before the right page copies the attributes, so neither half of a split root keeps
      // the root mark.
      left.attr &= ~kRootBit;
      Node right;
      right.attr = left.attr;
      right.entries.assign(std::make_move_iterator(left.entries.begin() + mid),
                           std::make_move_iterator(left.entries.end()));
      left.entries.resize(mid);
      right.left = off;
      right.right = left.right;
      if (left.right != kNoPage) editAt(t, left.right).left = rightOff;
      left.right = rightOff;
      // Both bounds are taken now, because the right node is moved away in the next step.
      Entry leftBound = boundOf(left, off), rightBound = boundOf(right, rightOff);
      t.file->putNode(rightOff, std::move(right), t.shape);
      // The root itself split: a new root over the two halves makes the tree one level deeper, and
      // no parent is left to correct.
      if (path.empty()) {
        Node root;
        root.attr = kRootBit;
        root.entries = {std::move(leftBound), std::move(rightBound)};
        uint32_t rootOff = t.file->allocPage();
        t.file->putNode(rootOff, std::move(root), t.shape);
        setRoot(t, rootOff);
        return;
      }
      auto [parentOff, idx] = path.back();
      path.pop_back();
      Node& parent = editAt(t, parentOff);
      parent.entries[idx] = std::move(leftBound);
      parent.entries.insert(parent.entries.begin() + idx + 1, std::move(rightBound));
      // Appending carries on upwards only if the new entry is the parent's last and the parent is
      // the last page of its level. Ascending inserts thus fill interior pages too, while a split
      // elsewhere goes back to halving.
      appending = appending && idx + 2 == int(parent.entries.size()) && parent.right == kNoPage;
      off = parentOff;
      continue;
    }
    if (path.empty()) {
      if (n.leaf()) return;
      // The last child is gone. The root becomes an empty leaf at the same offset, so the header
      // needs no change.
      if (n.entries.empty()) {
        editAt(t, off).attr = kRootBit | kLeafBit;
        return;
      }
      if (n.entries.size() > 1) return;
      // The child's offset is read before the old root is freed. The loop then looks at the new
      // root, which may have a single child as well.
      uint32_t child = n.entries.front().child;
      t.file->freePage(off);
      editAt(t, child).attr |= kRootBit;
      setRoot(t, child);
      off = child;
      continue;
    }
    auto [parentOff, idx] = path.back();
    path.pop_back();
    // Erasing this page's entry may leave the parent empty too; the next turn handles that in the
    // same way.
    if (n.entries.empty()) {
      unlinkPage(t, off);
      Node& parent = editAt(t, parentOff);
      parent.entries.erase(parent.entries.begin() + idx);
    } else if (shrinking && mergeRight(t, off, parentOff, idx)) {
      // the parent lost an entry; go on there
    } else {
      const Entry& last = n.entries.back();
      const Entry& bound = nodeAt(t, parentOff).entries[idx];
      // The parent already holds the right bound and has neither gained nor lost an entry, so
      // nothing above it can need a change.
      if (bound.key == last.key && bound.recno == last.recno) return;
      Entry& edit = editAt(t, parentOff).entries[idx];
      // Keys have a fixed width in interior pages, so this cannot overfill the parent. It can
      // change the parent's own highest entry, so the climb goes on.
      edit.key = last.key;
      edit.recno = last.recno;
    }
    appending = false;
    off = parentOff;
  }
}

// Walks siblings from `off` in one direction to the first page with entries.
Pos nonEmptyFrom(const Tree& t, uint32_t off, bool forward) {
  for (int guard = 0; off != kNoPage; ++guard) {
    // Pages with entries end the walk, so only a long run of empty ones gets here; past about a
    // million steps it is taken for a loop.
    if (guard > 1 << 20) t.file->damaged("sibling chain loops");
    const Node& n = nodeAt(t, off);
    if (!n.entries.empty()) return {off, forward ? 0 : int(n.entries.size()) - 1};
    off = forward ? n.right : n.left;
  }
  return {};
}

Pos edgePos(const Tree& t, bool front) {
  uint32_t off = rootOf(t);
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) t.file->damaged("tree deeper than any index holds");
    const Node& n = nodeAt(t, off);
    if (n.entries.empty()) {
      // Only an empty root leaf is expected here, and it means a tree without entries.
      if (n.leaf()) return {};
      t.file->damaged("empty interior page " + std::to_string(off));
    }
    if (n.leaf()) return {off, front ? 0 : int(n.entries.size()) - 1};
    off = (front ? n.entries.front() : n.entries.back()).child;
  }
}

}  // namespace

// `isBefore` must hold for a leading run of the entries in tree order and for none after it, as
// the binary search in each page relies on that.
Pos findFirst(const Tree& t, const std::function<bool(std::string_view, uint32_t)>& isBefore) {
  uint32_t off = rootOf(t);
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) t.file->damaged("tree deeper than any index holds");
    const Node& n = nodeAt(t, off);
    auto it = std::partition_point(n.entries.begin(), n.entries.end(),
                                   [&](const Entry& e) { return isBefore(e.key, e.recno); });
    int idx = int(it - n.entries.begin());
    if (n.leaf()) {
      if (it != n.entries.end()) return {off, idx};
      // The parent's entry promised a match that this leaf lacks, so the answer is the first entry
      // of the next leaf that has one.
      return nonEmptyFrom(t, n.right, true);
    }
    // Even the highest entry of the last child is before the target, so no leaf can hold a match.
    if (it == n.entries.end()) return {};
    off = it->child;
  }
}

// Through the pages' packed forms; a page without one is searched as findFirst does.
Pos lowerBound(const Tree& t, std::string_view key, uint32_t recno, KeyAt* at) {
  uint32_t off = rootOf(t);
  const PackedPage* p = t.file->packed(off, t.shape);
  Pos found;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) t.file->damaged("tree deeper than any index holds");
    if (!p) {
      // Starts again from the root, whatever depth the packed descent had reached.
      found = findFirst(t, [&](std::string_view k, uint32_t r) { return compareEntry(k, r, key, recno) < 0; });
      break;
    }
    const int idx = p->lowerBound(key, recno);
    if (p->leaf()) {
      if (idx < p->count()) {
        if (at) *at = {p->key(idx), p->recno(idx)};
        return {off, idx};
      }
      found = nonEmptyFrom(t, p->right(), true);
      break;
    }
    // Beyond the last entry; `at` is left as it was.
    if (idx == p->count()) return {};
    off = p->child(idx);
    p = t.file->packedChild(*p, idx, t.shape);
  }
  // Positions found by the fallback or on a sibling page have not had their key read yet.
  if (at && found.valid()) *at = keyAt(t, found);
  return found;
}

Pos firstPos(const Tree& t) { return edgePos(t, true); }
Pos lastPos(const Tree& t) { return edgePos(t, false); }

// A step onto a sibling page must keep going the same way through the keys; a sibling link
// that points back would otherwise make a walk endless.
Pos checkedHop(const Tree& t, Pos from, Pos to, bool forward) {
  if (!to.valid()) return to;
  const Entry& a = entryAt(t, from);
  const Entry& b = entryAt(t, to);
  int c = compareEntry(a.key, a.recno, b.key, b.recno);
  // Equal entries count as damage too, so each hop moves strictly onwards.
  if (forward ? c >= 0 : c <= 0) t.file->damaged("sibling link out of order at page " + std::to_string(from.leaf));
  return to;
}

Pos nextPos(const Tree& t, Pos p) {
  if (!p.valid()) return {};
  const Node& n = nodeAt(t, p.leaf);
  if (p.index + 1 < int(n.entries.size())) return {p.leaf, p.index + 1};
  return checkedHop(t, p, nonEmptyFrom(t, n.right, true), true);
}

Pos prevPos(const Tree& t, Pos p) {
  // An empty position stands for the end, so stepping back from it gives the last entry, while
  // nextPos stays at the end.
  if (!p.valid()) return lastPos(t);
  if (p.index > 0) return {p.leaf, p.index - 1};
  return checkedHop(t, p, nonEmptyFrom(t, nodeAt(t, p.leaf).left, false), false);
}

const Entry& entryAt(const Tree& t, Pos p) {
  const Node& n = nodeAt(t, p.leaf);
  // A position kept across an erase may point past the page's remaining entries.
  if (p.index < 0 || p.index >= int(n.entries.size())) t.file->damaged("entry out of range");
  return n.entries[p.index];
}

KeyAt keyAt(const Tree& t, Pos p) {
  if (const PackedPage* packed = t.file->packed(p.leaf, t.shape)) {
    if (p.index < 0 || p.index >= packed->count()) t.file->damaged("entry out of range");
    return {packed->key(p.index), packed->recno(p.index)};
  }
  const Entry& e = entryAt(t, p);
  return {e.key, e.recno};
}

bool insertEntry(const Tree& t, std::string_view key, uint32_t recno) {
  Path path;
  uint32_t off = descend(t, key, recno, path, false);
  const Node& leaf = nodeAt(t, off);
  auto it = std::partition_point(leaf.entries.begin(), leaf.entries.end(),
                                 [&](const Entry& e) { return before(e, key, recno); });
  // Only the exact pair is refused: the same key with another record number is a new entry. The
  // test comes before editAt, so a refused insert leaves the page unedited.
  if (it != leaf.entries.end() && it->key == key && it->recno == recno) return false;
  int idx = int(it - leaf.entries.begin());
  Node& edit = editAt(t, off);
  edit.entries.insert(edit.entries.begin() + idx, Entry{std::string(key), recno, 0});
  // True only at the end of the last leaf, which is where ascending keys arrive.
  bool appending = idx + 1 == int(edit.entries.size()) && edit.right == kNoPage;
  settle(t, path, off, appending, false);
  return true;
}

bool eraseEntry(const Tree& t, std::string_view key, uint32_t recno) {
  Path path;
  uint32_t off = descend(t, key, recno, path, true);
  // The target lies above every bound in the tree, so it cannot be present.
  if (off == kNoPage) return false;
  const Node& leaf = nodeAt(t, off);
  auto it = std::partition_point(leaf.entries.begin(), leaf.entries.end(),
                                 [&](const Entry& e) { return before(e, key, recno); });
  if (it == leaf.entries.end() || it->key != key || it->recno != recno) return false;
  int idx = int(it - leaf.entries.begin());
  Node& edit = editAt(t, off);
  edit.entries.erase(edit.entries.begin() + idx);
  settle(t, path, off, false, true);
  return true;
}

// `sorted` must already be in compareEntry's order, which is not checked. An empty list gives a
// single empty leaf as the root.
uint32_t buildTree(const Tree& t, const std::vector<std::pair<std::string, uint32_t>>& sorted) {
  uint32_t maxRecno = 0;
  for (auto& e : sorted) maxRecno = std::max(maxRecno, e.second);
  // Leaves, filled full.
  std::vector<Node> level(1);
  level.back().attr = kLeafBit;
  // Sized for the highest record number of the whole list. A leaf is encoded for its own highest,
  // which is never wider, so it takes no more room than counted here.
  LeafSizer sizer(t.shape, maxRecno);
  for (auto& [key, recno] : sorted) {
    if (!sizer.tryAdd(key)) {
      level.emplace_back().attr = kLeafBit;
      sizer.reset();
      // The first key after a reset is always accepted, so the result needs no test.
      sizer.tryAdd(key);
    }
    level.back().entries.push_back({key, recno, 0});
  }
  size_t capacity = size_t(interiorCapacity(t.shape));
  for (;;) {
    std::vector<uint32_t> offs(level.size());
    // The whole level gets its offsets before any page is written, since each page names the one
    // after it.
    for (auto& off : offs) off = t.file->allocPage();
    for (size_t i = 0; i < level.size(); ++i) {
      level[i].left = i ? offs[i - 1] : kNoPage;
      level[i].right = i + 1 < level.size() ? offs[i + 1] : kNoPage;
    }
    if (level.size() == 1) {
      level[0].attr |= kRootBit;
      t.file->putNode(offs[0], std::move(level[0]), t.shape);
      return offs[0];
    }
    std::vector<Node> parents;
    for (size_t i = 0; i < level.size(); ++i) {
      // With 10-byte keys a page holds (512 - 12) / 18 = 27 entries, so 60 leaves get parents of
      // 27, 27 and 6, and one root above those.
      if (i % capacity == 0) parents.emplace_back();
      // The bound is read before the node is moved into the file.
      parents.back().entries.push_back(boundOf(level[i], offs[i]));
      t.file->putNode(offs[i], std::move(level[i]), t.shape);
    }
    level = std::move(parents);
  }
}

void freeTree(const Tree& t) {
  std::vector<std::pair<uint32_t, int>> stack{{rootOf(t), 0}};
  while (!stack.empty()) {
    auto [off, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxDepth) t.file->damaged("tree deeper than any index holds");
    const Node& n = nodeAt(t, off);
    // Children are put on the stack before the page is freed, because their offsets come from its
    // entries.
    if (!n.leaf())
      for (auto& e : n.entries) stack.emplace_back(e.child, depth + 1);
    t.file->freePage(off);
  }
}

namespace {

struct Checker {
  const Tree& t;
  bool distinctKeys;
  std::vector<uint32_t>& pages;
  std::vector<std::vector<uint32_t>> levels;  // pages of each depth, in key order
  int leafDepth = -1;
  size_t count = 0;
  // Points into a decoded leaf, so that node must stay in place until the next leaf's first entry
  // has been compared.
  const Entry* prevLeafEntry = nullptr;

  [[noreturn]] void fail(uint32_t off, const std::string& what) {
    t.file->damaged(what + " at page " + std::to_string(off));
  }

  // Checks the subtree at `off`; `bound` is the parent's entry for it (null for the root).
  void check(uint32_t off, int depth, const Entry* bound) {
    if (depth > kMaxDepth) fail(off, "tree too deep");
    const Node& n = nodeAt(t, off);
    pages.push_back(off);
    if (int(levels.size()) <= depth) levels.resize(depth + 1);
    levels[depth].push_back(off);
    if (n.root() != (bound == nullptr)) fail(off, "root mark misplaced");
    // Only the root may be empty. This also guards the read of the last entry below.
    if (bound && n.entries.empty()) fail(off, "empty page");
    for (size_t i = 1; i < n.entries.size(); ++i) {
      const Entry& a = n.entries[i - 1];
      const Entry& b = n.entries[i];
      if (compareEntry(a.key, a.recno, b.key, b.recno) >= 0) fail(off, "keys out of order");
    }
    if (bound && (n.entries.back().key != bound->key || n.entries.back().recno != bound->recno))
      fail(off, "parent entry differs from the page's last entry");
    if (n.leaf()) {
      if (leafDepth >= 0 && leafDepth != depth) fail(off, "leaves at different depths");
      leafDepth = depth;
      for (auto& e : n.entries) {
        if (prevLeafEntry) {
          int c = compareEntry(prevLeafEntry->key, prevLeafEntry->recno, e.key, e.recno);
          if (c >= 0) fail(off, "keys out of order across pages");
          // Entries with equal keys are neighbours in this order, so comparing with the previous
          // one finds every duplicate: (A, 3), (A, 7) is in order but fails when keys must be
          // distinct.
          if (distinctKeys && prevLeafEntry->key == e.key) fail(off, "duplicate key in a unique tag");
        }
        prevLeafEntry = &e;
      }
      count += n.entries.size();
      return;
    }
    // Going through the children in entry order is what keeps `levels` and the previous leaf entry
    // in key order.
    for (auto& e : n.entries) check(e.child, depth + 1, &e);
  }

  void checkLinks() {
    // Run after the whole walk, because a page's right neighbour may belong to another parent and
    // is known only once its level is complete.
    for (auto& level : levels) {
      for (size_t i = 0; i < level.size(); ++i) {
        const Node& n = nodeAt(t, level[i]);
        uint32_t left = i ? level[i - 1] : kNoPage;
        uint32_t right = i + 1 < level.size() ? level[i + 1] : kNoPage;
        if (n.left != left || n.right != right) fail(level[i], "sibling links broken");
      }
    }
  }
};

}  // namespace

size_t checkTree(const Tree& t, bool distinctKeys, std::vector<uint32_t>& pages) {
  Checker c{t, distinctKeys, pages};
  c.check(rootOf(t), 0, nullptr);
  c.checkLinks();
  return c.count;
}

}  // namespace vy::table
