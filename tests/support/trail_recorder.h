// Collects the reader-trail lines (hostsdk/reader_trail.h) that an importer in
// this process logs while the recorder lives, whether the importer is linked
// into the test or loaded as the plug-in: both share the platform's debug log.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostsdk/reader_trail.h"
#include "qelcore/debug_log.h"

namespace trail_test {

class TrailRecorder {
 public:
  TrailRecorder()
      : id_(qelcore::debug::AddLogListener([this](qelcore::debug::LogLevel level,
                                                  std::string_view category,
                                                  std::string_view message) {
          if (category != reader_trail::kCategory) return;
          std::lock_guard lock(mutex_);
          lines_.emplace_back(message);
          if (level != qelcore::debug::LogLevel::Info) allAtInfo_ = false;
        })) {}
  ~TrailRecorder() { qelcore::debug::RemoveLogListener(id_); }
  TrailRecorder(const TrailRecorder&) = delete;
  TrailRecorder& operator=(const TrailRecorder&) = delete;

  // The lines logged since the last call, in order.
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  // True when every line since the recorder began was logged at Info level.
  bool AllAtInfo() {
    std::lock_guard lock(mutex_);
    return allAtInfo_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool allAtInfo_ = true;
  qelcore::debug::LogListenerId id_;
};

}  // namespace trail_test
