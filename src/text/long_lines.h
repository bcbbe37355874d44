#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <vector>

// The editor widget lays out a whole block on every keystroke in it and repaints all of it that
// is in sight, and a block of a few thousand characters already takes milliseconds: a longer
// line is shown cut into rows joined by Soft breaks (LineEnding::Soft), which stand for no
// bytes.
namespace longlines {

// The length of the rows: in bytes for a line as it is opened, in characters (UTF-16 code
// units) for one that grows by typing. A row of Chinese text wraps into about ten lines of a
// maximised window; one of 4 KB took about 1.5 ms to lay out and as long again to repaint.
inline constexpr qsizetype cutLength = 1024;

// Where a line longer than rowBytes bytes is cut into rows: row k (k ≥ 1) begins at the
// character that holds byte k·rowBytes of the line. The rule looks at no byte far from a cut,
// so the rows of any part of a line are found from that part alone once it is known how far
// into its line it begins: a window onto a line of a gigabyte shows a few of its rows.
//
// The cuts inside `part`, which begins at a character `column` bytes into its line and holds
// whole characters: offsets in part, each past the one before, none at its start. None at
// the line's end either, so no row is empty. None for a rowBytes of 0.
std::vector<qsizetype> rowCuts(QByteArrayView part, qint64 column, qsizetype rowBytes);

// Where a line of text longer than pieceLength is cut: every pieceLength characters from the
// last cut, never inside a surrogate pair (the cut then moves before the pair, or behind it
// when the piece would be empty, so that every piece holds something). Never at the end of the
// line: no piece is empty. None for a line of pieceLength characters or fewer, or a
// pieceLength of 0.
std::vector<qsizetype> cutPositions(QStringView line, qsizetype pieceLength = cutLength);

} // namespace longlines
