#pragma once

#include <QByteArrayView>

// How one line of the document ends on disk. QPlainTextEdit turns CR LF, LF and CR alike into
// a paragraph break, so each block remembers its own ending (in QTextBlock::userState) and
// the file is written back with exactly the bytes it had.
enum class LineEnding : int {
    Default = -1, // a line the user made: the document's usual ending
    Lf = 0,
    CrLf = 1,
    Cr = 2,
    Soft = 3, // a break only on screen, inside a line too long to edit as one block; no bytes
};

QByteArrayView lineEndingBytes(LineEnding ending);
int lineEndingLength(LineEnding ending);

// Ending for lines typed into a document that has none of its own yet.
LineEnding platformLineEnding();
