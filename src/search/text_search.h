#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <vector>

class ByteStore;
class OccurrenceList;

// Searching and replacing in GBK text. Positions are 1-based byte positions and -1 means that
// nothing was found; lengths count bytes.
//
// An occurrence is a run of whole characters of the text: it never begins or ends inside a
// double-byte character or a GB18030 four-byte sequence. GBK trail bytes include ASCII
// letters, so a byte-wise search for "A" would otherwise stop on the second half of a Chinese
// character and select half of it. Ignoring case folds the ASCII letters A-Z only.

// The first occurrence that begins at start or later; -1 when there is none, also when start
// lies behind the last byte or the pattern is empty.
qint64 findInText(QByteArrayView text, QByteArrayView pattern, qsizetype start, bool ignoreCase);

// The nearest occurrence that begins before start (searching towards the beginning of the
// text), so that repeated upward searches move from one occurrence to the one before it; -1
// when there is none or the pattern is empty.
qint64 findLastInText(QByteArrayView text, QByteArrayView pattern, qsizetype start,
                      bool ignoreCase);

// Whether an occurrence begins at position.
bool occursAt(QByteArrayView text, QByteArrayView pattern, qsizetype position, bool ignoreCase);

// Number of occurrences from start on, taken from left to right without overlap: the ones that
// findInText visits when each search starts behind the occurrence found before. 0 for an empty
// pattern.
qsizetype countInText(QByteArrayView text, QByteArrayView pattern, qsizetype start,
                      bool ignoreCase);

// A copy of text with the length bytes from start replaced by replacement. A start outside
// 1 .. size + 1 leaves the text as it is; a length reaching past the end stops at the end.
QByteArray replaceInText(QByteArrayView text, qsizetype start, qsizetype length,
                         QByteArrayView replacement);

// A copy of text with every occurrence from start on replaced, taken from left to right
// without overlap; inserted replacements are never searched again. An empty pattern changes
// nothing.
QByteArray replaceAllInText(QByteArrayView text, QByteArrayView pattern, QByteArrayView replacement,
                            qsizetype start, bool caseSensitive);

// The 0-based offsets of the occurrences that replaceAllInText would replace, from the first
// byte of the text on.
std::vector<qint64> occurrencesInText(QByteArrayView text, QByteArrayView pattern,
                                      bool caseSensitive);
// The same over the whole of a store, searched in stretches of whole lines on every core at
// once. Empty when cancel was set; progress counts the bytes searched.
OccurrenceList occurrencesInStore(const ByteStore& store, QByteArrayView pattern,
                                  bool caseSensitive, const std::atomic<bool>* cancel = nullptr,
                                  std::atomic<qint64>* progress = nullptr);

// Joins texts left to right into a new text.
QString joinTexts(std::initializer_list<QStringView> texts);
