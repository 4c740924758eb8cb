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
  SetPath(record, key, "pathBytes", path);
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Text(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string ReadPath(const Json& record, const char* key, const char* bytesKey) {
  const std::string hex = Text(record, bytesKey);
  std::string bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    const int high = HexDigit(hex[k]), low = HexDigit(hex[k + 1]);
    if (high < 0 || low < 0) return Text(record, key);
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes.empty() || hex.size() % 2 ? Text(record, key) : bytes;
}

void SetPath(Json& record, const char* key, const char* bytesKey, const std::string& path) {
  record[key] = path;
  if (IsUtf8(path)) return;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : path) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  record[bytesKey] = hex;
}

std::string JsonDump(const Json& document, int indent) {
  return document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sonolith_host
