/*
 * Reads the start of a file to name its compression, or to say what it is when it is not AIFF.
 * CompressionType walks the chunks to COMM; IsPcmCompression and CompressionName match its four
 * bytes exactly, letter case and trailing spaces included. NotAiffLooksLike checks the form header
 * first, then the size, and turns to libsndfile only for what remains, with NotAiffText wording
 * the answer. Both openers close the descriptor they get, except where libsndfile takes it over.
 */
#include "sniff.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cli.h"
#include "peer_libraries.h"
#include "safe_open.h"

namespace sonolith_host {

namespace {

uint32_t BE32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Reads exactly size bytes at offset; false at the end of the file or on an error.
bool ReadAt(int fd, uint64_t offset, unsigned char* data, size_t size) {
  // pread may return fewer bytes than asked, so the loop goes on from what is done. It leaves the
  // descriptor's own position at 0, where libsndfile starts reading in NotAiffLooksLike.
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string CompressionType(const std::string& path) {
  const OpenedFile file = OpenRegularFile(path);
  if (file.fd < 0) return "";
  std::string compression;
  unsigned char header[12];
  if (ReadAt(file.fd, 0, header, sizeof header) && std::memcmp(header, "FORM", 4) == 0) {
    const bool aifc = std::memcmp(header + 8, "AIFC", 4) == 0;
    const bool aiff = std::memcmp(header + 8, "AIFF", 4) == 0;
    uint64_t at = 12;
    // The cap bounds the walk through a file of very many tiny chunks. A form that is neither AIFF
    // nor AIFC skips the loop and yields "".
    for (int chunks = 0; (aifc || aiff) && chunks < 100000; ++chunks) {
      unsigned char chunk[8];
      if (!ReadAt(file.fd, at, chunk, sizeof chunk)) break;
      const uint32_t size = BE32(chunk + 4);
      if (std::memcmp(chunk, "COMM", 4) == 0) {
        unsigned char comm[22];
        if (!aifc) {
          compression = "NONE";
        } else if (size >= sizeof comm && ReadAt(file.fd, at + 8, comm, sizeof comm)) {
          // The type follows 18 bytes of COMM fields: channels 2, frames 4, sample size 2, rate
          // 10. A COMM chunk too short to hold it leaves the result "".
          compression.assign(reinterpret_cast<const char*>(comm + 18), 4);
        }
        break;
      }
      // Chunk data is padded to an even length that size does not count: size 5 moves on by 8 + 5
      // + 1 = 14. The 64-bit sum keeps a size near 4 GiB from wrapping.
      at += 8 + uint64_t{size} + (size & 1);
    }
  }
  close(file.fd);
  return compression;
}

bool IsPcmCompression(const std::string& c) {
  static const char* const kPcm[] = {"NONE", "twos", "sowt", "raw ", "in24", "in32",
                                     "fl32", "FL32", "fl64", "FL64", "lpcm"};
  for (const char* p : kPcm) {
    if (c == p) return true;
  }
  return false;
}

std::string CompressionName(const std::string& compression) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"NONE", "PCM"},
      {"twos", "PCM"},
      {"sowt", "little-endian PCM"},
      {"raw ", "offset-binary PCM"},
      {"in24", "24-bit integer PCM"},
      {"in32", "32-bit integer PCM"},
      {"fl32", "32-bit float PCM"},
      {"FL32", "32-bit float PCM"},
      {"fl64", "64-bit float PCM"},
      {"FL64", "64-bit float PCM"},
      {"lpcm", "linear PCM"},
      {"ulaw", "\u03bc-law"},
      {"ULAW", "\u03bc-law"},
      {"alaw", "A-law"},
      {"ALAW", "A-law"},
      {"ima4", "IMA 4:1"},
      {"MAC3", "MACE 3:1"},
      {"MAC6", "MACE 6:1"},
      {"GSM ", "GSM 6.10"},
      {"QDMC", "QDesign"},
      {"QDM2", "QDesign 2"},
      {"Qclp", "QCELP"},
      {"G722", "G.722"},
      {"DWVW", "DWVW"},
  };
  for (const auto& [type, name] : kNames) {
    if (compression == type) return name;
  }
  return "'" + Printable(compression) + "'";
}

std::string NotAiffText(int sndfileFormat) {
  if (sndfileFormat == SF_FORMAT_AIFF) return "";
  SF_FORMAT_INFO format{};
  format.format = sndfileFormat;
  sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format);
  return std::string("not AIFF (read as ") + (format.name ? format.name : "another format") + ")";
}

std::string NotAiffLooksLike(const std::string& path) {
  const OpenedFile file = OpenRegularFile(path);
  if (file.fd < 0) return "";
  unsigned char header[12];
  const bool whole = ReadAt(file.fd, 0, header, sizeof header);
  if (whole && std::memcmp(header, "FORM", 4) == 0 &&
      (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0)) {
    close(file.fd);
    return "";
  }
  if (file.size == 0) {
    close(file.fd);
    return "empty file";
  }
  // Only a file the plug-in turned away needs libsndfile, loaded now.
  if (!LoadSndfile().empty()) {
    close(file.fd);
    return "not AIFF (an unknown format)";
  }
  SF_INFO info{};
  // libsndfile closes the descriptor with the file, or at once when the open fails.
  SNDFILE* sound = sf_open_fd(file.fd, SFM_READ, &info, SF_TRUE);
  if (!sound) return "not AIFF (an unknown format)";
  sf_close(sound);
  const std::string text = NotAiffText(info.format & SF_FORMAT_TYPEMASK);
  // NotAiffText gives "" if libsndfile calls the file AIFF after all; passed on, that would read
  // as a file with an AIFF header.
  return text.empty() ? "not AIFF (an unknown format)" : text;
}

}  // namespace sonolith_host
