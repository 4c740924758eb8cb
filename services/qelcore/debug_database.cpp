// The debug database.
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "qelcore/internal.h"
#include "qelcore/qelcore.h"
#include "qelcore/settings.h"

namespace qelcore {
namespace debug {

struct DebugDatabase::State {
  mutable std::shared_mutex mutex;
  std::unordered_map<std::string, std::string> entries;
};

namespace {
std::string Narrow(const ByteString& text) { return std::string(text.begin(), text.end()); }

bool LoadInto(const std::string& path, std::unordered_map<std::string, std::string>& entries) {
  std::string data;
  if (!internal::ReadWholeFile(path, data)) return false;
  entries.clear();
  // The value is the rest of the line exactly as written; later lines override.
  for (auto& entry : internal::ParseKeyValueLines(data, /*stripCarriageReturn=*/false)) {
    entries[entry.key] = std::move(entry.value);
  }
  return true;
}
}  // namespace

DebugDatabase& DebugDatabase::Instance() {
  // Never destroyed, so that it can be asked while the process exits.
  static DebugDatabase* instance = new DebugDatabase();
  return *instance;
}

DebugDatabase::DebugDatabase() : state_(std::make_unique<State>()) {
  std::string path = internal::Environment("QEL_DEBUG_DATABASE");
  if (!path.empty() && !LoadInto(path, state_->entries)) {
    std::fprintf(stderr, "qelcore: cannot read the debug database %s\n", path.c_str());
  }
}

ByteString DebugDatabase::GetEntry(const ByteString& key, const ByteString& defaultValue) const {
  std::shared_lock lock(state_->mutex);
  auto found = state_->entries.find(Narrow(key));
  if (found == state_->entries.end()) return defaultValue;
  return utility::ToByteString(found->second);
}

void DebugDatabase::SetEntry(const ByteString& key, const ByteString& value) {
  std::unique_lock lock(state_->mutex);
  state_->entries[Narrow(key)] = Narrow(value);
}

void DebugDatabase::RemoveEntry(const ByteString& key) {
  std::unique_lock lock(state_->mutex);
  state_->entries.erase(Narrow(key));
}

bool DebugDatabase::LoadFile(const std::string& path) {
  std::unordered_map<std::string, std::string> entries;
  if (!LoadInto(path, entries)) return false;
  std::unique_lock lock(state_->mutex);
  state_->entries = std::move(entries);
  return true;
}

void DebugDatabase::Clear() {
  std::unique_lock lock(state_->mutex);
  state_->entries.clear();
}

}  // namespace debug

namespace settings {
void SetDebugEntry(std::string_view key, std::string_view value) {
  debug::DebugDatabase::Instance().SetEntry(utility::ToByteString(key),
                                            utility::ToByteString(value));
}
void RemoveDebugEntry(std::string_view key) {
  debug::DebugDatabase::Instance().RemoveEntry(utility::ToByteString(key));
}
void ClearDebugDatabase() { debug::DebugDatabase::Instance().Clear(); }
bool LoadDebugDatabaseFile(const std::string& path) {
  return debug::DebugDatabase::Instance().LoadFile(path);
}
}  // namespace settings

}  // namespace qelcore
