// Memory for the packed search copies of index pages. Blocks of up to four kilobytes come
// from 2 MiB chunks the kernel is asked to back with huge pages, so that a seek through a
// tag larger than the caches misses the address-translation cache less; freed blocks are
// kept by size for the next copies. Larger blocks come from the heap, as do all of them in
// a build with the address sanitizer (which then sees every use of a freed copy).
// Blocks are 64-byte aligned; any thread may call.
#pragma once

#include <cstddef>

namespace vy::table::page_arena {

void* allocate(std::size_t bytes);
// `bytes` as given to allocate().
void release(void* block, std::size_t bytes);

}  // namespace vy::table::page_arena
