// Makes one memory fault, named by its argument, and reports it if it got through. The sizes
// and indices come from the command line, so that the compiler cannot see the fault coming
// and refuse or fold it.
//
// checked_fault_probe <fault> <size>
//   none                   allocates, uses and frees a block of <size> bytes soundly
//   write-past-end         writes the byte right after a block of <size> bytes
//   write-after-free       writes into a block of <size> bytes after freeing it
//   read-after-free        reads from a block of <size> bytes after freeing it
//   vector-out-of-range    operator[] on a vector of <size> ints, at index <size>
//   many-live-blocks       holds <size> small blocks at once, soundly, calloc's blocks reading
//                          as zero meanwhile, then frees them

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Done(const char* fault) {
  std::printf("%s went unnoticed\n", fault);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: checked_fault_probe <fault> <size>\n");
    return 2;
  }
  const std::string fault = argv[1];
  const std::size_t size = std::strtoul(argv[2], nullptr, 10);
  if (size == 0) return 2;
  if (fault == "none") {
    char* block = new char[size];
    std::memset(block, 'x', size);
    const bool sound = block[size - 1] == 'x';
    delete[] block;
    std::vector<int> numbers(size);
    numbers[size - 1] = 1;
    return sound && numbers.back() == 1 ? 0 : 1;
  }
  if (fault == "write-past-end") {
    char* block = new char[size];
    char* volatile end = block + size;
    *end = 'x';
    return Done(argv[1]);
  }
  if (fault == "write-after-free" || fault == "read-after-free") {
    char* block = new char[size];
    std::memset(block, 'x', size);
    char* volatile dangling = block;
    delete[] block;
    if (fault == "write-after-free") {
      dangling[0] = 'y';
    } else {
      std::printf("read %c\n", dangling[0]);
    }
    return Done(argv[1]);
  }
  if (fault == "vector-out-of-range") {
    std::vector<int> numbers(size);
    volatile std::size_t index = size;
    numbers[index] = 1;
    return Done(argv[1]);
  }
  if (fault == "many-live-blocks") {
    // Past the allocator's budget of guarded blocks, the rest come from the C runtime's heap;
    // the first of them is taken before any static of this program has been initialised.
    std::vector<char*> blocks;
    blocks.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      blocks.push_back(new char[24]);
      std::memset(blocks.back(), 'x', 24);
    }
    bool sound = true;
    // calloc's blocks come from the runtime's heap too now, where a block just freed with
    // bytes in it is handed out again: they must still read as zero.
    for (int i = 0; i < 64; ++i) {
      char* used = static_cast<char*>(std::malloc(48));
      std::memset(used, 'x', 48);
      std::free(used);
      char* zeroed = static_cast<char*>(std::calloc(6, 8));
      for (int b = 0; b < 48; ++b) sound = sound && zeroed[b] == 0;
      std::free(zeroed);
    }
    for (char* block : blocks) {
      sound = sound && block[23] == 'x';
      delete[] block;
    }
    return sound ? 0 : 1;
  }
  std::fprintf(stderr, "unknown fault %s\n", argv[1]);
  return 2;
}
