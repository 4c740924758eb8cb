// What the tool itself reads of a file's header, for its messages: the
// AIFF-C compression type, its name in words, and what a file that is not
// AIFF looks like. Every open goes through OpenRegularFile, so a FIFO or a
// device never blocks.
#pragma once

#include <string>

namespace sonolith_host {

// The AIFF-C compression type of a file ("NONE" for plain AIFF), or "" when
// its header cannot be walked to a COMM chunk or the path is no regular file.
// The four bytes are returned as they stand, zero bytes included.
std::string CompressionType(const std::string& path);
// True for the compression types that store plain PCM.
bool IsPcmCompression(const std::string& compression);
// The compression type in words, as a user knows it: "μ-law", "IMA 4:1",
// "32-bit integer PCM"; for a type without a name, the type itself, printable.
std::string CompressionName(const std::string& compression);

// "not AIFF (read as WAV)" for a file that libsndfile reads in its format
// sndfileFormat (the SF_FORMAT_TYPEMASK part) when that is not AIFF; "" when
// it is AIFF.
std::string NotAiffText(int sndfileFormat);
// What the file looks like when it is not an AIFF or AIFF-C file: "empty
// file", "not AIFF (read as WAV)" (as libsndfile reads it), or "not AIFF
// (an unknown format)"; "" when its header is an AIFF or AIFF-C form, or the
// file cannot be read at all.
std::string NotAiffLooksLike(const std::string& path);

}  // namespace sonolith_host
