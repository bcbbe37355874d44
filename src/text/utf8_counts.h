#pragma once

#include <QtGlobal>

// What a UTF-8 scan found so far: the conversion into GBK and the validator (text_encoding.h)
// count alike, and the counts tell UTF-8 from GBK that happens to be valid UTF-8.
struct Utf8Counts {
    qint64 twoByte = 0;
    qint64 longer = 0; // three- and four-byte sequences
};
