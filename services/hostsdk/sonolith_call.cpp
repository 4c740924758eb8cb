// The kit's guarded call: the one place where a C host's call into the
// plug-in meets C++ exception handling, so that an exception the plug-in
// passes on ends as a result code instead of ending the host.
#include <sonolith/sonolith_import.h>

extern "C" int32_t sonolith_call(SonolithEntry entry, int32_t selector, void* block, void* a,
                                 void* b) {
  try {
    return entry(selector, block, a, b);
  } catch (...) {
    return SONOLITH_RESULT_GeneralFailure;
  }
}
