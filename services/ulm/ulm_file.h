// The foundation library's file object: one per opened file.
#pragma once

#include <cstdint>

#include "qelcore/qelcore.h"

namespace Ulm {

class File {
 public:
  File();
  // Releases an opened file without a separate Close.
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens path, closing any file opened before. access 1, share mode 1,
  // creation disposition 8 and attributes 1 open an existing file for reading
  // only; the stand-in opens every file that way. Returns a negative value (the
  // negated error number) when the path is not an existing regular file or did
  // not open, 0 otherwise; reads then start at offset 0.
  int32_t Create(const qelcore::WString& path, uint32_t access, uint32_t shareMode,
                 uint32_t creationDisposition, uint32_t attributes, bool flag);
  // Positions the file; moveMethod 0 counts from the start, 1 from the current
  // position, 2 from the end. Returns the new position, or a negative value on
  // failure (no open file, an unknown method, a resulting position below 0),
  // leaving the position unchanged. A position past the end is accepted.
  int64_t SetFilePointer(int64_t position, int32_t moveMethod);
  // Reads up to size bytes. Returns a negative value on failure, otherwise 0
  // with the number of bytes that arrived in bytesRead (fewer at the end).
  int32_t Read(void* buffer, uint32_t size, uint32_t& bytesRead);
  // Stores the open file's stamp now (one status call: its length and last
  // modification time) in stamp. Returns a negative value when no file is open
  // or it can't be examined, 0 otherwise.
  int32_t GetStamp(qelcore::filesupport::FileStamp& stamp) const;
  // Closes the file; harmless when it is not open.
  int32_t Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace Ulm
