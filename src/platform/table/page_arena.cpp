#include "platform/table/page_arena.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>

namespace vy::table::page_arena {
namespace {

constexpr std::size_t kLine = 64, kLargest = 4096, kChunk = std::size_t(2) << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFromChunks = false;
#else
constexpr bool kFromChunks = true;
#endif

struct FreeBlock {
  FreeBlock* next;
};

struct Arena {
  std::mutex lock;
  std::array<FreeBlock*, kLargest / kLine + 1> free{};  // by size in lines
  char* at = nullptr;
  char* end = nullptr;
};

// Never destroyed: copies may be released while other statics are torn down.
Arena& arena() {
  static Arena* a = new Arena;
  return *a;
}

// A chunk on a huge-page boundary, so that the whole of it can be one huge page.
char* newChunk() {
  void* raw = mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + kChunk - 1) & ~(kChunk - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  munmap(reinterpret_cast<void*>(aligned + kChunk), begin + kChunk - aligned);
  madvise(reinterpret_cast<void*>(aligned), kChunk, MADV_HUGEPAGE);  // a hint; small pages otherwise
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

void* allocate(std::size_t bytes) {
  if (!kFromChunks || bytes > kLargest) return ::operator new(bytes, std::align_val_t{kLine});
  const std::size_t lines = (bytes + kLine - 1) / kLine;
  Arena& a = arena();
  std::lock_guard hold(a.lock);
  if (FreeBlock* b = a.free[lines]) {
    a.free[lines] = b->next;
    return b;
  }
  if (std::size_t(a.end - a.at) < lines * kLine) {
    a.at = newChunk();  // what the old chunk had left is less than a block
    a.end = a.at + kChunk;
  }
  void* block = a.at;
  a.at += lines * kLine;
  return block;
}

void release(void* block, std::size_t bytes) {
  if (!kFromChunks || bytes > kLargest) return ::operator delete(block, std::align_val_t{kLine});
  Arena& a = arena();
  std::lock_guard hold(a.lock);
  FreeBlock*& head = a.free[(bytes + kLine - 1) / kLine];
  head = new (block) FreeBlock{head};
}

}  // namespace vy::table::page_arena
