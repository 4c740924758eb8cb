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

  // Opens path. access 1, share mode 1, creation disposition 8 and attributes 1
  // open an existing file for reading only. Returns a negative value when the
  // file did not open, 0 otherwise; reads then start at offset 0.
  int32_t Create(const qelcore::WString& path, uint32_t access, uint32_t shareMode,
                 uint32_t creationDisposition, uint32_t attributes, bool flag);
  // Positions the file; moveMethod 0 counts from the start. Returns the new
  // position, or a negative value on failure.
  int64_t SetFilePointer(int64_t position, int32_t moveMethod);
  // Reads up to size bytes. Returns a negative value on failure, otherwise 0
  // with the number of bytes that arrived in bytesRead (fewer at the end).
  int32_t Read(void* buffer, uint32_t size, uint32_t& bytesRead);
  // Closes the file; harmless when it is not open.
  int32_t Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace Ulm
