// The localizer and ZString.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "qelcore/internal.h"
#include "qelcore/qelcore.h"

namespace qelcore {
namespace config {

struct Localizer::State {
  mutable std::shared_mutex mutex;
  std::unordered_map<std::string, std::u16string> translations;
};

namespace {
std::u16string ToU16(std::string_view utf8) {
  WString wide = utility::UTF8to16(utf8);
  return std::u16string(wide.begin(), wide.end());
}
}  // namespace

Localizer& Localizer::Get() {
  // Never destroyed, so that texts can still be looked up while the process exits.
  static Localizer* instance = new Localizer();
  return *instance;
}

Localizer::Localizer() : state_(std::make_unique<State>()) {
  std::string path = internal::Environment("QEL_LOCALIZATION");
  if (!path.empty() && !LoadTranslationFile(path)) {
    std::fprintf(stderr, "qelcore: cannot read the translation file %s\n", path.c_str());
  }
}

bool Localizer::GetLocalizedString(WString& out, const char* literal) const {
  out.clear();
  if (literal == nullptr) return false;
  std::string_view text(literal);
  size_t equals = text.find('=');
  // A literal without '=' is its own key and its own default text.
  std::string_view key = text.substr(0, equals);
  std::string_view fallback = equals == std::string_view::npos ? text : text.substr(equals + 1);
  {
    std::shared_lock lock(state_->mutex);
    auto found = state_->translations.find(std::string(key));
    if (found != state_->translations.end()) {
      out.assign(found->second.begin(), found->second.end());
      return true;
    }
  }
  out = utility::UTF8to16(fallback);
  return false;
}

WString Localizer::GetLocalizedString(const char* literal) const {
  WString out;
  GetLocalizedString(out, literal);
  return out;
}

void Localizer::SetTranslation(std::string_view key, std::string_view utf8Text) {
  std::u16string text = ToU16(utf8Text);
  std::unique_lock lock(state_->mutex);
  state_->translations[std::string(key)] = std::move(text);
}

void Localizer::ClearTranslations() {
  std::unique_lock lock(state_->mutex);
  state_->translations.clear();
}

bool Localizer::LoadTranslationFile(const std::string& path) {
  std::string data;
  if (!internal::ReadWholeFile(path, data)) return false;
  std::unordered_map<std::string, std::u16string> translations;
  // Later lines override earlier ones; a carriage return before the line feed
  // is not part of the text.
  for (auto& entry : internal::ParseKeyValueLines(data, /*stripCarriageReturn=*/true)) {
    translations[entry.key] = ToU16(entry.value);
  }
  std::unique_lock lock(state_->mutex);
  state_->translations = std::move(translations);
  return true;
}

}  // namespace config

WString ZString(const char* literal, const WString& a0, const WString& a1, const WString& a2,
                const WString& a3, const WString& a4, const WString& a5, const WString& a6,
                const WString& a7, const WString& a8, const WString& a9) {
  const WString* arguments[10] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
  WString pattern;
  config::Localizer::Get().GetLocalizedString(pattern, literal);
  // One pass over the pattern: arguments are inserted as they are, so an
  // argument that itself contains "@1" or "^n" is not expanded again.
  WString out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    if (i + 1 < pattern.size()) {
      char16_t next = pattern[i + 1];
      if (c == u'@' && next >= u'0' && next <= u'9') {
        out += *arguments[next - u'0'];
        ++i;
        continue;
      }
      if (c == u'^' && next == u'n') {
        out.push_back(u'\n');
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace qelcore
