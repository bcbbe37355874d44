/*
 * Turns GBK bytes into the editor's block text and back. decode() splits incoming bytes at line
 * breaks and holds back an unfinished line; appendLine() decodes each finished line and either
 * joins it to the open block or closes that block. The open block's tallies build up across lines
 * and calls and reach the output only when it closes, so finish() has to come last.
 */
#include "text/text_model.h"

#include "text/gbk_codec.h"
#include "text/huge_pages.h"
#include "text/long_lines.h"

#include <utility>

namespace {

// Index of the first CR or LF at or after `from`, or the size when there is none.
qsizetype findLineBreak(QByteArrayView bytes, qsizetype from) {
    const char* data = bytes.data();
    // The second byte of a GBK pair is 0x40 or higher, so a CR or LF value is never half of a
    // character.
    for (qsizetype i = from; i < bytes.size(); ++i) {
        if (data[i] == '\n' || data[i] == '\r')
            return i;
    }
    return bytes.size();
}

} // namespace

DocumentDecoder::DocumentDecoder(BlockLayout layout, LineEnding usualEnding)
    : m_layout(layout), m_usualEnding(usualEnding),
      m_usualKnown(usualEnding != LineEnding::Default) {
    if (!m_usualKnown)
        m_usualEnding = platformLineEnding();
}

void DocumentDecoder::appendText(QStringView text, DecodedDocument& out) {
    out.text.append(text);
}

// Soft ends only a row, so a line cut twice adds 0 for both cuts and 1 for its real ending.
void DocumentDecoder::closeBlock(LineEnding ending, DecodedDocument& out) {
    out.text.append(u'\n');
    out.endings.push_back(ending);
    if (ending != LineEnding::Soft)
        ++m_open.lineBreaks;
    out.blocks.push_back(m_open);
    m_open = {};
}

void DocumentDecoder::appendGbk(QByteArrayView bytes, DecodedDocument& out) {
    // Straight into the document text: no string per line.
    const qsizetype start = out.text.size();
    // Decoding gives at most one QChar per byte, so the text grows to that first and is trimmed to
    // where appendDecoded() left `end`: four bytes holding two double-byte characters grow it by 4
    // and leave 2.
    out.text.resize(start + bytes.size());
    QChar* end = out.text.data() + start;
    qsizetype outsideGbk = 0;
    gbk::appendDecoded(bytes, end, outsideGbk);
    out.text.resize(end - out.text.constData());
    m_open.bytes += uint32_t(bytes.size());
    m_open.outsideGbk += uint32_t(outsideGbk);
}

void DocumentDecoder::appendLine(QByteArrayView line, LineEnding ending, bool last,
                                 DecodedDocument& out) {
    const qsizetype maxLength = m_layout.maxLineLength;
    // The column applies to one line only, so taking it resets it. With a limit of 100, a line of
    // 30 bytes starting at column 80 is cut, since 110 exceeds 100.
    const qint64 column = std::exchange(m_column, 0);
    if (maxLength > 0 && column + line.size() > maxLength) {
        // Rows are cut by their bytes (longlines::rowCuts), each decoded on its own.
        qsizetype start = 0;
        for (const qsizetype cut : longlines::rowCuts(line, column, maxLength)) {
            appendGbk(line.sliced(start, cut - start), out);
            closeBlock(LineEnding::Soft, out);
            start = cut;
            m_cutLongLines = true;
        }
        appendGbk(line.sliced(start), out);
    } else {
        appendGbk(line, out);
    }
    // The last line has no ending; its block stays open for finish() to push.
    if (last)
        return;
    if (!m_usualKnown) {
        m_usualEnding = ending;
        m_usualKnown = true;
    }
    // The ending is counted before the test. With blockBytes 10, a line of 4 bytes and LF makes 5
    // and gets U+2028; a second one makes 10, which is not below 10, and closes the block.
    m_open.bytes += uint32_t(lineEndingLength(ending));
    if (ending == m_usualEnding && qsizetype(m_open.bytes) < m_layout.blockBytes) {
        out.text.append(QChar(lineSeparator));
        ++m_open.lineBreaks;
    } else {
        closeBlock(ending, out);
    }
}

void DocumentDecoder::decode(QByteArrayView bytes, DecodedDocument& out) {
    m_bytesDecoded += bytes.size();
    if (bytes.isEmpty())
        return;
    // Every line but the last that these bytes complete, ending included; a CR at their very
    // end waits for the next piece, which may start with its LF.
    auto appendLines = [&](QByteArrayView lines, bool crAtEndIsWhole) {
        qsizetype lineStart = 0;
        while (true) {
            const qsizetype i = findLineBreak(lines, lineStart);
            if (i == lines.size())
                return lineStart;
            qsizetype next = i + 1;
            LineEnding ending = LineEnding::Lf;
            if (lines[i] == '\r') {
                if (next == lines.size() && !crAtEndIsWhole)
                    return lineStart;
                ending = LineEnding::Cr;
                if (next < lines.size() && lines[next] == '\n') {
                    ending = LineEnding::CrLf;
                    ++next;
                }
            }
            appendLine(lines.sliced(lineStart, i - lineStart), ending, false, out);
            lineStart = next;
        }
    };

    if (!m_pending.isEmpty()) {
        // The waiting line ends in these bytes: at their first line break, or at the CR it
        // already holds.
        qsizetype cut;
        if (m_pending.endsWith('\r')) {
            // With "ab" and CR waiting, a piece starting with LF gives 1 and completes a CR LF;
            // any other gives 0 and the CR stands alone.
            cut = bytes.front() == '\n' ? 1 : 0;
        } else {
            const qsizetype i = findLineBreak(bytes, 0);
            // A CR as the piece's last byte leaves the ending undecided, so everything keeps
            // waiting. Past this test a CR has a byte after it, which the read of bytes[i + 1]
            // relies on.
            if (i == bytes.size() || (bytes[i] == '\r' && i + 1 == bytes.size())) {
                m_pending += bytes;
                return;
            }
            cut = i + 1 + (bytes[i] == '\r' && bytes[i + 1] == '\n' ? 1 : 0);
        }
        m_pending += bytes.first(cut);
        const QByteArray line = std::exchange(m_pending, QByteArray());
        // A CR at the end counts as whole here, because the byte after it is already known not to
        // be LF.
        appendLines(line, true);
        bytes = bytes.sliced(cut);
    }
    const qsizetype rest = appendLines(bytes, false);
    // The view belongs to the caller and may be gone by the next call, so the tail is copied.
    m_pending = bytes.sliced(rest).toByteArray();
}

void DocumentDecoder::finish(DecodedDocument& out) {
    const QByteArray pending = std::exchange(m_pending, QByteArray());
    qsizetype lineStart = 0;
    if (pending.endsWith('\r')) {
        // A held-back CR did end its line, so an empty last line follows it.
        appendLine(QByteArrayView(pending).first(pending.size() - 1), LineEnding::Cr, false, out);
        lineStart = pending.size();
    }
    appendLine(QByteArrayView(pending).sliced(lineStart), LineEnding::Default, true, out);
    // The last block has no '\n', so blocks ends up one longer than endings.
    out.blocks.push_back(std::exchange(m_open, {}));
    out.usualEnding = m_usualEnding;
}

DecodedDocument decodeDocument(QByteArrayView bytes, BlockLayout layout, LineEnding usualEnding) {
    DecodedDocument document;
    // A character for every byte at most, and a break for every cut.
    reserveLarge(document.text,
                 bytes.size() + 1 +
                     (layout.maxLineLength ? bytes.size() / layout.maxLineLength : 0));
    DocumentDecoder decoder(layout, usualEnding);
    decoder.decode(bytes, document);
    decoder.finish(document);
    return document;
}

DecodedDocument decodeDocument(QByteArrayView bytes, qsizetype maxLineLength) {
    return decodeDocument(bytes, BlockLayout{0, maxLineLength});
}

void reserveLarge(QByteArray& bytes, qsizetype size) {
    bytes.reserve(size);
    adviseHugePages(bytes.constData(), bytes.capacity());
}

void reserveLarge(QString& text, qsizetype size) {
    text.reserve(size);
    // capacity() counts QChars, while the advice is given in bytes.
    adviseHugePages(text.constData(), text.capacity() * qsizetype(sizeof(QChar)));
}

void appendBlockBytes(QStringView blockText, LineEnding usualEnding, QByteArray& out) {
    gbk::appendEncoded(blockText, out, lineEndingBytes(usualEnding));
}

qsizetype blockByteLength(QStringView blockText, LineEnding usualEnding) {
    return gbk::encodedLength(blockText, lineEndingLength(usualEnding));
}

QByteArray encodeDocument(const DecodedDocument& document) {
    QByteArray out;
    reserveLarge(out, document.text.size() * 2 + 64);
    qsizetype blockStart = 0;
    size_t blockIndex = 0;
    const QStringView text = document.text;
    while (true) {
        const qsizetype end = text.indexOf(u'\n', blockStart);
        // The rest, possibly empty, is the last block and gets no ending.
        if (end < 0) {
            appendBlockBytes(text.sliced(blockStart), document.usualEnding, out);
            break;
        }
        appendBlockBytes(text.sliced(blockStart, end - blockStart), document.usualEnding, out);
        // A missing entry falls back to the usual ending, as a Default one does below.
        LineEnding ending = blockIndex < document.endings.size() ? document.endings[blockIndex]
                                                                 : document.usualEnding;
        if (ending == LineEnding::Default)
            ending = document.usualEnding;
        out.append(lineEndingBytes(ending));
        ++blockIndex;
        blockStart = end + 1;
    }
    return out;
}
