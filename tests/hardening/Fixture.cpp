// A small program that the mitigation check must see through: built once with every flag the
// shipped files carry and once without each of them in turn (tests/hardening/CMakeLists.txt).

#include <cstdio>
#include <cstring>

#ifdef FIXTURE_WRITABLE_CODE
// A section that is both writable and executable, as hand-written assembly or a careless
// linker script can leave one.
__asm__(".section .wxcode,\"wx\"\n\t.byte 0xc3\n\t.text\n");
#endif

namespace {

// A local array whose address escapes: the stack protector guards this frame.
int Echo(const char* text) {
  char buffer[64];
  std::strncpy(buffer, text, sizeof(buffer) - 1);
  buffer[sizeof(buffer) - 1] = '\0';
  return std::puts(buffer);
}

}  // namespace

int main(int argc, char** argv) { return Echo(argc > 1 ? argv[1] : "fixture") < 0 ? 1 : 0; }
