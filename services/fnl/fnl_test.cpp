#include "fnl/fnl.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(BEToSDKAudioChannelLayoutTest, WritesAtMostCountLabelsAndReportsHowMany) {
  struct Case {
    size_t channels;
    uint32_t capacity;
    uint32_t written;
  } cases[] = {{0, 32, 0},   {1, 32, 1}, {6, 32, 6}, {32, 32, 32},
               {40, 32, 32}, {6, 4, 4},  {6, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " into " + std::to_string(c.capacity));
    qelmediatypes::AudioChannelLayout layout;
    for (size_t i = 0; i < c.channels; ++i) layout.push_back({static_cast<uint32_t>(100 + i)});
    // The label array of the host record, inside a marker-filled record.
    imGetAudioChannelLayoutRec record;
    std::memset(&record, 0xEE, sizeof record);
    uint32_t count = c.capacity;
    FNL::BEToSDKAudioChannelLayout(layout, count, record.channelLabels);
    EXPECT_EQ(c.written, count);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
      size_t label =
          (i - offsetof(imGetAudioChannelLayoutRec, channelLabels)) / sizeof(ZuAudioChannelLabel);
      if (i >= offsetof(imGetAudioChannelLayoutRec, channelLabels) && label < c.written) continue;
      ASSERT_EQ(0xEE, bytes[i]) << "byte " << i << " changed";
    }
    for (uint32_t i = 0; i < c.written; ++i) {
      ZuAudioChannelLabel label;
      std::memcpy(&label,
                  reinterpret_cast<const unsigned char*>(record.channelLabels) + i * sizeof label,
                  sizeof label);
      EXPECT_EQ(static_cast<ZuAudioChannelLabel>(100 + i), label);
    }
  }
}

TEST(BEToSDKAudioChannelLayoutTest, LabelsKeepTheirCodesAtAnyAlignment) {
  qelmediatypes::AudioChannelLayout layout = {{0}, {103}, {137}};
  unsigned char buffer[3 * sizeof(ZuAudioChannelLabel) + 1];
  uint32_t count = 3;
  FNL::BEToSDKAudioChannelLayout(layout, count, reinterpret_cast<ZuAudioChannelLabel*>(buffer + 1));
  ASSERT_EQ(3u, count);
  const ZuAudioChannelLabel expected[] = {0, 103, 137};
  EXPECT_EQ(0, std::memcmp(buffer + 1, expected, sizeof expected));
  count = 3;
  FNL::BEToSDKAudioChannelLayout(layout, count, nullptr);
  EXPECT_EQ(0u, count);
}

}  // namespace
