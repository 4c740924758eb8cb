// The plug-in (C++) and a host built against the C header see the same
// records: every field's offset and size, and every record's size, agree
// between the two compilers, and the fields tile each record with no gap.
#include "hostsdk/record_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hostsdk/import_sdk.h"

namespace {

constexpr SonolithRecordField kFieldsCxx[] = {SONOLITH_RECORD_FIELDS(SONOLITH_RECORD_FIELD_ROW)};

TEST(HostRecordLayout, CAndCxxAgreeOnEveryFieldAndTheFieldsTileEachRecord) {
  ASSERT_EQ(kSonolithRecordFieldCountC, std::size(kFieldsCxx));
  std::map<std::string, size_t> end;  // per record: where the fields so far end
  for (size_t i = 0; i < std::size(kFieldsCxx); ++i) {
    const SonolithRecordField& cxx = kFieldsCxx[i];
    const SonolithRecordField& c = kSonolithRecordFieldsC[i];
    SCOPED_TRACE(std::string(cxx.record) + "." + cxx.field);
    EXPECT_STREQ(c.record, cxx.record);
    EXPECT_STREQ(c.field, cxx.field);
    EXPECT_EQ(c.recordSize, cxx.recordSize);
    EXPECT_EQ(c.offset, cxx.offset);
    EXPECT_EQ(c.size, cxx.size);
    EXPECT_EQ(cxx.offset, end[cxx.record]) << "a gap or an overlap before this field";
    end[cxx.record] = cxx.offset + cxx.size;
  }
  for (const SonolithRecordField& cxx : kFieldsCxx) {
    EXPECT_EQ(end[cxx.record], cxx.recordSize) << cxx.record << " has bytes after its last field";
  }
  EXPECT_EQ(end.size(), 8u) << "every record is listed";
}

}  // namespace
