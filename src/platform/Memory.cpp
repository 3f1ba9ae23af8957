// SPDX-License-Identifier: MIT
#include "platform/Memory.hpp"

#include "platform/FileReads.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <string_view>
#include <thread>

namespace nimbrook::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = false;  // the sanitizers bring their own allocator
#else
constexpr bool kOwnAllocator = true;
#endif

// The C library reserves each per-thread heap as one mapping of this size,
// aligned to it (twice the largest mmap threshold on 64-bit systems).
constexpr uintptr_t kThreadHeapReservation = uintptr_t{64} << 20;
// Growing the heap by this much at a time keeps system calls and page-table
// updates rare while an index is built. It also makes each new per-thread
// heap usable in full at once: a heap grown in small steps ends inside a
// huge page, and the memory there is faulted in page by page.
constexpr int kTopPad = 64 << 20;

constexpr int kMmapThreshold = 32 << 20;
constexpr int kServerMmapThreshold = 256 << 10;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Below the size whose release makes the allocator sort its caches.
constexpr std::size_t kProbeBytes = std::size_t{48} << 10;

std::atomic<bool> g_tuned = false;
// Set by `tuneAllocatorForServer`: thread heaps are not offered huge pages.
std::atomic<bool> g_server = false;
// The main heap (the program break) from where this process began to manage
// it, and how far it has been offered huge pages.
std::atomic<uintptr_t> g_mainHeapStart = 0;
std::atomic<uintptr_t> g_mainHeapAdvised = 0;

// Offers huge pages to the main heap's part between what was offered before
// and the current program break, which grows by the pad at a time.
void adviseMainHeapGrowth() {
  const auto end = reinterpret_cast<uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
  uintptr_t advised = g_mainHeapAdvised.load(std::memory_order_relaxed);
  while (end > advised) {
    if (g_mainHeapAdvised.compare_exchange_weak(advised, end, std::memory_order_relaxed)) {
      const uintptr_t begin = (advised + kHugePage - 1) & ~(kHugePage - 1);
      if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
      }
      return;
    }
  }
}
thread_local uintptr_t t_advisedHeap = 0;

// Whether the mappings of this process cover [begin, end) as a per-thread
// heap reservation (see `coversWithAnonymousMemory`). Read from
// /proc/self/maps, so a heap laid out any other way is left alone.
bool isAnonymousReservation(uintptr_t begin, uintptr_t end) {
  // Far more than the mappings of any process of ours take to list.
  constexpr std::size_t kMaxMapsBytes = std::size_t{64} << 20;
  const auto maps = readRegularFile("/proc/self/maps", kMaxMapsBytes);
  return maps && coversWithAnonymousMemory(*maps, begin, end);
}

// Takes the memory from `top` (where the calling thread's heap has its
// unused end) up to `boundary` as one block that is never used nor freed:
// blocks allocated afterwards lie above `boundary`. Nothing when the heap's
// end is already there or beyond.
void setAsideBelow(uintptr_t top, uintptr_t boundary) {
  // The block's header precedes it: a block of this size ends at the boundary.
  constexpr uintptr_t kHeader = sizeof(std::size_t);
  if (boundary > top && boundary - top > 4 * kHeader) {
    void* setAside = std::malloc(boundary - top - kHeader);
    asm volatile("" : : "r"(setAside) : "memory");
  }
}

}  // namespace

bool coversWithAnonymousMemory(std::string_view maps, uintptr_t begin, uintptr_t end) {
  uintptr_t covered = begin;
  std::size_t position = 0;
  while (position < maps.size() && covered < end) {
    std::size_t lineEnd = maps.find('\n', position);
    if (lineEnd == std::string_view::npos) {
      lineEnd = maps.size();
    }
    const std::string line(maps.substr(position, lineEnd - position));
    position = lineEnd + 1;
    uintmax_t low = 0;
    uintmax_t high = 0;
    char permissions[5] = {};
    uintmax_t offset = 0;
    char device[16] = {};
    uintmax_t inode = 0;
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%" SCNxMAX "-%" SCNxMAX " %4s %" SCNxMAX " %15s %" SCNuMAX "%n", &low, &high,
                    permissions, &offset, device, &inode, &consumed) < 6) {
      return false;
    }
    if (high <= covered) {
      continue;
    }
    // The next mapping must continue the range without a gap, backed by no
    // file. The first may begin before it: the system joins a heap to the
    // one below it once both have the same advice.
    const std::string_view rest = std::string_view(line).substr(static_cast<std::size_t>(consumed));
    if (low > covered || inode != 0 || rest.find_first_not_of(' ') != std::string_view::npos) {
      return false;
    }
    covered = high;
  }
  return covered >= end;
}

void tuneAllocator() {
  if (!kOwnAllocator) {
    return;
  }
  // Large blocks from the heaps too (not one mapping each), so that they
  // share the heaps' huge pages and are reused once freed.
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TOP_PAD, kTopPad);
  // Grow the main heap now, by the pad, and offer the new part huge pages
  // before anything touches it; later growth is offered as it is noticed.
  const struct mallinfo2 info = ::mallinfo2();
  const auto before = reinterpret_cast<uintptr_t>(::sbrk(0));
  g_mainHeapStart.store(before, std::memory_order_relaxed);
  g_mainHeapAdvised.store(before, std::memory_order_relaxed);
  void* probe = std::malloc(info.keepcost + (std::size_t{64} << 10));
  // A block allocated and freed unused may be left out by the compiler; the
  // heap must really grow here.
  asm volatile("" : : "r"(probe) : "memory");
  adviseMainHeapGrowth();
  std::free(probe);
  // Below the heap's first huge-page boundary no page can be a huge one: that
  // part is set aside, never touched, so that every later block lies where
  // huge pages are offered (one fault per 2 MiB instead of one per 4 KiB).
  const uintptr_t top = reinterpret_cast<uintptr_t>(::sbrk(0)) - ::mallinfo2().keepcost;
  setAsideBelow(top, (top + kHugePage - 1) & ~(kHugePage - 1));
  g_tuned.store(true, std::memory_order_relaxed);
}

void tuneAllocatorForServer() {
  if (!kOwnAllocator) {
    return;
  }
  // One heap per core: the threads of a call that reads every file at once
  // allocate side by side, where one heap for all of them had them queue for
  // its lock (a search took half again the processor time of the command).
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(1U, std::thread::hardware_concurrency())));
  // A large block made for one call and freed at its end is mapped on its
  // own and given back, instead of staying at the top of whichever heap the
  // call left it in: with a heap per core, calls spread their large blocks
  // differently, and each heap would keep the most it ever held.
  ::mallopt(M_MMAP_THRESHOLD, kServerMmapThreshold);
  // Huge pages for thread heaps neither: the kernel folds any 2 MiB of an
  // advised heap that holds one page in use into a huge page in the
  // background, so a server's memory would creep up call after call.
  g_server.store(true, std::memory_order_relaxed);
}

void adviseThreadHeap() {
  if (!kOwnAllocator || !g_tuned.load(std::memory_order_relaxed) || g_server.load(std::memory_order_relaxed)) {
    return;
  }
  // A block from the thread's own heap (which attaches one to the thread if
  // it has none yet). Too large for the caches of small freed blocks, it
  // mostly comes from the heap's unused end, so a heap the allocator has
  // just added is found too. The main thread's heap is the program break.
  void* probe = std::malloc(kProbeBytes);
  if (probe == nullptr) {
    return;
  }
  const auto address = reinterpret_cast<uintptr_t>(probe);
  const uintptr_t heap = address & ~(kThreadHeapReservation - 1);
  std::free(probe);
  if (address >= g_mainHeapStart.load(std::memory_order_relaxed) && address < reinterpret_cast<uintptr_t>(::sbrk(0))) {
    adviseMainHeapGrowth();
    return;
  }
  if (heap == t_advisedHeap) {
    return;
  }
  t_advisedHeap = heap;
  if (isAnonymousReservation(heap, heap + kThreadHeapReservation)) {
    ::madvise(reinterpret_cast<void*>(heap), kThreadHeapReservation, MADV_HUGEPAGE);
    // The heap's first huge page is already partly in use, in small pages:
    // the rest of it is set aside, so that the thread's next blocks lie on
    // huge pages. (Gathering it into one huge page instead is a copy made
    // at once, and costs more than all the faults it spares.) The probe
    // came from the heap's unused end, to which it went back.
    setAsideBelow(address - 2 * sizeof(std::size_t), heap + kHugePage);
  }
}

void releaseFreedMemory() {
  ::malloc_trim(0);
}

}  // namespace nimbrook::platform
