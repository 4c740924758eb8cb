// The JSON of the host's reports, built with nlohmann/json. Objects keep
// their keys in the order they were added, as a reader of the output expects.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sonolith_host {

using Json = nlohmann::ordered_json;

// The value as a JSON number, a whole one without a fraction; null for NaN
// and infinities, which JSON lacks.
Json JsonNumber(double value);
// The shortest text that reads back as value ("44100", "0.5"), or "null" for
// NaN and infinities; for text reports.
std::string NumberText(double value);
// {"code": 2, "name": "BadFile"}, with a null name for a code without one.
Json JsonCode(int32_t code);
// A text, or null when it is empty.
Json JsonText(const std::string& text);
// Sets record[key] to path, and, when the path is not well-formed UTF-8 (a
// file name from an old archive, say), also record["pathBytes"] to its exact
// bytes in lower-case hex: the path's text then shows U+FFFD for each byte
// that is not UTF-8, and pathBytes maps the record back to its file.
void SetPath(Json& record, const char* key, const std::string& path);
// The same with the bytes, when needed, under bytesKey.
void SetPath(Json& record, const char* key, const char* bytesKey, const std::string& path);
// A path that SetPath wrote: its exact bytes from bytesKey when they are
// there and well formed, else the text under key; "" when neither is a string.
std::string ReadPath(const Json& record, const char* key, const char* bytesKey);
// The document as text: compact on one line when indent is negative. Bytes
// that are not well-formed UTF-8 (a text the plug-in cut inside a character,
// say) become U+FFFD, so the output always parses.
std::string JsonDump(const Json& document, int indent = -1);

}  // namespace sonolith_host
