// The reasons of `sonolith check` in words: why a configuration does not
// agree with the peers, which peer a disputed one follows, what the plug-in
// answered. The verdict (verdict.h) puts them into each record's reason.
#pragma once

#include <string>

#include "check_file.h"

namespace sonolith_host {

// A float as the reasons print it: "%.9g", enough digits to tell any two apart.
std::string FloatText(float v);
// A read at a position that did not deliver what the sequential read did.
std::string RandomReadText(const RandomReadFailure& f);
// Why a served configuration does not agree: a read that failed, the channel
// or frame counts, the first differing sample of each peer.
std::string DifferenceText(const FileResult& r, const ConfigurationResult& c);
// What the plug-in answered a configuration it did not serve: the exception,
// or the open or info request's code.
std::string PluginAnswer(const ConfigurationResult& c);
// Which peer a disputed configuration follows, and how the other parts from it.
std::string DisputeText(const FileResult& r, const ConfigurationResult& c);

}  // namespace sonolith_host
