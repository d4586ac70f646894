/*
 * Decodes and checks the two module formats, and writes the metadata one. ReadModuleDescriptor
 * goes from the ELF header to the section headers, then the section name table, then the single
 * descriptor section; each step proves the range that the next one reads, so the order of checks
 * matters. WriteMetadataImage and ReadMetadataImage mirror each other: a change of field order or
 * size must be made in both. Bad input makes the readers return nullopt with a reason, while the
 * writer throws.
 */
#include "platform/ModuleImage.h"

#include <elf.h>

#include <array>
#include <cstring>


#include "platform/Error.h"
#include "platform/ModuleExport.h"
#include "platform/Sha256.h"

namespace keel {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kHostMachine = EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint16_t kHostMachine = EM_RISCV;
#else
#error "hot-update modules: unknown machine"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// ReadAt copies integers without swapping bytes, so header fields have their right values only
// when the image has the host's byte order.
constexpr unsigned char kHostData = ELFDATA2LSB;
#else
constexpr unsigned char kHostData = ELFDATA2MSB;
#endif

// True when [offset, offset + length) lies inside a buffer of `size` bytes, without overflow.
bool Inside(std::uint64_t offset, std::uint64_t length, std::size_t size) {
    // The subtraction runs only once offset <= size holds, so it cannot wrap. With size 100,
    // offset 90 and length 2^64 - 50, a plain sum would wrap to 40 and pass; here the length is
    // compared with 10 and fails.
    return offset <= size && length <= size - offset;
}

template <class T>
T ReadAt(ByteSpan b, std::uint64_t offset) {
    // Copies instead of casting the pointer because a file offset need not be aligned for T. There
    // is no range check here: the caller must have proved that sizeof(T) bytes lie at the offset.
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// A NUL-terminated string stored in a fixed array; nullopt when no NUL or the padding is dirty.
std::optional<std::string> FixedString(const char* field, std::size_t capacity) {
    const void* nul = std::memchr(field, '\0', capacity);
    if (!nul) return std::nullopt;
    const std::size_t n = static_cast<const char*>(nul) - field;
    // For "GameLogic" in a field of 120 bytes, n is 9 and bytes 9 to 119 must be zero, so a given
    // string has exactly one stored form.
    for (std::size_t i = n; i < capacity; ++i)
        if (field[i] != '\0') return std::nullopt;
    return std::string(field, n);
}

std::optional<ModuleIdentity> Refuse(std::string& why, std::string reason) {
    why = std::move(reason);
    return std::nullopt;
}

// Shifts fix the order to low byte first whatever the host's order is: 0x0102 is stored as 02 01.
void PutU16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint16_t GetU16(ByteSpan b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// Starts at the highest byte, so each shift makes room for the next lower one. Like GetU16 it does
// not check the range; ReadMetadataImage tests the minimum size first.
std::uint32_t GetU32(ByteSpan b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// 8 bytes of magic, four 16-bit fields and one 32-bit length: 8 + 4 * 2 + 4 = 20.
constexpr std::size_t kMetadataHeaderSize = 20;
constexpr std::size_t kMetadataDigestSize = 32;

}  // namespace

bool IsValidModuleName(std::string_view name) {
    // The size limit leaves room for the NUL in the descriptor's field, so a name has at most 119
    // bytes. The two dot names and the separators are refused because the name also serves as a
    // file name.
    if (name.empty() || name.size() >= kModuleNameCapacity || name == "." || name == "..") return false;
    // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, are not taken
    // for negative values below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

std::optional<ModuleIdentity> ReadModuleDescriptor(ByteSpan image, std::string& why) {
    if (image.size() < sizeof(Elf64_Ehdr)) return Refuse(why, "too short for an ELF64 header");
    const auto eh = ReadAt<Elf64_Ehdr>(image, 0);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return Refuse(why, "not an ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64) return Refuse(why, "not an ELF64 file");
    if (eh.e_ident[EI_DATA] != kHostData) return Refuse(why, "ELF byte order of another machine");
    if (eh.e_ident[EI_VERSION] != EV_CURRENT || eh.e_version != EV_CURRENT)
        return Refuse(why, "unknown ELF version");
    if (eh.e_type != ET_DYN) return Refuse(why, "not a shared library");
    if (eh.e_machine != kHostMachine) return Refuse(why, "built for another machine");
    if (eh.e_shoff == 0) return Refuse(why, "no section headers");
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return Refuse(why, "unexpected section header size");

    // Section 0 carries the real count and string-table index when they do not fit the header.
    if (!Inside(eh.e_shoff, sizeof(Elf64_Shdr), image.size())) return Refuse(why, "section headers out of bounds");
    // Section 0 is read before the section count is known, which is why it has a range check of
    // its own above.
    const auto sh0 = ReadAt<Elf64_Shdr>(image, eh.e_shoff);
    const std::uint64_t count = eh.e_shnum != 0 ? eh.e_shnum : sh0.sh_size;
    const std::uint64_t strIndex = eh.e_shstrndx != SHN_XINDEX ? eh.e_shstrndx : sh0.sh_link;
    // Dividing the remaining room avoids a product of count and header size that could overflow.
    // Once this passes, section(i) stays inside the image for any i below count.
    if (count == 0 || count > (image.size() - eh.e_shoff) / sizeof(Elf64_Shdr))
        return Refuse(why, "section headers out of bounds");
    if (strIndex == SHN_UNDEF || strIndex >= count) return Refuse(why, "no section name table");

    auto section = [&](std::uint64_t i) { return ReadAt<Elf64_Shdr>(image, eh.e_shoff + i * sizeof(Elf64_Shdr)); };
    const auto names = section(strIndex);
    if (names.sh_type != SHT_STRTAB || !Inside(names.sh_offset, names.sh_size, image.size()))
        return Refuse(why, "section name table out of bounds");
    const std::string_view nameTable(reinterpret_cast<const char*>(image.data() + names.sh_offset), names.sh_size);

    std::optional<Elf64_Shdr> found;
    // Starts at 1 because ELF reserves section 0 as a null entry.
    for (std::uint64_t i = 1; i < count; ++i) {
        const auto sh = section(i);
        if (sh.sh_name >= nameTable.size()) return Refuse(why, "section name out of bounds");
        const std::size_t end = nameTable.find('\0', sh.sh_name);
        if (end == std::string_view::npos) return Refuse(why, "unterminated section name");
        if (nameTable.substr(sh.sh_name, end - sh.sh_name) != KEEL_MODULE_SECTION) continue;
        // The loop goes on after a match so that a second descriptor is noticed; otherwise the
        // order of the sections would decide which one counts.
        if (found) return Refuse(why, "more than one module descriptor");
        found = sh;
    }
    if (!found) return Refuse(why, "no module descriptor (not a Keel code module)");
    // The exact size, together with the range check, is what allows the ReadAt of a whole
    // ModuleDescriptor below.
    if (found->sh_type != SHT_PROGBITS || found->sh_size != sizeof(ModuleDescriptor) ||
        !Inside(found->sh_offset, found->sh_size, image.size()))
        return Refuse(why, "malformed module descriptor section");

    const auto d = ReadAt<ModuleDescriptor>(image, found->sh_offset);
    if (std::memcmp(d.magic, kModuleDescriptorMagic, sizeof d.magic) != 0) return Refuse(why, "bad descriptor magic");
    if (d.version != kModuleDescriptorVersion || d.size != sizeof(ModuleDescriptor))
        return Refuse(why, "unknown descriptor version " + std::to_string(d.version));
    auto name = FixedString(d.name, sizeof d.name);
    auto fingerprint = FixedString(d.fingerprint, sizeof d.fingerprint);
    if (!name || !IsValidModuleName(*name)) return Refuse(why, "bad module name in descriptor");
    // The fingerprint only has to be present and well formed here; comparing it with the
    // framework's own is left to the caller.
    if (!fingerprint || fingerprint->empty()) return Refuse(why, "bad fingerprint in descriptor");
    return ModuleIdentity{std::move(*name), std::move(*fingerprint)};
}

Bytes WriteMetadataImage(const MetadataImage& image) {
    if (!IsValidModuleName(image.module)) throw ArgumentError("invalid module name \"" + image.module + "\"");
    // These limits match the checks in ReadMetadataImage, so an image written here is not refused
    // there for its fingerprint.
    if (image.fingerprint.empty() || image.fingerprint.size() > kMetadataMaxString ||
        image.fingerprint.find('\0') != std::string::npos)
        throw ArgumentError("invalid fingerprint for module \"" + image.module + "\"");
    // Reserves 20 + 2 * 255 + 32 = 562 bytes, so the length of the whole image, and not just of
    // the extension, fits in 32 bits.
    if (image.extension.size() > UINT32_MAX - kMetadataHeaderSize - 2 * kMetadataMaxString - kMetadataDigestSize)
        throw OverflowError("metadata extension too large");
    Bytes out(kMetadataMagic, kMetadataMagic + sizeof kMetadataMagic);
    PutU16(out, kMetadataVersion);
    // The casts lose nothing: the checks above hold the name to 119 bytes and the fingerprint to
    // 255.
    PutU16(out, static_cast<std::uint16_t>(image.module.size()));
    PutU16(out, static_cast<std::uint16_t>(image.fingerprint.size()));
    PutU16(out, 0);
    PutU32(out, static_cast<std::uint32_t>(image.extension.size()));
    out.insert(out.end(), image.module.begin(), image.module.end());
    out.insert(out.end(), image.fingerprint.begin(), image.fingerprint.end());
    out.insert(out.end(), image.extension.begin(), image.extension.end());
    // Taken before the digest is appended, so it covers the header, both strings and the
    // extension.
    const auto digest = Sha256::Of(out);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

std::optional<MetadataImage> ReadMetadataImage(ByteSpan b, std::string& why) {
    auto refuse = [&](std::string reason) -> std::optional<MetadataImage> {
        why = std::move(reason);
        return std::nullopt;
    };
    if (b.size() < kMetadataHeaderSize + kMetadataDigestSize) return refuse("too short for a metadata image");
    if (std::memcmp(b.data(), kMetadataMagic, sizeof kMetadataMagic) != 0) return refuse("not a metadata image");
    const std::uint16_t version = GetU16(b, 8);
    if (version != kMetadataVersion) return refuse("unknown metadata format version " + std::to_string(version));
    const std::size_t nameLength = GetU16(b, 10);
    const std::size_t fingerprintLength = GetU16(b, 12);
    if (GetU16(b, 14) != 0) return refuse("reserved field is not zero");
    const std::uint64_t extensionLength = GetU32(b, 16);
    if (nameLength == 0 || nameLength > kMetadataMaxString || fingerprintLength == 0 ||
        fingerprintLength > kMetadataMaxString)
        return refuse("bad string length");
    // The sum is 64 bits wide, so a 32-bit extension length cannot overflow it. A name of 8 bytes,
    // a fingerprint of 64 and no extension need 20 + 8 + 64 + 0 + 32 = 124 bytes exactly. Equality
    // also proves the offsets used for the copies below.
    const std::uint64_t total = kMetadataHeaderSize + nameLength + fingerprintLength + extensionLength + kMetadataDigestSize;
    if (total != b.size()) return refuse("length does not match its header");
    const std::size_t body = b.size() - kMetadataDigestSize;
    const auto digest = Sha256::Of(b.first(body));
    if (std::memcmp(digest.data(), b.data() + body, digest.size()) != 0) return refuse("checksum mismatch");

    MetadataImage image;
    std::size_t at = kMetadataHeaderSize;
    image.module.assign(reinterpret_cast<const char*>(b.data() + at), nameLength);
    at += nameLength;
    image.fingerprint.assign(reinterpret_cast<const char*>(b.data() + at), fingerprintLength);
    at += fingerprintLength;
    image.extension.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(body));
    // The length test above admits up to 255 bytes; this narrows the name to what the writer
    // accepts.
    if (!IsValidModuleName(image.module)) return refuse("bad module name");
    if (image.fingerprint.find('\0') != std::string::npos) return refuse("bad fingerprint");
    return image;
}

}  // namespace keel
