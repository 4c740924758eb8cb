// The localized texts of the file model's adapter: the name of a stored sample
// type and the analysis description of a file.
#pragma once

#include <cstdint>
#include <string>

#include "aifffile/aiff_audio_file.h"
#include "qelcore/qelcore.h"
#include "qelmediatypes/qelmediatypes.h"

namespace Sonolith {

inline constexpr const char kDescriptionLiteral[] =
    "$$$/Sonolith/AiffFileWrapper/Description=Audio IFF @0";
inline constexpr const char kDescriptionLayoutLiteral[] =
    "$$$/Sonolith/AiffFileWrapper/DescriptionLayout=Audio IFF @0^n@1";
inline constexpr const char kSampleTypeIntegerBELiteral[] =
    "$$$/Sonolith/AiffFileWrapper/SampleType/IntegerBE=@0-bit Integer (Big-Endian)";
inline constexpr const char kSampleTypeIntegerLELiteral[] =
    "$$$/Sonolith/AiffFileWrapper/SampleType/IntegerLE=@0-bit Integer (Little-Endian)";
inline constexpr const char kSampleTypeFloat32Literal[] =
    "$$$/Sonolith/AiffFileWrapper/SampleType/Float32=32-bit Floating Point (IEEE) (Big-Endian)";
inline constexpr const char kSampleTypeUnknownLiteral[] =
    "$$$/Sonolith/AiffFileWrapper/SampleType/Unknown=Unknown Sample Type";

// Returns the localized name of a stored sample type of bits bits.
qelcore::WString SampleTypeText(SampleKind kind, int32_t bits);

// Returns the localized description of a file: the family and the sample
// type, followed by the layout's wording when layout is not empty.
qelcore::WString DescriptionText(SampleKind kind, int32_t bits,
                                 const qelmediatypes::AudioChannelLayout& layout);

}  // namespace Sonolith
