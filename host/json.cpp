#include "json.h"

#include <cmath>
#include <cstdio>

#include "plugin_client.h"

namespace sonolith_host {

Json JsonNumber(double value) {
  if (!std::isfinite(value)) return nullptr;
  // A whole number is written as one ("44100", not "44100.0").
  if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
    return static_cast<int64_t>(value);
  return value;
}

std::string NumberText(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

Json JsonCode(int32_t code) {
  const char* name = ResultName(code);
  Json out;
  out["code"] = code;
  out["name"] = *name ? Json(name) : Json(nullptr);
  return out;
}

Json JsonText(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

void SetPath(Json& record, const char* key, const std::string& path) {
  record[key] = path;
  if (IsUtf8(path)) return;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : path) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  record["pathBytes"] = hex;
}

std::string JsonDump(const Json& document, int indent) {
  return document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sonolith_host
