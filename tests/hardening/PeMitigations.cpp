/*
 * Loads a whole image into PeImage::bytes and walks it by file offset: DOS header, PE signature,
 * file header, optional header, data directories and section table, then imports and symbols.
 * ReadPeImage must finish the section table before it reads imports, because FileOffsetOf
 * translates their addresses through image.sections. Numbers go through the bounds-checked Reader,
 * so a truncated header ends in an error text. MissingMitigations and HasStackProtection then
 * judge the filled PeImage alone, without the file.
 */
#include "PeMitigations.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Hardening {
namespace {

// Values of the PE/COFF format. kRelocationsStripped is a bit of the file header's
// characteristics, while the three flags after it belong to the optional header's DLL
// characteristics.
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint16_t kRelocationsStripped = 0x0001;
constexpr std::uint16_t kHighEntropyVa = 0x0020;
constexpr std::uint16_t kDynamicBase = 0x0040;
constexpr std::uint16_t kNxCompat = 0x0100;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::uint32_t kSectionWrite = 0x80000000;
constexpr std::uint32_t kImportDirectory = 1;
constexpr std::uint32_t kBaseRelocationDirectory = 5;
constexpr std::size_t kCoffSymbolSize = 18;

// Little-endian reads that refuse to go past the end of the file.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& data) : bytes(data) {}
  bool Has(std::uint64_t offset, std::uint64_t size) const {
    // The size is compared with what remains after the offset, not added to it, so a huge 64-bit
    // value cannot wrap round and pass.
    return offset <= bytes.size() && size <= bytes.size() - offset;
  }
  template <typename T>
  bool Read(std::uint64_t offset, T& value) const {
    // On failure `value` keeps what it had, so a caller must test the result or have checked the
    // range beforehand.
    if (!Has(offset, sizeof(T))) return false;
    value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      // Builds the number lowest byte first, whatever the host's byte order or the offset's
      // alignment: the bytes 64 86 give 0x8664.
      value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i)));
    }
    return true;
  }
  // A zero-terminated text at `offset`, cut at `limit` characters or the end of the file.
  std::string Text(std::uint64_t offset, std::size_t limit) const {
    std::string text;
    for (std::uint64_t i = offset; i < bytes.size() && text.size() < limit && bytes[i] != 0; ++i) {
      text.push_back(static_cast<char>(bytes[i]));
    }
    return text;
  }

 private:
  // Borrowed, so the vector must outlive the reader.
  const std::vector<std::uint8_t>& bytes;
};

// The file offset of a relative virtual address, through the section that maps it.
bool FileOffsetOf(const PeImage& image, std::uint32_t rva, std::uint64_t& offset) {
  for (const PeSection& section : image.sections) {
    const std::uint32_t extent = std::max(section.virtualSize, section.rawSize);
    // The address must fall within the bytes stored in the file: the zero-filled tail of a section
    // whose virtual size exceeds its raw size has no file offset. With virtualAddress 0x1000 and
    // rawOffset 0x400, rva 0x1010 gives 0x410.
    if (rva >= section.virtualAddress && rva - section.virtualAddress < extent &&
        rva - section.virtualAddress < section.rawSize) {
      offset = std::uint64_t{section.rawOffset} + (rva - section.virtualAddress);
      return true;
    }
  }
  return false;
}

bool ReadImports(const Reader& in, PeImage& image, std::uint32_t importRva, std::string& error) {
  if (importRva == 0) return true;
  std::uint64_t descriptor = 0;
  if (!FileOffsetOf(image, importRva, descriptor)) {
    error = "the import directory lies outside every section";
    return false;
  }
  // Only the start is translated; the 20-byte descriptors after it are read at consecutive file
  // offsets until one has all three fields zero. A list without that terminator ends in one of the
  // errors below.
  for (;; descriptor += 20) {
    std::uint32_t lookup = 0, nameRva = 0, thunks = 0;
    if (!in.Read(descriptor, lookup) || !in.Read(descriptor + 12, nameRva) || !in.Read(descriptor + 16, thunks)) {
      error = "the import directory runs past the end of the file";
      return false;
    }
    if (lookup == 0 && nameRva == 0 && thunks == 0) return true;
    std::uint64_t name = 0;
    if (!FileOffsetOf(image, nameRva, name)) {
      error = "an imported library's name lies outside every section";
      return false;
    }
    image.importedLibraries.push_back(in.Text(name, 260));
  }
}

bool ReadSymbols(const Reader& in, PeImage& image, std::uint32_t table, std::uint32_t count, std::string& error) {
  image.hasSymbolTable = table != 0 && count != 0;
  if (!image.hasSymbolTable) return true;
  // The string table directly follows the last record: a table at 1000 with 3 records puts it at
  // 1054. The 64-bit arithmetic keeps a large count from wrapping.
  const std::uint64_t strings = std::uint64_t{table} + std::uint64_t{count} * kCoffSymbolSize;
  if (!in.Has(table, strings - table)) {
    error = "the symbol table runs past the end of the file";
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t symbol = table + std::uint64_t{i} * kCoffSymbolSize;
    std::uint32_t shortTag = 0, longOffset = 0;
    std::uint8_t auxiliary = 0;
    // These three results can be ignored because the range check above covers each counted record.
    in.Read(symbol, shortTag);
    in.Read(symbol + 4, longOffset);
    in.Read(symbol + 17, auxiliary);
    // Four zero bytes at the start mark a long name, found at longOffset in the string table.
    // Otherwise the name sits in the record's first 8 bytes, with no terminator when it fills
    // them.
    image.symbols.push_back(shortTag == 0 ? in.Text(strings + longOffset, 1024) : in.Text(symbol, 8));
    // `count` includes auxiliary records, which are not symbols of their own: a symbol at index 4
    // with 2 of them makes the next one index 7.
    i += auxiliary;
  }
  return true;
}

bool Contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

}  // namespace

bool ReadPeImage(const std::filesystem::path& path, PeImage& image, std::string& error) {
  // Drops the results of an earlier read, since the lists below are appended to. After a failure
  // the image may be partly filled.
  image = PeImage{};
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path.string();
    return false;
  }
  image.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  const Reader in(image.bytes);

  std::uint16_t dosMagic = 0;
  std::uint32_t peOffset = 0, peSignature = 0;
  if (!in.Read(0, dosMagic) || dosMagic != 0x5a4d || !in.Read(0x3c, peOffset) || !in.Read(peOffset, peSignature) ||
      peSignature != 0x00004550) {
    error = "not a PE image";
    return false;
  }
  const std::uint64_t fileHeader = std::uint64_t{peOffset} + 4;
  std::uint16_t sectionCount = 0, optionalSize = 0;
  std::uint32_t symbolTable = 0, symbolCount = 0;
  if (!in.Read(fileHeader, image.machine) || !in.Read(fileHeader + 2, sectionCount) ||
      !in.Read(fileHeader + 8, symbolTable) || !in.Read(fileHeader + 12, symbolCount) ||
      !in.Read(fileHeader + 16, optionalSize) || !in.Read(fileHeader + 18, image.fileCharacteristics)) {
    error = "the file header is cut short";
    return false;
  }
  const std::uint64_t optional = fileHeader + 20;
  std::uint32_t directoryCount = 0;
  // The 112 bytes are the PE32+ optional header up to its data directories; a shorter header or a
  // 32-bit image is refused here.
  if (!in.Read(optional, image.optionalMagic) || image.optionalMagic != kPe32PlusMagic ||
      image.machine != kMachineAmd64 || optionalSize < 112 || !in.Read(optional + 24, image.imageBase) ||
      !in.Read(optional + 70, image.dllCharacteristics) || !in.Read(optional + 108, directoryCount)) {
    error = "not a 64-bit x64 image";
    return false;
  }
  auto directory = [&](std::uint32_t index, std::uint32_t& rva, std::uint32_t& size) {
    rva = size = 0;
    // A directory the image does not declare counts as empty, not as an error. Index 5 needs an
    // optional header of 112 + 8 * 6 = 160 bytes; without them the relocation size stays 0 and
    // MissingMitigations reports it.
    if (index >= directoryCount || 112 + 8 * (index + 1) > std::uint32_t{optionalSize}) return true;
    return in.Read(optional + 112 + 8 * index, rva) && in.Read(optional + 112 + 8 * index + 4, size);
  };
  std::uint32_t importRva = 0, importSize = 0, relocationRva = 0;
  if (!directory(kImportDirectory, importRva, importSize) ||
      !directory(kBaseRelocationDirectory, relocationRva, image.baseRelocationSize)) {
    error = "the data directories are cut short";
    return false;
  }

  // The declared header size places the section table, as the number of data directories can vary.
  const std::uint64_t sectionTable = optional + optionalSize;
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t header = sectionTable + 40u * i;
    PeSection section;
    if (!in.Has(header, 40) || !in.Read(header + 8, section.virtualSize) ||
        !in.Read(header + 12, section.virtualAddress) || !in.Read(header + 16, section.rawSize) ||
        !in.Read(header + 20, section.rawOffset) || !in.Read(header + 36, section.characteristics)) {
      error = "the section table is cut short";
      return false;
    }
    section.name = in.Text(header, 8);
    image.sections.push_back(section);
  }
  return ReadImports(in, image, importRva, error) && ReadSymbols(in, image, symbolTable, symbolCount, error);
}

std::vector<std::string> MissingMitigations(const PeImage& image) {
  std::vector<std::string> missing;
  if (!(image.dllCharacteristics & kDynamicBase)) missing.push_back("ASLR (dynamic base)");
  if (!(image.dllCharacteristics & kHighEntropyVa)) missing.push_back("high-entropy ASLR");
  if (!(image.dllCharacteristics & kNxCompat)) missing.push_back("DEP (NX compatible)");
  // Without base relocations the loader cannot move the image, whatever the flags say.
  if ((image.fileCharacteristics & kRelocationsStripped) || image.baseRelocationSize == 0) {
    missing.push_back("base relocations");
  }
  for (const PeSection& section : image.sections) {
    if ((section.characteristics & kSectionWrite) && (section.characteristics & kSectionExecute)) {
      missing.push_back("no writable and executable section (" + section.name + ")");
    }
  }
  // The runtime is linked statically: a MinGW DLL imported here would have to ship beside it.
  for (const std::string& library : image.importedLibraries) {
    const std::string name = Lower(library);
    for (const char* runtime : {"libssp", "libgcc", "libstdc++", "libwinpthread"}) {
      // Matches at the start of the name alone, so libgcc_s_seh-1.dll counts as libgcc. The
      // message keeps the spelling found in the file.
      if (name.rfind(runtime, 0) == 0) missing.push_back("static runtime (imports " + library + ")");
    }
  }
  return missing;
}

bool HasStackProtection(const PeImage& image) {
  if (image.hasSymbolTable) {
    return std::find(image.symbols.begin(), image.symbols.end(), "__stack_chk_fail") != image.symbols.end();
  }
  return Contains(image.bytes, "stack smashing detected");
}

}  // namespace Hardening
