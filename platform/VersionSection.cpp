/*
 * Finds a named section in an ELF file and looks up one KEY=VALUE line in it. The reader checks
 * the file identification, takes the section table's place from the 32- or 64-bit header, loads
 * the header of the name table, then walks the sections until a name matches. All file reads go
 * through one bounds-checked helper, so offsets from the file are tested before use. The caller's
 * value is written only when the result is Ok.
 */
#include "platform/VersionSection.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tespview::platform {

namespace {

// Limits the memory a size field in the file can make the reader allocate.
constexpr uint64_t kMaxSection = 64 * 1024;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool readAt(int fd, uint64_t fileSize, uint64_t offset, void* out, uint64_t size) {
    // Written as a subtraction because offset + size could wrap. In a 100-byte file, offset 90
    // allows a size of up to 10.
    if (offset > fileSize || size > fileSize - offset)
        return false;
    uint64_t done = 0;
    while (done < size) {
        // pread may return fewer bytes than asked, so the loop goes on from done. An error, or an
        // end of file met early, fails the whole read.
        ssize_t n = ::pread(fd, static_cast<char*>(out) + done, size - done,
                            static_cast<off_t>(offset + done));
        if (n <= 0)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

struct Section {
    uint32_t name;
    uint64_t offset;
    uint64_t size;
};

// Reads section header i of a 32- or 64-bit little-endian file.
bool readSection(int fd, uint64_t fileSize, bool is64, uint64_t shoff, uint64_t shentsize,
                 uint64_t i, Section& s) {
    if (is64) {
        Elf64_Shdr h;
        // shentsize is the stride between headers. It may be larger than the struct, but a smaller
        // one would make headers overlap.
        if (shentsize < sizeof h || !readAt(fd, fileSize, shoff + i * shentsize, &h, sizeof h))
            return false;
        // A SHT_NOBITS section takes no space in the file, so its size there counts as 0.
        s = {h.sh_name, h.sh_offset, h.sh_type == SHT_NOBITS ? 0 : h.sh_size};
    } else {
        Elf32_Shdr h;
        if (shentsize < sizeof h || !readAt(fd, fileSize, shoff + i * shentsize, &h, sizeof h))
            return false;
        s = {h.sh_name, h.sh_offset, h.sh_type == SHT_NOBITS ? 0 : h.sh_size};
    }
    return true;
}

}  // namespace

VersionReadStatus readModuleVersion(const std::string& path, const std::string& key,
                                    std::string& value) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return VersionReadStatus::NoFile;
    struct stat st {};
    // A directory can be opened for reading as well, so the file type is tested here.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return VersionReadStatus::NoFile;
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);

    unsigned char ident[EI_NIDENT];
    // Only little-endian files pass, since the header fields are used as read, with no byte
    // swapping.
    if (!readAt(fd.get(), fileSize, 0, ident, sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB ||
        (ident[EI_CLASS] != ELFCLASS64 && ident[EI_CLASS] != ELFCLASS32))
        return VersionReadStatus::NotElf;
    bool is64 = ident[EI_CLASS] == ELFCLASS64;
    uint64_t shoff, shentsize, shnum, shstrndx;
    if (is64) {
        Elf64_Ehdr h;
        if (!readAt(fd.get(), fileSize, 0, &h, sizeof h))
            return VersionReadStatus::NotElf;
        shoff = h.e_shoff, shentsize = h.e_shentsize, shnum = h.e_shnum, shstrndx = h.e_shstrndx;
    } else {
        Elf32_Ehdr h;
        if (!readAt(fd.get(), fileSize, 0, &h, sizeof h))
            return VersionReadStatus::NotElf;
        shoff = h.e_shoff, shentsize = h.e_shentsize, shnum = h.e_shnum, shstrndx = h.e_shstrndx;
    }
    // Without a section table, or with a name table index outside it, no section can be found by
    // name.
    if (shoff == 0 || shnum == 0 || shstrndx >= shnum)
        return VersionReadStatus::NoSection;

    Section names;
    if (!readSection(fd.get(), fileSize, is64, shoff, shentsize, shstrndx, names) ||
        names.offset > fileSize || names.size > fileSize - names.offset)
        return VersionReadStatus::NoSection;  // else a name's offset could wrap into the file
    const std::size_t wantLen = sizeof kVersionSectionName;  // with the terminating zero
    for (uint64_t i = 0; i < shnum; i++) {
        Section s;
        if (!readSection(fd.get(), fileSize, is64, shoff, shentsize, i, s))
            break;
        // Comparing the terminating zero too makes the match exact: "tespview_version2" differs in
        // the 17th byte.
        char name[sizeof kVersionSectionName];
        if (s.name >= names.size || names.size - s.name < wantLen ||
            !readAt(fd.get(), fileSize, names.offset + s.name, name, wantLen) ||
            std::memcmp(name, kVersionSectionName, wantLen) != 0)
            continue;
        if (s.size > kMaxSection)
            return VersionReadStatus::NoSection;
        std::string block(s.size, '\0');
        if (!readAt(fd.get(), fileSize, s.offset, block.data(), s.size))
            return VersionReadStatus::NoSection;
        std::string prefix = key + "=";
        std::size_t pos = 0;
        while (pos < block.size()) {
            // A line ends at a newline or a zero byte, so the array's own terminator closes the
            // last line. The explicit length 2 keeps the zero in the search set.
            std::size_t end = block.find_first_of(std::string("\n\0", 2), pos);
            if (end == std::string::npos)
                end = block.size();
            // The prefix includes the equals sign, so key "A" does not match "AB=1". The length
            // test keeps the match inside this line. For "A=1" the prefix is 2 of 3 bytes, which
            // leaves the value "1".
            if (block.compare(pos, prefix.size(), prefix) == 0 && end - pos >= prefix.size()) {
                value = block.substr(pos + prefix.size(), end - pos - prefix.size());
                return VersionReadStatus::Ok;
            }
            pos = end + 1;
        }
        // The first section with the right name decides; later ones are not searched.
        return VersionReadStatus::NoKey;
    }
    return VersionReadStatus::NoSection;
}

}  // namespace tespview::platform
