/*
 * Reads a firmware ELF into memory and answers symbol lookups by name and by address. Load checks
 * the file from the outside in: size, ELF kind and class, then each table's bounds before anything
 * in it is used. Segment bytes are copied out and symbols go into two maps, so the image needs
 * neither the descriptor nor libelf once Load returns. The first check that fails throws SimError,
 * and no partly filled image gets out. The lookups only read those maps.
 */
#include "machine/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/errors.h"
#include "base/lazy_library.h"

#define ELF(fn) VARNEK_LAZY(VARNEK_SONAME_ELF, fn)

namespace varnek {

namespace {

// Closes the descriptor on every way out of Load, the throws included.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

struct ElfDeleter {
  void operator()(Elf *e) const { ELF(elf_end)(e); }
};

}  // namespace

namespace {

// off + count * each fits inside a file of `size` bytes, without overflow.
bool Fits(std::uint64_t off, std::uint64_t count, std::uint64_t each, std::uint64_t size) {
  // Dividing the room left avoids a product that could wrap. With off 52, each 32 and size 148,
  // (148 - 52) / 32 = 3 entries fit; with size 147, only 2. The test of off comes first, or size -
  // off would wrap.
  return off <= size && (each == 0 || count <= (size - off) / each);
}

}  // namespace

ElfImage ElfImage::Load(const std::string &path) {
  // libelf wants its version agreed before elf_begin will work.
  if (ELF(elf_version)(EV_CURRENT) == EV_NONE) throw SimError("libelf unusable: " + std::string(ELF(elf_errmsg)(-1)));
  Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) throw SimError(path + ": cannot open: " + std::strerror(errno));
  struct stat st {};
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw SimError(path + ": not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxFile)
    throw SimError(path + ": " + std::to_string(size) + " bytes, larger than any image for this board");
  // Declared after the descriptor, so it is destroyed first: elf_end runs while the file is still
  // open.
  std::unique_ptr<Elf, ElfDeleter> elf(ELF(elf_begin)(file.fd, ELF_C_READ, nullptr));
  if (!elf || ELF(elf_kind)(elf.get()) != ELF_K_ELF) throw SimError(path + ": not an ELF file");
  GElf_Ehdr ehdr;
  if (!ELF(gelf_getehdr)(elf.get(), &ehdr)) throw SimError(path + ": unreadable ELF header");
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS32 || ehdr.e_ident[EI_DATA] != ELFDATA2LSB || ehdr.e_machine != EM_ARM)
    throw SimError(path + ": not a 32-bit little-endian ARM ELF");
  if (ehdr.e_type != ET_EXEC) throw SimError(path + ": not a linked executable");

  ElfImage image;
  image.path_ = path;
  image.entry_ = static_cast<std::uint32_t>(ehdr.e_entry);
  std::size_t phnum = 0;
  if (ELF(elf_getphdrnum)(elf.get(), &phnum) != 0) throw SimError(path + ": unreadable program header count");
  if (ehdr.e_phentsize != sizeof(Elf32_Phdr) || !Fits(ehdr.e_phoff, phnum, sizeof(Elf32_Phdr), size))
    throw SimError(path + ": program header table (" + std::to_string(phnum) + " entries at offset " +
                   std::to_string(ehdr.e_phoff) + ") runs past the end of the file");
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!ELF(gelf_getphdr)(elf.get(), static_cast<int>(i), &ph))
      throw SimError(path + ": unreadable program header " + std::to_string(i));
    // A segment with no bytes in the file, such as one of .bss alone, has nothing to load.
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    // Checked before the vector below is sized from p_filesz, which keeps that allocation within
    // kMaxFile.
    if (!Fits(ph.p_offset, ph.p_filesz, 1, size))
      throw SimError(path + ": segment " + std::to_string(i) + " runs past the end of the file");
    Segment seg{static_cast<std::uint32_t>(ph.p_paddr), std::vector<std::uint8_t>(ph.p_filesz)};
    // A short read throws just as an error does, so a segment is never left partly filled.
    if (pread(file.fd, seg.bytes.data(), ph.p_filesz, static_cast<off_t>(ph.p_offset)) !=
        static_cast<ssize_t>(ph.p_filesz))
      throw SimError(path + ": cannot read segment " + std::to_string(i));
    image.segments_.push_back(std::move(seg));
  }
  if (image.segments_.empty()) throw SimError(path + ": no loadable segments");

  std::size_t shnum = 0;
  if (ELF(elf_getshdrnum)(elf.get(), &shnum) != 0) throw SimError(path + ": unreadable section count");
  // A file without sections passes: its segments load and both symbol maps stay empty.
  if (shnum != 0 && (ehdr.e_shentsize != sizeof(Elf32_Shdr) || !Fits(ehdr.e_shoff, shnum, sizeof(Elf32_Shdr), size)))
    throw SimError(path + ": section header table (" + std::to_string(shnum) +
                   " entries) runs past the end of the file");
  Elf_Scn *scn = nullptr;
  while ((scn = ELF(elf_nextscn)(elf.get(), scn)) != nullptr) {
    GElf_Shdr sh;
    if (!ELF(gelf_getshdr)(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    // The exact entry size also keeps the division below from dividing by zero.
    if (sh.sh_entsize != sizeof(Elf32_Sym) || !Fits(sh.sh_offset, sh.sh_size, 1, size) || sh.sh_link >= shnum)
      throw SimError(path + ": malformed symbol table");
    Elf_Data *data = ELF(elf_getdata)(scn, nullptr);
    if (!data) continue;
    const std::size_t count = sh.sh_size / sh.sh_entsize;
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (!ELF(gelf_getsym)(data, static_cast<int>(i), &sym)) continue;
      const char *name = ELF(elf_strptr)(elf.get(), sh.sh_link, sym.st_name);
      if (!name || !*name || name[0] == '$') continue;  // mapping symbols $t, $d
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type == STT_SECTION || type == STT_FILE) continue;
      const bool weak = GELF_ST_BIND(sym.st_info) == STB_WEAK;
      Symbol s{name, static_cast<std::uint32_t>(sym.st_value), static_cast<std::uint32_t>(sym.st_size),
               type == STT_FUNC, weak};
      // A strong definition wins over a weak one of the same name.
      if (!weak || !image.symbols_.count(s.name)) image.symbols_[s.name] = s;
      if (s.function) {
        Symbol f = s;
        // A Thumb function's value has bit 0 set: 0x101 is filed under 0x100 here, while symbols_
        // keeps 0x101.
        f.value &= ~1u;
        auto it = image.functions_.find(f.value);
        // Several names at one address (weak aliases): keep a strong one.
        if (it == image.functions_.end() || (!weak && it->second.weak)) image.functions_[f.value] = f;
      }
    }
  }
  return image;
}

std::optional<Symbol> ElfImage::find(const std::string &name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

const Symbol &ElfImage::symbol(const std::string &name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) throw SimError(path_ + ": no symbol " + name);
  return it->second;
}

// Takes the last function starting at or below the address, then checks its extent. With one at
// 0x100 of size 0x20 and the next at 0x140, 0x11E finds the first and 0x130 finds none.
std::optional<Symbol> ElfImage::function_at(std::uint32_t address) const {
  auto it = functions_.upper_bound(address);
  if (it == functions_.begin()) return std::nullopt;
  --it;
  // A symbol of size 0 still covers one halfword, the shortest Thumb instruction.
  const std::uint32_t size = it->second.size ? it->second.size : 2;
  if (address >= it->second.value + size) return std::nullopt;
  return it->second;
}

}  // namespace varnek
