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
/// `tuneAllocator` ran, after `tuneAllocatorForServer`, and for a heap it
/// cannot identify for certain.
void adviseThreadHeap();

/// Gives the memory freed so far back to the system (the allocator keeps
/// freed memory for later use by default): for a command about to build
/// something large on other threads, whose heaps cannot reuse it.
void releaseFreedMemory();

/// Sets the allocator up for a long-running process that answers request
/// after request (after `tuneAllocator`, before the first worker thread
/// starts): at most one heap per core, no huge pages for thread heaps, and
/// blocks of 256 KiB and more mapped on their own, so that what a request
/// frees at its end goes back to the system rather than raising the heaps.
/// Requests reuse what earlier ones kept (snapshots, search caches), so each
/// allocates little; one heap for every thread kept memory as flat but made
/// the threads of a request that reads every file at once queue for its lock.
void tuneAllocatorForServer();

/// Whether the mappings listed in `maps` (the text of /proc/self/maps)
/// cover [`begin`, `end`) with anonymous memory, without a gap: the shape of
/// a per-thread heap reservation (its used part read-write, the rest
/// inaccessible), listed as one mapping or several, alone or joined with a
/// neighbouring heap. False for a file-backed or named mapping in the range,
/// a gap, or text that does not parse.
bool coversWithAnonymousMemory(std::string_view maps, uintptr_t begin, uintptr_t end);

}  // namespace nimbrook::platform
