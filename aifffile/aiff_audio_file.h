// In-process model of an AIFF or AIFF-C file (being built).
#pragma once

namespace Sonolith {

class AiffAudioFile {
 public:
  AiffAudioFile();
  ~AiffAudioFile();
};

}  // namespace Sonolith
