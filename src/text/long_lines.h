#pragma once

#include <QStringView>

#include <vector>

// The editor widget lays out a whole block on every keystroke in it, and a block of more than
// a few thousand characters already takes tens of milliseconds: a longer line is shown cut
// into pieces joined by Soft breaks (LineEnding::Soft), which stand for no bytes.
namespace longlines {

// The length of the pieces, in characters (UTF-16 code units).
inline constexpr qsizetype cutLength = 8192;

// Where a line longer than pieceLength is cut: every pieceLength characters from the last cut,
// never inside a surrogate pair (the cut then moves before the pair, or behind it when the
// piece would be empty, so that every piece holds something). Never at the end of the line:
// no piece is empty. None for a line of pieceLength characters or fewer, or a pieceLength of 0.
std::vector<qsizetype> cutPositions(QStringView line, qsizetype pieceLength = cutLength);

} // namespace longlines
