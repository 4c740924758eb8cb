/*
 * Turns a stored sample form into a conversion encoding, then an encoding into the host's type
 * code, by pure switches that keep no state. The form overload of HostSampleTypeOf chains the two
 * steps, so a form and its encoding get the same host code.
 */
#include "kernels/sample_type.h"

namespace Sonolith {

using aiff::StoredNumber;
using aiff::StoredSampleForm;

std::optional<PcmEncoding> EncodingOf(const StoredSampleForm& form) {
  const bool big = form.bigEndian;
  switch (form.number) {
    case StoredNumber::SignedInteger:
      switch (form.bytesPerSample) {
        case 1: return PcmEncoding::Int8;
        case 2: return big ? PcmEncoding::Int16BE : PcmEncoding::Int16LE;
        case 3: return big ? PcmEncoding::Int24BE : PcmEncoding::Int24LE;
        case 4: return big ? PcmEncoding::Int32BE : PcmEncoding::Int32LE;
        default: return std::nullopt;
      }
    // Width decides before byte order matters: 2-byte unsigned samples give nullopt rather than
    // being read as signed.
    case StoredNumber::UnsignedInteger:
      if (form.bytesPerSample == 1) return PcmEncoding::UInt8;
      return std::nullopt;
    case StoredNumber::Float:
      if (form.bytesPerSample == 4) return big ? PcmEncoding::Float32BE : PcmEncoding::Float32LE;
      if (form.bytesPerSample == 8) return big ? PcmEncoding::Float64BE : PcmEncoding::Float64LE;
      return std::nullopt;
  }
  return std::nullopt;
}

HostSampleType HostSampleTypeOf(PcmEncoding encoding) {
  switch (encoding) {
    case PcmEncoding::Int8: return HostSampleType::Int8;
    case PcmEncoding::UInt8: return HostSampleType::UInt8;
    case PcmEncoding::Int16BE: return HostSampleType::Int16BE;
    case PcmEncoding::Int16LE: return HostSampleType::Int16LE;
    case PcmEncoding::Int24BE: return HostSampleType::Int24BE;
    case PcmEncoding::Int24LE: return HostSampleType::Int24LE;
    case PcmEncoding::Int32BE: return HostSampleType::Int32BE;
    case PcmEncoding::Int32LE: return HostSampleType::Int32LE;
    case PcmEncoding::Float32BE: return HostSampleType::Float32BE;
    case PcmEncoding::Float32LE: return HostSampleType::Float32LE;
    case PcmEncoding::Float64LE: return HostSampleType::Float64LE;
    // EncodingOf yields neither G.711 encoding, so those two arrive here only from callers that
    // name the encoding themselves.
    case PcmEncoding::Float64BE:
    case PcmEncoding::MuLaw:
    case PcmEncoding::ALaw: return HostSampleType::Other;
  }
  return HostSampleType::Other;
}

// Other does not mean undecodable: an 8-byte big-endian float form gets Float64BE from EncodingOf,
// yet Other here. Test EncodingOf for nullopt to learn whether a conversion exists.
HostSampleType HostSampleTypeOf(const StoredSampleForm& form) {
  const std::optional<PcmEncoding> encoding = EncodingOf(form);
  return encoding ? HostSampleTypeOf(*encoding) : HostSampleType::Other;
}

}  // namespace Sonolith
