/*
 * Reports the tool's version from a build-time macro and the plug-in's from an ELF note in its
 * loaded image. PluginVersion gets the load base from dladdr, VisitObject picks the object mapped
 * there, and ReadNotes walks its note segments in memory.
 */
#include "version.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>

#ifndef SONOLITH_VERSION
#define SONOLITH_VERSION "unknown"
#endif

namespace sonolith_host {

namespace {

constexpr char kNoteName[] = "Sonolith";
constexpr uint32_t kVersionNoteType = 1;

struct Search {
  const void* base;  // the load address of the object searched for
  std::string version;
};

// Note names and texts are padded to four bytes: 9 becomes 12, 12 stays 12.
size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Walks the notes of one PT_NOTE segment for the version note.
void ReadNotes(const unsigned char* at, size_t size, Search& search) {
  size_t offset = 0;
  while (offset + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, at + offset, sizeof header);
    const size_t name = offset + sizeof header;
    const size_t desc = name + Align4(header.n_namesz);
    const size_t end = desc + Align4(header.n_descsz);
    // A note that overruns the segment ends the walk before its name or text is read.
    if (end > size || end <= offset) return;
    // Both sizes count the terminating NUL, so the name is 9 bytes long.
    if (header.n_type == kVersionNoteType && header.n_namesz == sizeof kNoteName &&
        std::memcmp(at + name, kNoteName, sizeof kNoteName) == 0) {
      const char* text = reinterpret_cast<const char*>(at + desc);
      // Stops at a NUL or at the note's end, so the text needs no terminator.
      search.version.assign(text, strnlen(text, header.n_descsz));
      return;
    }
    offset = end;
  }
}

int VisitObject(dl_phdr_info* info, size_t, void* data) {
  auto& search = *static_cast<Search*>(data);
  // A shared object's load address is where the loader mapped its start.
  if (reinterpret_cast<const void*>(info->dlpi_addr) != search.base) return 0;
  for (int k = 0; k < info->dlpi_phnum; ++k) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[k];
    if (ph.p_type != PT_NOTE) continue;
    ReadNotes(reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz,
              search);
    if (!search.version.empty()) break;
  }
  // A nonzero return ends dl_iterate_phdr, with or without a version found.
  return 1;
}

}  // namespace

const char* ToolVersion() { return SONOLITH_VERSION; }

std::string PluginVersion(const Plugin& plugin) {
  Dl_info where{};
  if (!plugin.entryAddress() || dladdr(plugin.entryAddress(), &where) == 0) return "";
  Search search{where.dli_fbase, {}};
  dl_iterate_phdr(VisitObject, &search);
  return search.version;
}

}  // namespace sonolith_host
