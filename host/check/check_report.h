// How `sonolith check` words one file: a text record (one line, then a line
// per configuration that did not agree) and a JSON record.
#pragma once

#include <string>

#include "check_file.h"
#include "json.h"

namespace sonolith_host {

// The text record; every byte that is not printable is escaped, so that each
// line of it is one line of output.
std::string FileText(const FileResult& result);
// The JSON record.
Json FileJson(const FileResult& result);

}  // namespace sonolith_host
