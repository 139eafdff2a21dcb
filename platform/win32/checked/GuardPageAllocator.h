#pragma once

// The checked Windows build's allocator: every block ends at a page boundary followed by an
// inaccessible page, and a freed block's pages become inaccessible at once, their addresses
// not handed out again until a long stretch of later allocations has passed. So an overflow
// or a use after free faults at the instruction that does it, as AddressSanitizer would
// report it natively. Only the checked build links it (cmake/SorvaneChecked.cmake), where it
// replaces operator new and delete, malloc and free in every program and library.
//
// It takes no lock of anyone else's and allocates nothing through the heap, so that it can
// serve the C runtime's first allocations before any constructor has run.

#include <cstddef>

namespace Sorvane::Checked {

// A block of `size` bytes aligned to `alignment` (a power of two; 0 for the alignment that
// any object of that size needs). Null when address space or memory ran out, or when this
// module already holds its budget of live guarded blocks: the caller then takes the block
// from the C runtime's heap.
void* Allocate(std::size_t size, std::size_t alignment) noexcept;

// Frees a block of this allocator. A pointer that is not the start of a live block ends the
// process: a double free faults on the freed header, a corrupted header traps. `expectedSize`
// (sized delete), when not 0, must be the size the block was allocated with.
void Free(void* block, std::size_t expectedSize = 0) noexcept;

// The size `block` was allocated with.
std::size_t SizeOf(const void* block) noexcept;

// Whether `pointer` lies in address space this allocator hands out. Blocks that the C
// runtime's own DLL allocated (strdup and the like) are not, and go back to it.
bool Owns(const void* pointer) noexcept;

}  // namespace Sorvane::Checked
