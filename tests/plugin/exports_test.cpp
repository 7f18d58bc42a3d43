// The plug-in file must export exactly one symbol.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads the plug-in file as raw ELF bytes and lists the symbols it offers to the dynamic linker,
// which the test compares with the one entry point. It walks the section headers to a dynamic
// symbol table and follows sh_link to the strings that hold the names. Undefined symbols are
// imports and local ones are not offered to others, so both are left out. A missing, short or
// non-32-bit file gives an empty list, which then fails the comparison.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (bytes.size() < sizeof(Elf32_Ehdr)) return names;
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32) return names;
    auto section = [&](size_t index) {
        Elf32_Shdr result{};
        const size_t offset = header.e_shoff + index * sizeof(Elf32_Shdr);
        // A header past the end of the file stays all zero, and type 0 is not SHT_DYNSYM, so the
        // loop below passes over it.
        if (offset + sizeof result <= bytes.size()) std::memcpy(&result, bytes.data() + offset, sizeof result);
        return result;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf32_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        const Elf32_Shdr strings = section(symbols.sh_link);
        for (size_t offset = symbols.sh_offset; offset + sizeof(Elf32_Sym) <= symbols.sh_offset + symbols.sh_size;
             offset += sizeof(Elf32_Sym)) {
            Elf32_Sym symbol;
            std::memcpy(&symbol, bytes.data() + offset, sizeof symbol);
            if (symbol.st_shndx == SHN_UNDEF || ELF32_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
            if (strings.sh_offset + symbol.st_name >= bytes.size()) continue;
            names.emplace_back(bytes.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

TEST(PluginFile, ExportsOnlyTheEntryPoint) {
    const std::vector<std::string> exported = DefinedDynamicSymbols(WQZ_PLUGIN_FILE);
    EXPECT_EQ(exported, std::vector<std::string>{"REALPluginMain"});
}

}  // namespace
