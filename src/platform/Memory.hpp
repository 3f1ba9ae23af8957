// SPDX-License-Identifier: MIT
#pragma once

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

/// Gives the memory freed so far back to the system (the allocator keeps
/// freed memory for later use by default): for a command about to build
/// something large on other threads, whose heaps cannot reuse it.
void releaseFreedMemory();

/// Sets the allocator up for a long-running process that builds and drops
/// a large index request after request (after `tuneAllocator`, before the
/// first worker thread starts): every thread allocates from the one main
/// heap. With a heap per worker thread, as commands have, blocks freed by
/// one request are not where the next request's threads look, the heaps
/// fragment, and the process grows from one request to the next.
void tuneAllocatorForServer();

}  // namespace nimbrook::platform
