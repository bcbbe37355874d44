#pragma once

#include <QByteArrayView>

namespace lines {

// Byte offset at which line `line` (1-based) of a text starts, or -1 when the text has fewer
// lines. Lines end at CR LF, LF or a lone CR, as the editor and its status bar count them, so a
// text that ends with a line ending has an empty last line after it.
qint64 lineStartOffset(QByteArrayView text, qint64 line);

} // namespace lines
