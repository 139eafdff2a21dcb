#include "GuardPageAllocator.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace Sorvane::Checked {
namespace {

constexpr std::size_t kPage = 4096;  // every 64-bit Windows page, and Wine's
// Address space is reserved in large regions and handed out from each one monotonically, so a
// freed block's addresses are not reused while its region lasts. A region whose blocks are all
// freed is kept reserved (inaccessible) while the next kQuarantinedRegions regions fill, and
// only then given back to the system, which may hand its addresses out again: a dangling
// pointer faults for at least that many gibibytes of later allocations.
constexpr std::size_t kRegionSize = std::size_t{1} << 30;
constexpr std::size_t kQuarantinedRegions = 32;
constexpr std::size_t kMaxRegions = 8192;
// Under Wine every live block is two mappings of the Linux process (its pages and its guard),
// and Linux caps a process's mappings at 65,530 (vm.max_map_count). Past this many live blocks
// in one module the allocator declines, and the caller takes the block from the C runtime's
// heap, unguarded, so that a program holding many small blocks still runs. The executable and
// its libraries at the budget stay well under the cap, which Wine's own mappings share.
constexpr std::size_t kGuardedBlockBudget = 5000;

constexpr std::uint64_t kLiveMagic = 0x4b43484547524150ull;

// Sits right before every block, so that an underflow that reaches it is found when the block
// is freed. Read and written with memcpy: a block of odd size has no alignment to offer it.
struct Header {
  std::uint64_t magic;
  std::uint64_t size;
  std::uint64_t pagesStart;  // the committed pages, decommitted when the block is freed
  std::uint64_t pageBytes;
  std::uint64_t check;       // the other three mixed, against a header overwritten in place
};

std::uint64_t CheckOf(const Header& header) {
  return header.magic ^ (header.size * 0x9e3779b97f4a7c15ull) ^ (header.pagesStart << 7) ^ (header.pageBytes << 29);
}

struct Region {
  char* base = nullptr;
  std::size_t size = 0;
  std::size_t cursor = 0;  // next free offset; only grows
  std::size_t live = 0;    // blocks not yet freed
  bool retired = false;    // takes no more blocks
};

// Static storage only: this runs before the C runtime has initialised, and must not allocate.
SRWLOCK lock = SRWLOCK_INIT;
Region regions[kMaxRegions];
std::size_t regionCount = 0;  // regions[0, regionCount) are in use or quarantined
Region* current = nullptr;    // the region new blocks come from
Region* quarantine[kQuarantinedRegions + 1];
std::size_t quarantined = 0;
std::size_t liveBlocks = 0;

class Exclusive {
 public:
  Exclusive() { AcquireSRWLockExclusive(&lock); }
  ~Exclusive() { ReleaseSRWLockExclusive(&lock); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;
};

// A fault of the allocator's own bookkeeping, or of its caller's that it found: a line on
// standard error, then the trap, so that the test run names it and the process cannot go on.
[[noreturn]] void Fail(const char* what) {
  DWORD written = 0;
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const char prefix[] = "guard-page allocator: ";
  WriteFile(error, prefix, sizeof prefix - 1, &written, nullptr);
  WriteFile(error, what, static_cast<DWORD>(std::strlen(what)), &written, nullptr);
  WriteFile(error, "\n", 1, &written, nullptr);
  __builtin_trap();
}

std::size_t RoundUp(std::size_t value, std::size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

Region* RegionOf(const void* pointer) {
  const char* address = static_cast<const char*>(pointer);
  if (current && address >= current->base && address < current->base + current->size) return current;
  for (std::size_t i = 0; i < regionCount; ++i) {
    Region& region = regions[i];
    if (region.base && address >= region.base && address < region.base + region.size) return &region;
  }
  return nullptr;
}

void Release(Region& region) {
  VirtualFree(region.base, 0, MEM_RELEASE);
  region = Region{};
  while (regionCount > 0 && !regions[regionCount - 1].base) --regionCount;
}

// An emptied, retired region waits in the quarantine; the oldest one leaves it for good.
void Quarantine(Region& region) {
  quarantine[quarantined++] = &region;
  if (quarantined > kQuarantinedRegions) {
    Release(*quarantine[0]);
    std::memmove(quarantine, quarantine + 1, (quarantined - 1) * sizeof quarantine[0]);
    --quarantined;
  }
}

void Retire(Region& region) {
  region.retired = true;
  if (&region == current) current = nullptr;
  if (region.live == 0) Quarantine(region);
}

Region* NewRegion(std::size_t atLeast) {
  Region* slot = nullptr;
  for (std::size_t i = 0; i < kMaxRegions && !slot; ++i) {
    if (!regions[i].base) slot = &regions[i];
  }
  if (!slot) Fail("out of region slots: raise kMaxRegions");
  const std::size_t size = atLeast > kRegionSize ? RoundUp(atLeast, 65536) : kRegionSize;
  void* base = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  if (!base) return nullptr;
  *slot = Region{static_cast<char*>(base), size, 0, 0, false};
  const std::size_t index = static_cast<std::size_t>(slot - regions);
  if (index >= regionCount) regionCount = index + 1;
  return slot;
}

// The alignment any object of `size` bytes needs: objects are a multiple of their alignment
// in size, so the lowest set bit bounds it. Keeping it no larger lets every block end at the
// page boundary itself, and a write one byte past its end fault.
std::size_t NaturalAlignment(std::size_t size) {
  const std::size_t lowest = size & (~size + 1);
  return lowest < 16 ? lowest : 16;
}

}  // namespace

void* Allocate(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;  // every allocation is a distinct address
  if (alignment == 0) alignment = NaturalAlignment(size);
  if (size > (std::size_t{1} << 46)) return nullptr;
  const std::size_t rounded = RoundUp(size, alignment);
  // The block with its header, in whole pages, and the guard page after it.
  const std::size_t lead = alignment > kPage ? alignment : 0;
  const std::size_t pages = RoundUp(rounded + sizeof(Header) + lead, kPage);
  const std::size_t span = pages + kPage;

  Exclusive exclusive;
  if (liveBlocks >= kGuardedBlockBudget && alignment <= 16) return nullptr;
  if (current && current->cursor + span > current->size) Retire(*current);
  Region* region = current;
  if (!region) {
    region = NewRegion(span);
    if (!region) return nullptr;
    if (region->size == kRegionSize) current = region;
  }
  char* start = region->base + region->cursor;
  char* end = start + pages;
  char* block = end - rounded;
  if (alignment > kPage) {
    // Only over-aligned blocks give up the exact end: the start is what they need.
    block = reinterpret_cast<char*>(RoundUp(reinterpret_cast<std::uintptr_t>(start + sizeof(Header)), alignment));
  }
  if (!VirtualAlloc(start, pages, MEM_COMMIT, PAGE_READWRITE)) {
    // The mappings of the whole process, not memory, are what usually runs out here.
    if (region->live == 0 && region != current) Quarantine(*region);
    return nullptr;
  }
  region->cursor += span;
  ++region->live;
  ++liveBlocks;
  if (region != current) region->retired = true;  // a region of one large block
  Header header{kLiveMagic, size, reinterpret_cast<std::uint64_t>(start), pages, 0};
  header.check = CheckOf(header);
  std::memcpy(block - sizeof(Header), &header, sizeof header);
  return block;
}

namespace {

Header ReadHeader(const void* block) {
  Header header;
  // A freed block's header is decommitted: a second free faults right here.
  std::memcpy(&header, static_cast<const char*>(block) - sizeof(Header), sizeof header);
  if (header.magic != kLiveMagic || header.check != CheckOf(header)) {
    Fail("freed a pointer that is not a live block, or the header before a block was overwritten");
  }
  return header;
}

}  // namespace

void Free(void* block, std::size_t expectedSize) noexcept {
  if (!block) return;
  Exclusive exclusive;
  const Header header = ReadHeader(block);
  if (expectedSize != 0 && expectedSize != header.size) Fail("sized delete with a size other than the block's");
  Region* region = RegionOf(block);
  if (!region) Fail("freed a pointer outside every region");
  if (!VirtualFree(reinterpret_cast<void*>(header.pagesStart), header.pageBytes, MEM_DECOMMIT)) Fail("could not decommit a freed block");
  --liveBlocks;
  if (--region->live == 0 && region->retired) Quarantine(*region);
}

std::size_t SizeOf(const void* block) noexcept {
  Exclusive exclusive;
  return static_cast<std::size_t>(ReadHeader(block).size);
}

bool Owns(const void* pointer) noexcept {
  Exclusive exclusive;
  return RegionOf(pointer) != nullptr;
}

}  // namespace Sorvane::Checked
