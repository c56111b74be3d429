// B-tree operations on one tree of the index file: a tag, or the tag directory (whose
// "record numbers" are the offsets of the tags' headers). Interior entries carry the highest
// (key, record number) of their child, so a search descends into the first child whose entry
// is not before the target. Entries are unique as (key, record number).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/table/cdx_file.h"

namespace vy::table {

struct Tree {
  CdxFile* file;
  uint32_t header;  // offset of the tree's header
  KeyShape shape;
};

struct Pos {
  uint32_t leaf = kNoPage;  // kNoPage: no entry (past either end)
  int index = 0;
  bool valid() const { return leaf != kNoPage; }
};

// The first entry for which `before` is false (entries are ordered so that it holds for a
// leading run only).
Pos findFirst(const Tree& t, const std::function<bool(std::string_view, uint32_t)>& before);
// A key and record number as read from a page's packed form, where it has one.
struct KeyAt {
  std::string key;
  uint32_t recno = 0;
};
// With `at`, the key and record number found (when the position is valid) are set there too.
Pos lowerBound(const Tree& t, std::string_view key, uint32_t recno, KeyAt* at = nullptr);
Pos firstPos(const Tree& t);
Pos lastPos(const Tree& t);
Pos nextPos(const Tree& t, Pos p);
Pos prevPos(const Tree& t, Pos p);
const Entry& entryAt(const Tree& t, Pos p);
// The key and record number at a position.
KeyAt keyAt(const Tree& t, Pos p);

// False when the entry is already there.
bool insertEntry(const Tree& t, std::string_view key, uint32_t recno);
// False when the entry is not there.
bool eraseEntry(const Tree& t, std::string_view key, uint32_t recno);

// Writes a new tree of the sorted, distinct entries; returns its root page.
uint32_t buildTree(const Tree& t, const std::vector<std::pair<std::string, uint32_t>>& sorted);
// Frees every node page of the tree (not its header).
void freeTree(const Tree& t);

// Checks the tree's structure; adds its pages to `pages`; returns the number of entries.
// Calls file->damaged() on the first fault.
// With distinctKeys, equal keys are a fault too.
size_t checkTree(const Tree& t, bool distinctKeys, std::vector<uint32_t>& pages);

}  // namespace vy::table
