/* The host records as the C compiler lays them out (see record_layout.h). */
#include "record_layout.h"

const SonolithRecordField kSonolithRecordFieldsC[] = {SONOLITH_RECORD_FIELDS(SONOLITH_RECORD_FIELD_ROW)};
const size_t kSonolithRecordFieldCountC = sizeof kSonolithRecordFieldsC / sizeof kSonolithRecordFieldsC[0];
