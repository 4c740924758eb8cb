// The one mapping from the stored form of a sample to the conversion that
// decodes it and to the sample type a host is told. Every reader states its
// samples' form (integer or float, byte order, bytes per sample) and takes
// both answers from here.
#pragma once

#include <optional>

#include "aiff/stored_form.h"
#include "hostsdk/import_sdk.h"
#include "kernels/pcm_conversion.h"

namespace Sonolith {

// Returns the encoding of samples of this form: signed integers of 1 to 4
// bytes (1-byte samples are signed 8-bit whatever the byte order), unsigned
// integers of 1 byte, floats of 4 or 8 bytes. nullopt for any other form.
std::optional<PcmEncoding> EncodingOf(const aiff::StoredSampleForm& form);

// Returns the host's code for samples stored in encoding; Other where the
// host has none (64-bit big-endian floats).
HostSampleType HostSampleTypeOf(PcmEncoding encoding);

// Returns the host's code for samples of this form; Other for a form that
// has no encoding or no code.
HostSampleType HostSampleTypeOf(const aiff::StoredSampleForm& form);

}  // namespace Sonolith
