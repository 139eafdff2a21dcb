#pragma once

// What a 64-bit Windows image says about its own mitigations, read from its bytes: the
// headers, the section table, the import table and the COFF symbol table. Written against the
// file format rather than the loader, so that it reads an image exactly as it ships.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Hardening {

struct PeSection {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t characteristics = 0;
};

struct PeImage {
  std::uint16_t machine = 0;
  std::uint16_t fileCharacteristics = 0;
  std::uint16_t optionalMagic = 0;
  std::uint64_t imageBase = 0;
  std::uint16_t dllCharacteristics = 0;
  std::uint32_t baseRelocationSize = 0;  // size of the base relocation directory
  std::vector<PeSection> sections;
  std::vector<std::string> importedLibraries;
  bool hasSymbolTable = false;
  std::vector<std::string> symbols;  // COFF symbol names, when the file still has them
  std::vector<std::uint8_t> bytes;
};

// Reads and parses the image; `error` says why not when it returns false.
bool ReadPeImage(const std::filesystem::path& path, PeImage& image, std::string& error);

// Every mitigation that a shipped file must carry and `image` lacks, one short name each
// ("high-entropy ASLR", "DEP", ...). Empty when nothing is missing. Stack protection is
// asked for separately, since only files that hold instrumented code can show it.
std::vector<std::string> MissingMitigations(const PeImage& image);

// Whether the image holds the stack-protector's failure routine: by its symbol while the file
// has a symbol table, else by the message only that routine prints.
bool HasStackProtection(const PeImage& image);

}  // namespace Hardening
