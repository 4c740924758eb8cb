/*
 * Checks one table of stored sample forms against two lookups: form to encoding, and form to host
 * type. Where a form has an encoding, the host type is looked up from that encoding as well, so
 * the direct and the two-step route must agree.
 */
#include "kernels/sample_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Sonolith {
namespace {

// Every stored form a reader can meet, and the host's code for each.
TEST(SampleType, StoredFormsToEncodingsAndHostTypes) {
  using N = aiff::StoredNumber;
  struct Case {
    aiff::StoredSampleForm form;
    // Empty when the form has no encoding. This is narrower than a type of Other: big-endian
    // 8-byte float has an encoding, yet its host type is still Other.
    std::optional<PcmEncoding> encoding;
    HostSampleType type;
  };
  // One-byte signed samples give Int8 under either byte order, while wider ones need a row for
  // each order. Sizes of 0, 5 and -1 bytes must yield no encoding.
  const Case cases[] = {
      {{N::SignedInteger, true, 1}, PcmEncoding::Int8, HostSampleType::Int8},
      {{N::SignedInteger, false, 1}, PcmEncoding::Int8, HostSampleType::Int8},
      {{N::SignedInteger, true, 2}, PcmEncoding::Int16BE, HostSampleType::Int16BE},
      {{N::SignedInteger, false, 2}, PcmEncoding::Int16LE, HostSampleType::Int16LE},
      {{N::SignedInteger, true, 3}, PcmEncoding::Int24BE, HostSampleType::Int24BE},
      {{N::SignedInteger, false, 3}, PcmEncoding::Int24LE, HostSampleType::Int24LE},
      {{N::SignedInteger, true, 4}, PcmEncoding::Int32BE, HostSampleType::Int32BE},
      {{N::SignedInteger, false, 4}, PcmEncoding::Int32LE, HostSampleType::Int32LE},
      {{N::UnsignedInteger, true, 1}, PcmEncoding::UInt8, HostSampleType::UInt8},
      {{N::Float, true, 4}, PcmEncoding::Float32BE, HostSampleType::Float32BE},
      {{N::Float, false, 4}, PcmEncoding::Float32LE, HostSampleType::Float32LE},
      {{N::Float, false, 8}, PcmEncoding::Float64LE, HostSampleType::Float64LE},
      {{N::Float, true, 8}, PcmEncoding::Float64BE, HostSampleType::Other},
      {{N::SignedInteger, true, 0}, std::nullopt, HostSampleType::Other},
      {{N::SignedInteger, true, 5}, std::nullopt, HostSampleType::Other},
      {{N::SignedInteger, true, -1}, std::nullopt, HostSampleType::Other},
      {{N::UnsignedInteger, true, 2}, std::nullopt, HostSampleType::Other},
      {{N::Float, true, 2}, std::nullopt, HostSampleType::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.form.number)) +
                 (c.form.bigEndian ? " BE " : " LE ") + std::to_string(c.form.bytesPerSample));
    EXPECT_EQ(EncodingOf(c.form), c.encoding);
    EXPECT_EQ(HostSampleTypeOf(c.form), c.type);
    // Rows without an encoding have nothing to dereference, so only the direct lookup covers them.
    if (c.encoding) {
      EXPECT_EQ(HostSampleTypeOf(*c.encoding), c.type);
    }
  }
}

}  // namespace
}  // namespace Sonolith
