/*
 * Gives each line ending its bytes on disk; lengths are measured from those same bytes, so the two
 * cannot disagree.
 */
#include "text/line_ending.h"

QByteArrayView lineEndingBytes(LineEnding ending) {
    switch (ending) {
    case LineEnding::Lf:
        return "\n";
    case LineEnding::CrLf:
        return "\r\n";
    case LineEnding::Cr:
        return "\r";
    case LineEnding::Soft:
        return QByteArrayView("", 0);
    case LineEnding::Default:
        break;
    }
    // Recurses just once, since the platform's ending is CrLf or Lf, never Default.
    return lineEndingBytes(platformLineEnding());
}

int lineEndingLength(LineEnding ending) {
    return int(lineEndingBytes(ending).size());
}

LineEnding platformLineEnding() {
#ifdef Q_OS_WIN
    return LineEnding::CrLf;
#else
    return LineEnding::Lf;
#endif
}
