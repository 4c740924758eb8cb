// The host application's importer interface for the plug-in's own C++ code:
// the C++ names of the result codes, selectors and sample types, and helpers
// for packed records. The records, the code lists and the entry point's type
// are defined once, in the C header that hosts build against
// (include/sonolith/sonolith_import.h); this header adds only C++ on top.
//
// Read and write scalar fields through the struct members (the compiler emits
// unaligned accesses for packed members). Never take the address of a member:
// copy arrays in and out with LoadField/StoreField or memcpy at offsetof().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sonolith/sonolith_import.h"

// The 32-bit signed code of every answer, the failure convention of every
// layer that answers the host: a request answers a code and raises only for
// what is no answer (allocation failures, failures inside closed libraries).
// Readers may also pass on values that have no name here (negative file
// errors, codes of the platform decoder). SONOLITH_HOST_RESULTS (in the C
// header) is the one list of the named codes.
enum class HostResult : int32_t {
#define SONOLITH_HOST_RESULT_ENUMERATOR(name, value, finalAnswer) name = value,
  SONOLITH_HOST_RESULTS(SONOLITH_HOST_RESULT_ENUMERATOR)
#undef SONOLITH_HOST_RESULT_ENUMERATOR
};

// One named code of the host's vocabulary.
struct HostResultInfo {
  HostResult code;
  const char* name;  // the enumerator's name, "BadFile"
  bool finalAnswer;  // an importer's reader chain ends at this answer
};

// Every named code, in ascending order of value.
inline constexpr HostResultInfo kHostResults[] = {
#define SONOLITH_HOST_RESULT_INFO(name, value, finalAnswer) \
  {HostResult::name, #name, (finalAnswer) != 0},
    SONOLITH_HOST_RESULTS(SONOLITH_HOST_RESULT_INFO)
#undef SONOLITH_HOST_RESULT_INFO
};

// Returns the entry of code in kHostResults, or null when code has no name.
constexpr const HostResultInfo* FindHostResult(int32_t code) {
  for (const HostResultInfo& info : kHostResults) {
    if (static_cast<int32_t>(info.code) == code) return &info;
  }
  return nullptr;
}

// The request numbers that an importer distinguishes (SONOLITH_HOST_SELECTORS).
//
// The Reserved selectors are the host's own requests that an importer serves
// without any action: the dispatcher answers each with a fixed code or by
// whether the record it names carries an object. Every other number is a
// request that the importer does not serve.
enum class HostSelector : int32_t {
#define SONOLITH_HOST_SELECTOR_ENUMERATOR(name, value) name = value,
  SONOLITH_HOST_SELECTORS(SONOLITH_HOST_SELECTOR_ENUMERATOR)
#undef SONOLITH_HOST_SELECTOR_ENUMERATOR
};

// The sample-type code at offset 182 of imFileInfoRec8 (SONOLITH_HOST_SAMPLE_TYPES).
enum class HostSampleType : int32_t {
#define SONOLITH_HOST_SAMPLE_TYPE_ENUMERATOR(name, value) name = value,
  SONOLITH_HOST_SAMPLE_TYPES(SONOLITH_HOST_SAMPLE_TYPE_ENUMERATOR)
#undef SONOLITH_HOST_SAMPLE_TYPE_ENUMERATOR
};

// Unaligned field access at a byte offset of a packed record.
template <typename T>
inline T LoadField(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
  return value;
}

template <typename T>
inline void StoreField(void* record, size_t offset, const T& value) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof(T));
}
