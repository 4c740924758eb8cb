#include "aifffile/aiff_audio_file.h"

namespace Sonolith {

AiffAudioFile::AiffAudioFile() = default;
AiffAudioFile::~AiffAudioFile() = default;

}  // namespace Sonolith
