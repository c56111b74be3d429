#include "platform/table/cdx.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "platform/table/cdx_tree.h"
#include "platform/text/text.h"

namespace vy::table {

struct CdxTag {
  TagDef def;
  Tree tree;
};
using Tag = CdxTag;

// Tags looked up by name, valid for one state of the file.
struct CompoundIndex::TagCache {
  bool valid = false;
  uint32_t version = 0;
  std::map<std::string, Tag, std::less<>> byName;
};

namespace {

constexpr uint32_t kDirectory = 0;        // the file header heads the tag directory
constexpr int kTagNameLength = 10;
constexpr uint32_t kFirstNode = hdr::kSize;

// Index option bits, as the FoxPro "Compact Index File Structure (.idx)" header lists them
// (1 unique, 8 FOR clause, 32 compact, 64 compound); 0x80 marks the tag directory. No bit is
// left for a candidate tag: ours is a unique tag, which every engine reads and keeps up to date,
// with kCandidateMark in its expression pool right after the FOR expression, where no reader
// looks. Older files of ours set 0x80 (with the unique bit) or 0x04 instead; other engines take
// the first for a tag directory and the second for a custom tag they leave alone.
constexpr uint8_t kUnique = 0x01, kOldCandidate = 0x04, kHasFor = 0x08, kCompact = 0x20,
                  kCompound = 0x40, kDirectoryMark = 0x80;
constexpr uint8_t kSignature = 1;
constexpr std::string_view kCandidateMark{"CANDIDATE\0", 10};
constexpr uint32_t kPoolRoom = hdr::kSize - hdr::kPool;

using text::upper;

Tree directory(CdxFile& f) { return {&f, kDirectory, {kTagNameLength, ' '}}; }

std::string directoryKey(std::string_view name) {
  std::string k = upper(name);
  k.resize(kTagNameLength, ' ');
  return k;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A key as stored: cut or padded to the tree's key length.
std::string stored(std::string_view key, const KeyShape& shape) {
  std::string k(key.substr(0, shape.length));
  k.resize(shape.length, shape.pad);
  return k;
}

// The pool holds the key expression at 0, then the FOR expression (an empty one when none),
// each ending with a NUL, then a candidate's mark.
std::vector<unsigned char> makeHeader(const TagDef& d, uint32_t root, uint8_t options) {
  std::vector<unsigned char> h(hdr::kSize, 0);
  put32(&h[hdr::kRoot], root);
  put32(&h[hdr::kFreeList], kNoPage);
  put16(&h[hdr::kKeyLength], uint32_t(d.keyLength));
  h[hdr::kOptions] = options;
  h[hdr::kSignature] = kSignature;
  put16(&h[hdr::kDescending], d.descending ? 1 : 0);
  uint32_t keyLength = uint32_t(d.keyExpr.size() + 1);
  put16(&h[hdr::kKeyExprPos], 0);
  put16(&h[hdr::kKeyExprLength], keyLength);
  uint32_t forLength = uint32_t(d.forExpr.size() + 1);
  put16(&h[hdr::kForExprPos], keyLength);
  put16(&h[hdr::kForExprLength], forLength);
  std::memcpy(&h[hdr::kPool], d.keyExpr.data(), d.keyExpr.size());
  std::memcpy(&h[hdr::kPool + keyLength], d.forExpr.data(), d.forExpr.size());
  if (d.candidate) std::memcpy(&h[hdr::kPool + keyLength + forLength], kCandidateMark.data(), kCandidateMark.size());
  return h;
}

struct Pool {
  uint32_t keyPos, keyLength, forPos, forLength;
};

// Where the expressions lie. Older files of ours kept the pool's total length at 504 and the
// key's type letter at 508, with the FOR expression right after the key expression.
Pool poolOf(const unsigned char* h) {
  uint32_t at504 = get16(h + hdr::kForExprPos), forLength = get16(h + hdr::kForExprLength);
  uint32_t at508 = get16(h + hdr::kKeyExprPos), keyLength = get16(h + hdr::kKeyExprLength);
  bool older = at508 < 0x80 && std::string_view("CDLNT").find(char(at508)) != std::string_view::npos &&
               at504 == keyLength + forLength;
  if (older) return {0, keyLength, keyLength, forLength};
  return {at508, keyLength, at504, forLength};
}

// A candidate tag as we mark it now, or as older files of ours did.
bool markedCandidate(const unsigned char* h, const Pool& pool) {
  uint8_t options = h[hdr::kOptions];
  if (options & kOldCandidate) return true;
  if (!(options & kUnique)) return false;
  if (options & kDirectoryMark) return true;
  uint32_t at = pool.forPos + pool.forLength;
  return at + kCandidateMark.size() <= kPoolRoom &&
         std::memcmp(h + hdr::kPool + at, kCandidateMark.data(), kCandidateMark.size()) == 0;
}

Tag readTag(CdxFile& f, std::string name, uint32_t off, const KeyTypeOf& keyTypeOf) {
  const unsigned char* h = f.header(off);
  Tag tag{{}, {&f, off, {}}};
  TagDef& d = tag.def;
  d.name = trimmed(std::move(name));
  d.keyLength = int(get16(h + hdr::kKeyLength));
  if (d.keyLength < 1 || d.keyLength > kMaxKeyLength)
    f.damaged("tag " + d.name + " has key length " + std::to_string(d.keyLength));
  uint8_t options = h[hdr::kOptions];
  d.descending = get16(h + hdr::kDescending) != 0;
  Pool pool = poolOf(h);
  if (pool.keyPos + pool.keyLength > kPoolRoom || pool.forPos + pool.forLength > kPoolRoom)
    f.damaged("tag " + d.name + " has an expression pool overflowing its header");
  d.candidate = markedCandidate(h, pool);
  d.unique = (options & kUnique) && !d.candidate;
  auto text = [&](uint32_t at, uint32_t len) {
    const char* p = reinterpret_cast<const char*>(h + hdr::kPool + at);
    return std::string(p, strnlen(p, len));
  };
  d.keyExpr = text(pool.keyPos, pool.keyLength);
  if (options & kHasFor) d.forExpr = text(pool.forPos, pool.forLength);
  d.keyType = keyTypeOf(d);
  tag.tree.shape = {d.keyLength, d.keyType == 'C' ? ' ' : '\0'};
  return tag;
}

std::optional<uint32_t> findTag(CdxFile& f, std::string_view name) {
  if (name.size() > size_t(kTagNameLength)) return std::nullopt;
  std::string key = directoryKey(name);
  Tree dir = directory(f);
  Pos p = lowerBound(dir, key, 0);
  if (!p.valid() || entryAt(dir, p).key != key) return std::nullopt;
  return entryAt(dir, p).recno;
}

Tag tagNamed(CdxFile& f, std::string_view name, const KeyTypeOf& keyTypeOf) {
  auto off = findTag(f, name);
  if (!off)
    throw XbaseError(vy::err::kTagNotFound, std::string(name),
                     "Tag " + std::string(name) + " not found in " + f.path());
  return readTag(f, upper(name), *off, keyTypeOf);
}

void dropTag(CdxFile& f, const std::string& name, uint32_t off, const KeyTypeOf& keyTypeOf) {
  Tag tag = readTag(f, name, off, keyTypeOf);
  freeTree(tag.tree);
  f.freePage(off);
  f.freePage(off + kPageSize);
  eraseEntry(directory(f), directoryKey(name), off);
}

[[noreturn]] void uniquenessViolated(const std::string& tag) {
  throw XbaseError(err::kUniquenessViolated, tag, "Uniqueness of index " + tag + " is violated");
}

// The stored key types: the number types share one encoding, but for 4-byte integer keys.
char storedKeyType(char type) {
  switch (type) {
    case 'C': case 'M': return 'C';
    case 'D': case 'T': case 'L': case 'I': return type;
    default: return 'N';
  }
}

void checkDef(const TagDef& d) {
  auto bad = [&](const std::string& why) {
    throw XbaseError(vy::err::kIndexMismatch, d.name, "Cannot create tag " + d.name + ": " + why);
  };
  if (d.name.empty() || d.name.size() > size_t(kTagNameLength)) bad("name must have 1 to 10 characters");
  if (d.keyLength < 1 || d.keyLength > kMaxKeyLength) bad("key length must be 1 to 240");
  size_t mark = d.candidate ? kCandidateMark.size() : 0;
  if (d.keyExpr.size() + d.forExpr.size() + 2 + mark > kPoolRoom) bad("expressions too long");
}

void checkHeader(CdxFile& f) {
  const unsigned char* h = f.header(0);
  if ((h[hdr::kOptions] & (kCompact | kCompound)) != (kCompact | kCompound) ||
      get16(h + hdr::kKeyLength) != uint32_t(kTagNameLength))
    throw XbaseError(vy::err::kIndexMismatch, f.path(), "File " + f.path() + " is not a compound index");
  Tree dir = directory(f);
  firstPos(dir);  // decodes the directory root
}

// What opening checks beyond the header: every tag's header, and its tree's first and last
// paths decoded for the tag's own key length, no two trees on one root. Cheap enough for each
// open; the node cache refuses a page met again under another key shape.
void checkTags(CdxFile& f, const KeyTypeOf& keyTypeOf) {
  Tree dir = directory(f);
  std::vector<uint32_t> pages{get32(f.header(0) + hdr::kRoot)};
  for (Pos p = firstPos(dir); p.valid(); p = nextPos(dir, p)) {
    const Entry& e = entryAt(dir, p);
    Tag t = readTag(f, e.key, e.recno, keyTypeOf);
    pages.insert(pages.end(), {e.recno, get32(f.header(e.recno) + hdr::kRoot)});
    firstPos(t.tree);
    lastPos(t.tree);
  }
  std::sort(pages.begin(), pages.end());
  if (auto dup = std::adjacent_find(pages.begin(), pages.end()); dup != pages.end())
    f.damaged("page " + std::to_string(*dup) + " used by two tags");
}

// A tag's entries as stored: cut or padded, ordered, each (key, recno) once; one entry per key
// in UNIQUE and CANDIDATE tags, where `refuse` makes a duplicate key an error.
void prepare(const TagDef& d, const KeyShape& shape, CompoundIndex::Entries& entries, bool refuse) {
  for (auto& e : entries) e.first = stored(e.first, shape);
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  if (d.unique || d.candidate) {
    auto same = [](const auto& a, const auto& b) { return a.first == b.first; };
    auto dup = std::adjacent_find(entries.begin(), entries.end(), same);
    if (dup != entries.end() && d.candidate && refuse) uniquenessViolated(d.name);
    entries.erase(std::unique(entries.begin(), entries.end(), same), entries.end());
  }
}

}  // namespace

CompoundIndex::CompoundIndex(std::unique_ptr<CdxFile> file, KeyTypeOf keyTypeOf)
    : file_(std::move(file)), tags_(std::make_unique<TagCache>()), keyTypeOf_(std::move(keyTypeOf)) {}

// Asked once per key expression and length: tags are read again whenever the file changed.
char CompoundIndex::keyTypeOf(const TagDef& d) {
  auto key = std::make_pair(d.keyExpr, d.keyLength);
  auto it = keyTypes_.find(key);
  if (it == keyTypes_.end()) it = keyTypes_.emplace(key, keyTypeOf_ ? storedKeyType(keyTypeOf_(d)) : 'C').first;
  return it->second;
}

const Tag& CompoundIndex::tag(std::string_view name) {
  TagCache& c = *tags_;
  if (!c.valid || c.version != file_->version()) {
    c.byName.clear();
    c.valid = true;
    c.version = file_->version();
  }
  if (auto it = c.byName.find(name); it != c.byName.end()) return it->second;
  return c.byName.emplace(std::string(name), tagNamed(*file_, name, keyTyper())).first->second;
}

void CompoundIndex::keepTags(uint32_t versionBefore) {
  if (tags_->valid && tags_->version == versionBefore) tags_->version = file_->version();
}
CompoundIndex::~CompoundIndex() = default;

const std::string& CompoundIndex::path() const { return file_->path(); }

std::unique_ptr<CompoundIndex> CompoundIndex::create(const std::string& path, KeyTypeOf keyTypeOf) {
  auto f = std::make_unique<CdxFile>(path, false, true);
  f->write([&] {
    f->truncate();
    TagDef d;
    d.keyLength = kTagNameLength;
    f->putHeader(kDirectory, makeHeader(d, kFirstNode, kCompact | kCompound | kDirectoryMark).data());
    Node root;
    root.attr = kRootBit | kLeafBit;
    f->putNode(kFirstNode, std::move(root), directory(*f).shape);
  });
  return std::unique_ptr<CompoundIndex>(new CompoundIndex(std::move(f), std::move(keyTypeOf)));
}

std::unique_ptr<CompoundIndex> CompoundIndex::open(const std::string& path, bool readOnly, KeyTypeOf keyTypeOf) {
  auto f = std::make_unique<CdxFile>(path, readOnly, false);
  std::unique_ptr<CompoundIndex> ix(new CompoundIndex(std::move(f), std::move(keyTypeOf)));
  CdxFile& file = *ix->file_;
  file.read([&] {
    checkHeader(file);
    if (!file.deadWriter()) checkTags(file, ix->keyTyper());  // else the table rebuilds the trees
  });
  return ix;
}

std::vector<TagDef> CompoundIndex::tags() {
  std::vector<TagDef> out;
  file_->read([&] {
    out.clear();
    Tree dir = directory(*file_);
    for (Pos p = firstPos(dir); p.valid(); p = nextPos(dir, p)) {
      const Entry& e = entryAt(dir, p);
      out.push_back(readTag(*file_, e.key, e.recno, keyTyper()).def);
    }
  });
  return out;
}

void CompoundIndex::addTag(const TagDef& def, std::vector<std::pair<std::string, uint32_t>> entries) {
  TagDef d = def;
  d.name = upper(d.name);
  d.keyType = storedKeyType(d.keyType);
  checkDef(d);
  keyTypes_[std::make_pair(d.keyExpr, d.keyLength)] = d.keyType;
  KeyShape shape{d.keyLength, d.keyType == 'C' ? ' ' : '\0'};
  prepare(d, shape, entries, true);
  uint8_t options = kCompact | kCompound | (d.unique || d.candidate ? kUnique : 0) | (d.forExpr.empty() ? 0 : kHasFor);
  file_->write([&] {
    if (auto old = findTag(*file_, d.name)) dropTag(*file_, d.name, *old, keyTyper());
    uint32_t off = file_->allocHeader();
    uint32_t root = buildTree({file_.get(), off, shape}, entries);
    file_->putHeader(off, makeHeader(d, root, options).data());
    insertEntry(directory(*file_), directoryKey(d.name), off);
  });
}

void CompoundIndex::rebuild(std::map<std::string, Entries, std::less<>> byTag) {
  file_->write([&] {
    Tree dir = directory(*file_);
    std::vector<uint32_t> keep{0, kPageSize};
    checkTree(dir, true, keep);
    std::vector<Tag> tags;
    for (Pos p = firstPos(dir); p.valid(); p = nextPos(dir, p)) {
      const Entry& e = entryAt(dir, p);
      tags.push_back(readTag(*file_, e.key, e.recno, keyTyper()));
      keep.insert(keep.end(), {e.recno, e.recno + kPageSize});
    }
    std::sort(keep.begin(), keep.end());
    // Every other page, trees and free list alike, is taken back, lowest first.
    file_->dropFreeList();
    for (uint32_t off = file_->fileSize(); off > kFirstNode;) {
      off -= kPageSize;
      if (!std::binary_search(keep.begin(), keep.end(), off)) file_->freePage(off);
    }
    for (Tag& t : tags) {
      auto it = byTag.find(t.def.name);
      if (it == byTag.end()) file_->damaged("no entries given for tag " + t.def.name);
      prepare(t.def, t.tree.shape, it->second, false);
      uint32_t root = buildTree(t.tree, it->second);
      put32(file_->editHeader(t.tree.header) + hdr::kRoot, root);
    }
  });
}

bool CompoundIndex::beginChange(bool sole) { return file_->enterChange(sole); }
bool CompoundIndex::writerDied() { return file_->deadWriter(); }
void CompoundIndex::repaired() { file_->repaired(); }
void CompoundIndex::endChange(bool finished) { file_->leaveChange(finished); }
uint64_t CompoundIndex::flushes() const { return file_->flushes(); }

void CompoundIndex::removeTag(std::string_view name) {
  file_->write([&] {
    auto off = findTag(*file_, name);
    if (!off)
      throw XbaseError(vy::err::kTagNotFound, std::string(name), "Tag " + std::string(name) + " not found");
    dropTag(*file_, upper(name), *off, keyTyper());
  });
}

void CompoundIndex::change(const Change& c) {
  const Tag& t = tag(c.tag);
  std::string k = stored(c.key, t.tree.shape);
  if (!c.insert) {
    eraseEntry(t.tree, k, c.recno);
    return;
  }
  if (t.def.unique || t.def.candidate) {
    Pos p = lowerBound(t.tree, k, 0);
    if (p.valid() && entryAt(t.tree, p).key == k) {
      if (t.def.candidate && entryAt(t.tree, p).recno != c.recno) uniquenessViolated(t.def.name);
      return;
    }
  }
  insertEntry(t.tree, k, c.recno);
}

void CompoundIndex::apply(const std::vector<Change>& changes) {
  uint32_t before = 0;
  file_->write([&] {
    before = file_->version();
    for (auto& c : changes) change(c);
  });
  keepTags(before);
}

void CompoundIndex::insert(std::string_view tag, std::string_view key, uint32_t recno) {
  apply({{tag, key, recno, true}});
}

void CompoundIndex::erase(std::string_view tag, std::string_view key, uint32_t recno) {
  apply({{tag, key, recno, false}});
}

void CompoundIndex::validate() {
  file_->readFresh([&] {
    checkHeader(*file_);
    std::vector<uint32_t> pages{0, kPageSize};
    Tree dir = directory(*file_);
    checkTree(dir, true, pages);
    for (Pos p = firstPos(dir); p.valid(); p = nextPos(dir, p)) {
      const Entry& e = entryAt(dir, p);
      Tag t = readTag(*file_, e.key, e.recno, keyTyper());
      pages.push_back(e.recno);
      pages.push_back(e.recno + kPageSize);
      checkTree(t.tree, t.def.unique || t.def.candidate, pages);
    }
    for (uint32_t p : file_->freeList()) pages.push_back(p);
    std::sort(pages.begin(), pages.end());
    if (auto dup = std::adjacent_find(pages.begin(), pages.end()); dup != pages.end())
      file_->damaged("page " + std::to_string(*dup) + " used twice");
    uint32_t total = file_->fileSize() / kPageSize;
    if (pages.back() / kPageSize >= total) file_->damaged("page beyond the end of the file");
    if (pages.size() != total)
      file_->damaged(std::to_string(total - pages.size()) + " pages neither used nor free");
  });
}

CompoundIndex::Cursor CompoundIndex::cursor(std::string_view tag) {
  file_->read([&] { this->tag(tag); });
  return Cursor(this, upper(tag));
}

// --- cursors

bool CompoundIndex::Cursor::go(Move m) {
  CdxFile& f = *ix_->file_;
  bool ok = false;
  f.read([&] {
    const Tag& t = ix_->tag(tag_);
    const Tree& tree = t.tree;
    bool forward = (m == Move::First || m == Move::Next) != t.def.descending;
    Pos p;
    if (m == Move::First || m == Move::Last) {
      p = forward ? firstPos(tree) : lastPos(tree);
    } else if (!s_.valid) {
      ok = false;
      return;
    } else if (s_.version == f.version()) {
      Pos here{s_.leaf, s_.index};
      p = forward ? nextPos(tree, here) : prevPos(tree, here);
    } else {
      // The file changed: find the entry again; if it is gone its successor stands in.
      Pos here = lowerBound(tree, s_.key, s_.recno);
      bool exact = here.valid() && entryAt(tree, here).key == s_.key && entryAt(tree, here).recno == s_.recno;
      p = forward ? (exact ? nextPos(tree, here) : here) : prevPos(tree, here);
    }
    State s;
    if (p.valid()) {
      const Entry& e = entryAt(tree, p);
      s = {true, e.key, e.recno, p.leaf, p.index, f.version()};
    }
    s_ = std::move(s);
    ok = s_.valid;
  });
  return ok;
}

bool CompoundIndex::Cursor::first() { return go(Move::First); }
bool CompoundIndex::Cursor::last() { return go(Move::Last); }
bool CompoundIndex::Cursor::next() { return go(Move::Next); }
bool CompoundIndex::Cursor::prev() { return go(Move::Prev); }

bool CompoundIndex::Cursor::seek(std::string_view key) {
  CdxFile& f = *ix_->file_;
  bool found = false;
  f.read([&] {
    const Tag& t = ix_->tag(tag_);
    const Tree& tree = t.tree;
    std::string_view k = key.substr(0, tree.shape.length);
    Pos p;
    KeyAt e;
    if (t.def.descending) {
      // The last entry whose key, cut to the sought length, is not above it.
      p = prevPos(tree, findFirst(tree, [&](std::string_view ek, uint32_t) {
                    return ek.substr(0, k.size()).compare(k) <= 0;
                  }));
    } else {
      p = lowerBound(tree, k, 0, &e);
    }
    State s;
    if (p.valid()) {
      if (t.def.descending) e = keyAt(tree, p);
      s = {true, std::move(e.key), e.recno, p.leaf, p.index, f.version()};
    }
    s_ = std::move(s);
    found = s_.valid && std::string_view(s_.key).substr(0, k.size()) == k;
  });
  return found;
}

bool CompoundIndex::Cursor::seekEntry(std::string_view key, uint32_t recno) {
  CdxFile& f = *ix_->file_;
  bool found = false;
  f.read([&] {
    const Tag& t = ix_->tag(tag_);
    std::string k = stored(key, t.tree.shape);
    Pos p = lowerBound(t.tree, k, recno);
    State s;
    if (p.valid()) {
      const Entry& e = entryAt(t.tree, p);
      s = {true, e.key, e.recno, p.leaf, p.index, f.version()};
    }
    s_ = std::move(s);
    found = s_.valid && s_.key == k && s_.recno == recno;
  });
  return found;
}

bool CompoundIndex::Cursor::valid() const { return s_.valid; }
std::string_view CompoundIndex::Cursor::key() const { return s_.key; }
uint32_t CompoundIndex::Cursor::recno() const { return s_.recno; }

}  // namespace vy::table
