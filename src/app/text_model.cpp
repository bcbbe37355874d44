/*
 * Converts a document between GBK bytes and editor text in which each line break is a single '\n',
 * keeping the real line endings in a parallel list. decodeDocument splits the bytes at CR, LF or
 * CRLF and records one ending per '\n' it writes; encodeDocument walks the text and uses the nth
 * ending for the nth '\n'. The two lists must therefore stay in step, or lines are saved with
 * their neighbours' endings.
 */
#include "app/text_model.h"

#include "app/gbk_codec.h"

QByteArrayView lineEndingBytes(LineEnding ending) {
    switch (ending) {
    case LineEnding::Lf:
        return "\n";
    case LineEnding::CrLf:
        return "\r\n";
    case LineEnding::Cr:
        return "\r";
    case LineEnding::Soft:
        // A soft break exists only in the text, so writing it adds no bytes and rejoins the pieces
        // of the long line.
        return {};
    case LineEnding::Default:
        break;
    }
    // Recurses once at most, since platformLineEnding() never returns Default.
    return lineEndingBytes(platformLineEnding());
}

int lineEndingLength(LineEnding ending) { return int(lineEndingBytes(ending).size()); }

LineEnding platformLineEnding() {
#ifdef Q_OS_WIN
    return LineEnding::CrLf;
#else
    return LineEnding::Lf;
#endif
}

DecodedDocument decodeDocument(QByteArrayView bytes, qsizetype maxLineLength) {
    DecodedDocument document;
    bool usualKnown = false;
    document.text.reserve(bytes.size());
    qsizetype lineStart = 0;
    const qsizetype size = bytes.size();
    const char* data = bytes.data();

    auto appendLine = [&](qsizetype end) {
        QString line = gbk::decode(bytes.sliced(lineStart, end - lineStart));
        if (maxLineLength > 0 && line.size() > maxLineLength) {
            qsizetype pos = 0;
            // With a limit of 4, a line of 10 characters becomes pieces of 4, 4 and 2 with two
            // Soft endings.
            while (line.size() - pos > maxLineLength) {
                qsizetype cut = pos + maxLineLength;
                if (line.at(cut - 1).isHighSurrogate())
                    --cut; // keep a surrogate pair in one piece
                document.text.append(QStringView(line).sliced(pos, cut - pos));
                document.text.append(u'\n');
                document.endings.push_back(LineEnding::Soft);
                pos = cut;
            }
            document.text.append(QStringView(line).sliced(pos));
        } else {
            document.text.append(line);
        }
    };

    for (qsizetype i = 0; i < size; ++i) {
        char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        LineEnding ending = LineEnding::Lf;
        qsizetype next = i + 1;
        if (c == '\r') {
            if (next < size && data[next] == '\n') {
                ending = LineEnding::CrLf;
                ++next;
            } else {
                ending = LineEnding::Cr;
            }
        }
        appendLine(i);
        document.text.append(u'\n');
        document.endings.push_back(ending);
        // The first real ending found becomes the usual one; soft breaks never count.
        if (!usualKnown) {
            document.usualEnding = ending;
            usualKnown = true;
        }
        lineStart = next;
        i = next - 1;
    }
    // What follows the last ending is a line too, even when empty.
    appendLine(size);
    return document;
}

QByteArray encodeDocument(const DecodedDocument& document) {
    QByteArray out;
    out.reserve(document.text.size() * 2);
    qsizetype lineStart = 0;
    size_t lineIndex = 0;
    const QString& text = document.text;
    while (true) {
        qsizetype end = text.indexOf(u'\n', lineStart);
        if (end < 0) {
            gbk::appendEncoded(QStringView(text).sliced(lineStart), out);
            break;
        }
        gbk::appendEncoded(QStringView(text).sliced(lineStart, end - lineStart), out);
        // Breaks beyond the recorded endings, like those marked Default, take the document's usual
        // ending.
        LineEnding ending = lineIndex < document.endings.size() ? document.endings[lineIndex]
                                                                : document.usualEnding;
        if (ending == LineEnding::Default)
            ending = document.usualEnding;
        out.append(lineEndingBytes(ending));
        ++lineIndex;
        lineStart = end + 1;
    }
    return out;
}
