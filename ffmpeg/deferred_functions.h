// Calls into shared libraries that a program loads when it first needs them
// rather than links: FFmpeg's in the plug-in's decoder, libsndfile's and
// FFmpeg's in the tool's checker. The calling code keeps calling each function
// by its own name; the program defines every function it calls (hidden, so no
// other library sees or binds to them) as a call through a pointer that one
// load resolves.
//
// A user lists its functions once in a list macro, one row each of the form
// X(library, result, name, (parameters), (arguments)), where library indexes
// its list of sonames, and expands the list three times: with
// SONOLITH_DEFERRED_POINTER into the struct of its functions, with
// SONOLITH_DEFERRED_RESOLVE into the resolver its Loader calls (which then
// returns -1), and with SONOLITH_DEFERRED_DEFINE, inside extern "C" and once
// SONOLITH_DEFERRED_TABLE() names its Loader's Loaded(), into the definitions.
// The compiler checks each row against the library's own declaration of the
// function.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

// One member of the functions' struct: the pointer the load resolves.
#define SONOLITH_DEFERRED_POINTER(library, result, name, parameters, arguments) \
  result(*name) parameters = nullptr;

// Inside a resolver of signature int(Functions& functions, void* const*
// handles): resolves one row, or returns the index of its library.
#define SONOLITH_DEFERRED_RESOLVE(library, result, name, parameters, arguments)              \
  functions.name = reinterpret_cast<result(*) parameters>(::dlsym(handles[library], #name)); \
  if (!functions.name) return library;

// The definition a call binds to; SONOLITH_DEFERRED_TABLE() names the loaded
// functions (Loader::Loaded()).
#define SONOLITH_DEFERRED_DEFINE(library, result, name, parameters, arguments) \
  __attribute__((visibility("hidden"))) result name parameters {               \
    return SONOLITH_DEFERRED_TABLE().name arguments;                           \
  }

namespace Sonolith::deferred {

// Why a load failed: the library's soname and the dynamic loader's words.
struct Failure {
  std::string library;
  std::string reason;
};

// Loads the libraries and resolves the functions on the first call of Load:
// once per process, safe from any thread, never unloaded (the libraries set up
// state that outlives every caller, and may hold callbacks into it).
template <typename Functions, int kLibraries>
class Loader {
 public:
  using Resolver = int (*)(Functions& functions, void* const* handles);
  using Reporter = void (*)(const Failure& failure);

  // sonames in load order (a library before those that need it); report is
  // called once, on the thread that loads, when the load fails; done once,
  // when it succeeds, before any other thread sees the functions.
  Loader(const char* const (&sonames)[kLibraries], Resolver resolve, Reporter report,
         void (*done)(const Functions& functions) = nullptr)
      : sonames_(sonames), resolve_(resolve), report_(report), done_(done) {}

  // True when every library loaded and every function resolved; false on this
  // call and every later one otherwise. The load is tried once, under a mutex
  // (a load that raises is tried again by the next call). Not std::call_once:
  // it keeps its call in the C++ library's thread-local variables, which a
  // host that loads that library with the plug-in allocates at each thread's
  // first use, and glibc ends the process when that allocation fails.
  bool Load() {
    if (!tried_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!tried_.load(std::memory_order_relaxed)) {
        LoadOnce();
        tried_.store(true, std::memory_order_release);
      }
    }
    return loaded_.load(std::memory_order_acquire);
  }
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }

  // The functions, loading them when nothing has yet. A call that finds no
  // functions is a fault of the program (every path that needs them loads
  // them first and gives up its work when it cannot): it ends the process.
  const Functions& Loaded() {
    if (!loaded() && !Load()) {
      std::fprintf(stderr, "%s: a function was called without its library\n", sonames_[0]);
      std::abort();
    }
    return functions_;
  }

 private:
  void LoadOnce() {
    void* handles[kLibraries] = {};
    for (int library = 0; library < kLibraries; ++library) {
      handles[library] = ::dlopen(sonames_[library], RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      if (!handles[library]) return Fail(library);
    }
    Functions functions;
    const int missing = resolve_(functions, handles);
    if (missing >= 0) return Fail(missing);
    functions_ = functions;
    if (done_) done_(functions_);
    loaded_.store(true, std::memory_order_release);
  }
  void Fail(int library) {
    const char* reason = ::dlerror();
    if (report_) report_({sonames_[library], reason ? reason : "unknown reason"});
  }

  const char* const* sonames_;
  Resolver resolve_;
  Reporter report_;
  void (*done_)(const Functions& functions);
  std::mutex mutex_;
  std::atomic<bool> tried_{false};
  // Written inside the one load only, under the mutex; read after it, or
  // after an acquire of loaded_ that finds it true.
  Functions functions_;
  std::atomic<bool> loaded_{false};
};

}  // namespace Sonolith::deferred
