#pragma once

#include "text/long_lines.h"
#include "text/text_encoding.h"
#include "text/text_file.h"
#include "text/text_model.h"

#include <QByteArrayView>
#include <QFont>
#include <QString>
#include <QTextFormat>
#include <QTextOption>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPlainTextEdit;
class QTextBlock;
class QTextDocument;

// What a new document takes over from the one the editor shows.
struct DocumentSettings {
    QFont font;
    QTextOption textOption;
    qreal margin = 4;
};

// A QTextDocument ready for the editor widget (with a QPlainTextDocumentLayout), and the
// per-block figures ByteDocument keeps.
struct BuiltDocument {
    std::unique_ptr<QTextDocument> document;
    std::vector<BlockInfo> blocks;
    LineEnding usualEnding = platformLineEnding();
    bool longLines = false;                    // some line was cut into pieces (LineEnding::Soft)
    TextEncoding encoding = TextEncoding::Gbk; // the file's
};

// The bytes of a document: a file, read piece by piece as it is decoded, or GBK bytes at hand.
struct DocumentSource {
    QString path; // the file; when empty, the bytes
    QByteArrayView bytes;
    // The file's encoding; by default it is detected from the file.
    std::optional<TextEncoding> encoding = std::nullopt;
    // For bytes: the ending that U+2028 and typed lines stand for; by default their first.
    LineEnding usualEnding = LineEnding::Default;
};

namespace documentloading {

// Lines longer than this many bytes are shown cut into rows of this length (long_lines.h).
inline constexpr qsizetype longLineLength = longlines::cutLength;

// The block format property that holds the ending of a block's last line (a LineEnding),
// absent when it is the document's usual ending. Qt's undo and redo restore block formats
// with the blocks, while they leave user states as they happen to be.
inline constexpr int endingProperty = QTextFormat::UserProperty + 1;

// Gives a block the ending of its last line, in its user state and its format; the format
// change is part of the edit the document is in (no change when it already holds it).
void setBlockEnding(QTextBlock block, LineEnding ending, LineEnding usualEnding);

// Block layout for a document of this many bytes: about at most maxBlocks blocks (see
// lineSeparator in text_model.h), so that the widget's per-block work stays bounded.
BlockLayout layoutFor(qint64 byteCount);
// Tests lay documents out in small blocks: this layout for every document from now on
// (nullopt: the one layoutFor gives).
void setLayoutForTests(std::optional<BlockLayout> layout);

// The length of the rows a long line is shown in: longLineLength, or the tests' layout's.
qsizetype rowBytes();

// Lays GBK bytes out in a new QTextDocument, as the window over a document shows them: piece
// by piece, so that the whole decoded text never exists beside the document; usualEnding is
// what U+2028 and typed lines stand for (LineEnding::Default: the bytes' first ending). The
// bytes begin `column` bytes into their first line, at a row of it.
BuiltDocument build(QByteArrayView bytes, LineEnding usualEnding, const DocumentSettings& settings,
                    qint64 column = 0);

// The first bytes of a file a preview shows while the rest is read.
inline constexpr qsizetype previewBytes = 64 * 1024;
// The text of the first lines of a file, as much as previewBytes holds, in its encoding (or
// the one detected from them); empty when they do not read in it.
QString previewText(const QString& path, std::optional<TextEncoding> encoding);

// Runs work of `size` bytes on a worker thread while the GUI thread's events go on, so that
// the window repaints; user input is held back meanwhile, the busy cursor shows, and a progress
// bar (progressFormat: its text, see QProgressBar::format) shows over `editor` when the work
// takes longer than half a second. The work checks `cancel` now and then and counts its bytes
// in `progress`. False when it was given up because `editor`'s window was closed or the
// application is quitting; the work has ended either way when this returns. A preview, when
// given, is shown read-only over the editor meanwhile (the wheel scrolls it).
bool runInBackground(
    qint64 size,
    const std::function<void(const std::atomic<bool>& cancel, std::atomic<qint64>& progress)>& work,
    QPlainTextEdit* editor, const QString& progressFormat = QStringLiteral("正在打开… %p%"),
    const QString& preview = {});

} // namespace documentloading
