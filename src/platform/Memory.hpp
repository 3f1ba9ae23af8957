// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

namespace nimbrook::platform {

/// Sets the C library's allocator up for a process that builds large
/// in-memory indexes on every core and then ends: the heap grows in large
/// steps, and the heaps of worker threads are offered transparent huge pages
/// (where the kernel leaves that choice to the program). On machines where
/// page faults are costly, faulting fresh memory in is otherwise a large part
/// of a command's time. Call once, early in `main`; it only changes how
/// memory is obtained, never what a program computes.
void tuneAllocator();

/// Offers the calling thread's own heap (the allocator's per-thread arena)
/// transparent huge pages, once per heap; a thread's arena adds heaps as it
/// grows. The worker pool calls it whenever a thread takes up a share of a
/// loop. Cheap when there is nothing new. Does nothing unless
/// `tuneAllocator` ran, and for a heap it cannot identify for certain.
void adviseThreadHeap();

/// Sets the allocator up for a long-running process that builds and drops
/// a large index request after request (after `tuneAllocator`, before the
/// first worker thread starts): every thread allocates from the one main
/// heap. With a heap per worker thread, as commands have, blocks freed by
/// one request are not where the next request's threads look, the heaps
/// fragment, and the process grows from one request to the next.
void tuneAllocatorForServer();

/// Whether the mappings listed in `maps` (the text of /proc/self/maps)
/// cover [`begin`, `end`) with anonymous memory, without a gap: the shape of
/// a per-thread heap reservation (its used part read-write, the rest
/// inaccessible), listed as one mapping or several, alone or joined with a
/// neighbouring heap. False for a file-backed or named mapping in the range,
/// a gap, or text that does not parse.
bool coversWithAnonymousMemory(std::string_view maps, uintptr_t begin, uintptr_t end);

}  // namespace nimbrook::platform
