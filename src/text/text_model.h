#pragma once

#include "text/line_ending.h"
#include "text/line_separator.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

// The editor widget spends time and memory on every block whenever its width changes, so a
// document of very many lines keeps several of them in one block, joined by U+2028 (the
// widget breaks the line there). Such a break always stands for the document's usual line
// ending; a line with another ending closes its block (lineSeparator, line_separator.h).

// How decoded lines are laid into blocks.
struct BlockLayout {
    // Lines with the usual ending share a block until it holds this many bytes; 0 puts every
    // line in a block of its own.
    qsizetype blockBytes = 0;
    // A line of more bytes is cut into rows of about this many, joined by Soft breaks
    // (longlines::rowCuts); 0 never cuts.
    qsizetype maxLineLength = 0;
};

// What the editor keeps per block: its byte length (line ending included) and how many line
// breaks it holds (U+2028 inside it, plus its own ending unless that is Soft or it has none).
struct BlockInfo {
    uint32_t bytes = 0;
    uint32_t lineBreaks = 0;
    // Characters GBK cannot hold, which its bytes give as GB18030 four-byte sequences.
    uint32_t outsideGbk = 0;
};

struct DecodedDocument {
    QString text;                    // blocks joined with '\n'
    std::vector<LineEnding> endings; // one per '\n' in text
    std::vector<BlockInfo> blocks;   // one per block
    LineEnding usualEnding = platformLineEnding();
};

// Decodes a document that arrives in pieces. Every piece handed to decode() appends the text
// of the lines it completes to `out`: the text of the block still open is appended too, and
// its '\n' (with its entry in out.endings and out.blocks) follows with the line that closes
// it. finish() appends the last line. So the text of consecutive calls, concatenated, is the
// text of the whole document.
class DocumentDecoder {
public:
    // usualEnding: the ending U+2028 stands for; by default the first ending in the bytes
    // (the platform's when there is none).
    explicit DocumentDecoder(BlockLayout layout, LineEnding usualEnding = LineEnding::Default);

    void decode(QByteArrayView bytes, DecodedDocument& out);
    void finish(DecodedDocument& out);
    // The bytes begin inside a line, this many bytes behind its start (at a character): the
    // first line's rows are cut where the whole line's are (longlines::rowCuts).
    void startInsideLine(qint64 column) { m_column = column; }

    // The ending U+2028 stands for: known from the first line ending on.
    LineEnding usualEnding() const { return m_usualEnding; }
    // Bytes seen so far, and whether a line has been cut into pieces.
    qint64 bytesDecoded() const { return m_bytesDecoded; }
    bool cutLongLines() const { return m_cutLongLines; }

private:
    void appendLine(QByteArrayView line, LineEnding ending, bool last, DecodedDocument& out);
    void appendGbk(QByteArrayView bytes, DecodedDocument& out);
    void appendText(QStringView text, DecodedDocument& out);
    void closeBlock(LineEnding ending, DecodedDocument& out);

    BlockLayout m_layout;
    LineEnding m_usualEnding;
    bool m_usualKnown;
    QByteArray m_pending; // the start of a line whose end has not arrived yet
    qint64 m_column = 0;  // see startInsideLine
    BlockInfo m_open; // the block being filled
    qint64 m_bytesDecoded = 0;
    bool m_cutLongLines = false;
};

// Splits the bytes at CR LF, LF and CR and decodes every line. A line longer than
// maxLineLength bytes (0: no limit) is cut into rows joined by Soft breaks.
DecodedDocument decodeDocument(QByteArrayView bytes, qsizetype maxLineLength = 0);
DecodedDocument decodeDocument(QByteArrayView bytes, BlockLayout layout,
                               LineEnding usualEnding = LineEnding::Default);

// The inverse of decodeDocument.
QByteArray encodeDocument(const DecodedDocument& document);

// Reserves room for a large text at once, backed by huge pages where the system offers them
// (huge_pages.h).
void reserveLarge(QByteArray& bytes, qsizetype size);
void reserveLarge(QString& text, qsizetype size);

// The bytes of one block's text (without its own ending), and their number.
void appendBlockBytes(QStringView blockText, LineEnding usualEnding, QByteArray& out);
qsizetype blockByteLength(QStringView blockText, LineEnding usualEnding);
