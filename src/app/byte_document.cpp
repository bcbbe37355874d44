#include "app/byte_document.h"

#include "app/document_loader.h"
#include "text/gbk_codec.h"
#include "text/text_file.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// The user state of a block Qt has just split off another; every other block holds its
// LineEnding.
constexpr int newBlockState = -1;

// Texts from this size on are loaded on a worker thread: below it a load takes a few dozen
// milliseconds at most.
constexpr qsizetype backgroundLoadBytes = 1 << 20;

// A save writes the file in pieces of about this size.
constexpr qsizetype filePieceBytes = 1 << 20;

// A text of this many bytes or more is kept for a second text() (see m_textSnapshot).
constexpr qsizetype snapshotBytes = 1 << 20;

// Where a block's text is cut for display: every longLineLength characters, never inside a
// surrogate pair (the cut then moves before it, or behind it when the piece would be empty, so that
// the cuts always advance).
std::vector<int> cutsOf(QStringView text) {
    const qsizetype maxLength = documentloading::longLineLength;
    std::vector<int> cuts;
    qsizetype start = 0;
    while (text.size() - start > maxLength) {
        qsizetype cut = start + maxLength;
        if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
            cut += cut - start > 1 ? -1 : 1;
        if (cut >= text.size())
            break;
        cuts.push_back(int(cut));
        start = cut;
    }
    return cuts;
}

} // namespace

ByteDocument::ByteDocument(QPlainTextEdit* widget) : QObject(widget), m_widget(widget) {
    attach(widget->document());
    rebuildIndex();
}

void ByteDocument::attach(QTextDocument* document) {
    dropSnapshot();
    m_document = document;
    m_endingOfFormat.clear();
    connect(document, &QTextDocument::contentsChange, this, &ByteDocument::onContentsChange);
    connect(document, &QTextDocument::undoCommandAdded, this, [this] { m_freshEdit = true; });
}

LineEnding ByteDocument::formatEnding(const QTextBlock& block) const {
    // Few formats exist in a document, and this is asked for every block measured.
    const int index = block.blockFormatIndex();
    if (index >= 0 && size_t(index) < m_endingOfFormat.size() && m_endingOfFormat[index] >= 0)
        return LineEnding(m_endingOfFormat[index]);
    const QVariant value = block.blockFormat().property(documentloading::endingProperty);
    LineEnding ending = m_usualEnding;
    if (value.isValid() && value.toInt() >= int(LineEnding::Lf) &&
        value.toInt() <= int(LineEnding::Soft))
        ending = LineEnding(value.toInt());
    if (index >= 0 && index < 4096) {
        if (size_t(index) >= m_endingOfFormat.size())
            m_endingOfFormat.resize(index + 1, -1);
        m_endingOfFormat[index] = int8_t(ending);
    }
    return ending;
}

LineEnding ByteDocument::blockEnding(const QTextBlock& block) const {
    const int state = block.userState();
    if (state < int(LineEnding::Lf) || state > int(LineEnding::Soft))
        return m_usualEnding;
    return LineEnding(state);
}

LineEnding ByteDocument::blockEnding(int blockNumber) const {
    return blockEnding(m_document->findBlockByNumber(blockNumber));
}

BlockInfo ByteDocument::measure(const QTextBlock& block) const {
    const QString text = block.text();
    BlockInfo info;
    qsizetype outsideGbk = 0;
    info.bytes = uint32_t(gbk::encodedLength(text, lineEndingLength(m_usualEnding), outsideGbk));
    info.outsideGbk = uint32_t(outsideGbk);
    info.lineBreaks = uint32_t(text.count(QChar(lineSeparator)));
    if (block.next().isValid()) {
        const LineEnding ending = blockEnding(block);
        info.bytes += uint32_t(lineEndingLength(ending));
        if (ending != LineEnding::Soft)
            ++info.lineBreaks;
    }
    return info;
}

void ByteDocument::addTotals(const BlockInfo& info, int sign) {
    m_totalBytes += sign * qint64(info.bytes);
    m_totalLineBreaks += sign * qint64(info.lineBreaks);
    m_totalOutsideGbk += sign * qint64(info.outsideGbk);
}

void ByteDocument::rebuildIndex() {
    m_blocks.clear();
    m_blocks.reserve(m_document->blockCount());
    m_totalBytes = 0;
    m_totalLineBreaks = 0;
    m_totalOutsideGbk = 0;
    m_longLines = false;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        if (block.userState() == newBlockState)
            block.setUserState(int(m_usualEnding));
        const BlockInfo info = measure(block);
        m_blocks.push_back(info);
        addTotals(info, 1);
        m_longLines = m_longLines || blockEnding(block) == LineEnding::Soft;
    }
    m_prefix.assign(m_blocks.size() + 1, 0);
    m_prefixValid = 0;
}

void ByteDocument::onContentsChange(int position, int charsRemoved, int charsAdded) {
    Q_UNUSED(charsRemoved);
    dropSnapshot();
    const bool fresh = std::exchange(m_freshEdit, false);
    if (m_editing)
        return;
    QTextBlock first = m_document->findBlock(position);
    if (!first.isValid())
        first = m_document->lastBlock();
    QTextBlock last = m_document->findBlock(position + charsAdded);
    if (!last.isValid())
        last = m_document->lastBlock();
    while (first.previous().isValid() && first.userState() == newBlockState)
        first = first.previous();
    const int firstNumber = first.blockNumber();
    if (fresh) {
        // The user's own edit (typing, a paste, a drop, a cut): its endings are settled in the
        // user states, and copied into the block formats within the same undo step, so that
        // undo and redo bring them back.
        QTextCursor settle(m_document);
        settle.joinPreviousEditBlock();
        settleNewBlocks(first, last);
        charsAdded += cutLongBlocks(firstNumber, last.blockNumber());
        last = m_document->findBlock(position + charsAdded);
        if (!last.isValid())
            last = m_document->lastBlock();
        for (QTextBlock block = first;; block = block.next()) {
            documentloading::setBlockEnding(block, blockEnding(block), m_usualEnding);
            if (block == last)
                break;
        }
        settle.endEditBlock();
        m_freshEdit = false; // closing the joined step announces it again
    } else {
        // Undo or redo: the block formats hold the endings as they were.
        for (QTextBlock block = first;; block = block.next()) {
            block.setUserState(int(formatEnding(block)));
            if (block == last)
                break;
        }
    }
    last = m_document->findBlock(position + charsAdded);
    if (!last.isValid())
        last = m_document->lastBlock();
    const int newSpan = last.blockNumber() - firstNumber + 1;
    const int oldSpan = newSpan - (m_document->blockCount() - int(m_blocks.size()));
    if (oldSpan < 1 || firstNumber + oldSpan > int(m_blocks.size())) {
        rebuildIndex();
        return;
    }
    remeasure(firstNumber, oldSpan, newSpan, {});
}

// When the user breaks a line (Enter, a paste), Qt keeps the old block for the part before the
// break and adds new blocks, without an ending, behind it. The ending the line had belongs
// behind the last of them; the other breaks are new lines, which get the document's usual
// ending.
void ByteDocument::settleNewBlocks(QTextBlock block, const QTextBlock& last) {
    const int typed = int(m_usualEnding);
    QTextBlock origin;
    while (block.isValid()) {
        if (block.userState() != newBlockState) {
            origin = block;
        } else {
            QTextBlock runEnd = block;
            while (runEnd != last && runEnd.next().isValid() &&
                   runEnd.next().userState() == newBlockState)
                runEnd = runEnd.next();
            const int ending = origin.isValid() ? origin.userState() : typed;
            if (origin.isValid())
                origin.setUserState(typed);
            for (QTextBlock run = block; run != runEnd; run = run.next())
                run.setUserState(typed);
            runEnd.setUserState(ending);
            origin = runEnd;
            block = runEnd;
        }
        if (block == last)
            break;
        block = block.next();
    }
}

// Cuts the blocks firstBlock..lastBlock that are longer than a line may be shown into pieces
// joined by Soft endings, as opening the document would; no byte changes. Returns the number
// of cuts (each a character of the QTextDocument).
int ByteDocument::cutLongBlocks(int firstBlock, int lastBlock) {
    int added = 0;
    QTextBlock block = m_document->findBlockByNumber(firstBlock);
    for (int number = firstBlock; block.isValid() && number <= lastBlock; ++number) {
        if (block.length() - 1 > documentloading::longLineLength) {
            const std::vector<int> cuts = cutsOf(block.text());
            const int start = block.position();
            QTextCursor cursor(m_document);
            int done = 0;
            for (int cut : cuts) {
                // The piece behind the cut keeps the ending of the line; the one before it
                // ends in a cut.
                const LineEnding ending = blockEnding(block);
                cursor.setPosition(start + cut + done++);
                cursor.insertBlock(block.blockFormat());
                documentloading::setBlockEnding(block, LineEnding::Soft, m_usualEnding);
                block = block.next();
                documentloading::setBlockEnding(block, ending, m_usualEnding);
            }
            lastBlock += int(cuts.size());
            number += int(cuts.size());
            added += int(cuts.size());
            m_longLines = m_longLines || !cuts.empty();
        }
        block = block.next();
    }
    return added;
}

void ByteDocument::remeasure(int firstBlock, int oldSpan, int newSpan,
                             const std::vector<BlockInfo>& known) {
    // known[i], where given, holds the figures of block firstBlock + i; the first and the last
    // block of the range are measured anyway, since they may hold text from outside it.
    std::vector<BlockInfo> measured;
    measured.reserve(newSpan);
    for (QTextBlock block = m_document->findBlockByNumber(firstBlock);
         block.isValid() && int(measured.size()) < newSpan; block = block.next()) {
        const size_t i = measured.size();
        const bool inside = i > 0 && int(i) + 1 < newSpan && i < known.size();
        measured.push_back(inside ? known[i] : measure(block));
    }
    if (int(measured.size()) != newSpan) {
        rebuildIndex();
        return;
    }
    const auto begin = m_blocks.begin() + firstBlock;
    for (auto it = begin; it != begin + oldSpan; ++it)
        addTotals(*it, -1);
    for (const BlockInfo& info : measured)
        addTotals(info, 1);
    if (oldSpan == newSpan) {
        std::copy(measured.begin(), measured.end(), begin);
    } else {
        m_blocks.erase(begin, begin + oldSpan);
        m_blocks.insert(m_blocks.begin() + firstBlock, measured.begin(), measured.end());
        m_prefix.resize(m_blocks.size() + 1);
    }
    m_prefixValid = std::min(m_prefixValid, firstBlock);
}

qint64 ByteDocument::blockStartOffset(int blockNumber) const {
    blockNumber = std::clamp(blockNumber, 0, int(m_blocks.size()));
    for (; m_prefixValid < blockNumber; ++m_prefixValid)
        m_prefix[m_prefixValid + 1] = m_prefix[m_prefixValid] + m_blocks[m_prefixValid].bytes;
    return m_prefix[blockNumber];
}

int ByteDocument::blockAtOffset(qint64 byteOffset) const {
    const int count = int(m_blocks.size());
    // Extend the valid prefix until it passes the offset, then search within it.
    for (; m_prefixValid < count && m_prefix[m_prefixValid] <= byteOffset; ++m_prefixValid)
        m_prefix[m_prefixValid + 1] = m_prefix[m_prefixValid] + m_blocks[m_prefixValid].bytes;
    const auto begin = m_prefix.begin();
    const auto it = std::upper_bound(begin, begin + m_prefixValid + 1, byteOffset);
    return std::clamp(int(it - begin) - 1, 0, count - 1);
}

qint64 ByteDocument::byteOffsetAt(int position) const {
    if (position <= 0)
        return 0;
    const QTextBlock block = m_document->findBlock(position);
    if (!block.isValid())
        return m_totalBytes;
    const QString text = block.text();
    const int within = std::clamp(position - block.position(), 0, int(text.size()));
    return blockStartOffset(block.blockNumber()) +
           blockByteLength(QStringView(text).first(within), m_usualEnding);
}

int ByteDocument::positionAt(qint64 byteOffset) const {
    if (byteOffset <= 0 || m_blocks.empty())
        return 0;
    if (byteOffset >= m_totalBytes)
        return m_document->characterCount() - 1;
    const int number = blockAtOffset(byteOffset);
    const QTextBlock block = m_document->findBlockByNumber(number);
    qint64 remaining = byteOffset - blockStartOffset(number);
    const QString text = block.text();
    const int separatorLength = lineEndingLength(m_usualEnding);
    qsizetype index = 0;
    while (index < text.size()) {
        qsizetype next = index;
        int length;
        if (text.at(index) == QChar(lineSeparator)) {
            length = separatorLength;
            ++next;
        } else {
            length = gbk::encodedLengthAt(text, next);
        }
        if (remaining < length)
            break;
        remaining -= length;
        index = next;
    }
    return block.position() + int(index);
}

qint64 ByteDocument::characterStart(qint64 byteOffset) const {
    if (byteOffset >= m_totalBytes)
        return m_totalBytes;
    return byteOffsetAt(positionAt(byteOffset));
}

QByteArray ByteDocument::bytes(qint64 from, qint64 to) const {
    return bytesBetween(positionAt(from), positionAt(to));
}

void ByteDocument::appendBytes(const QTextBlock& block, int from, int to, QByteArray& out) const {
    // from/to are positions within the block; to may be one past the text (the separator).
    const QString text = block.text();
    const int textEnd = int(text.size());
    const int start = std::min(from, textEnd);
    appendBlockBytes(QStringView(text).sliced(start, std::max(0, std::min(to, textEnd) - start)),
                     m_usualEnding, out);
    if (to > textEnd && block.next().isValid())
        out.append(lineEndingBytes(blockEnding(block)));
}

QByteArray ByteDocument::bytesBetween(int from, int to) const {
    QByteArray out;
    if (to <= from)
        return out;
    out.reserve(std::max<qint64>(0, byteOffsetAt(to) - byteOffsetAt(from)));
    for (QTextBlock block = m_document->findBlock(from); block.isValid() && block.position() < to;
         block = block.next())
        appendBytes(block, std::max(from - block.position(), 0), to - block.position(), out);
    return out;
}

QByteArray ByteDocument::text() const {
    if (!m_textSnapshot.isNull() && m_snapshotRevision == m_document->revision())
        return m_textSnapshot;
    QByteArray out;
    reserveLarge(out, m_totalBytes + 64); // the encoder wants a little room to spare
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next())
        appendBytes(block, 0, block.length(), out);
    if (out.size() >= snapshotBytes) {
        if (m_textSnapshot.isNull())
            QTimer::singleShot(0, const_cast<ByteDocument*>(this), [this] { dropSnapshot(); });
        m_textSnapshot = out;
        m_snapshotRevision = m_document->revision();
    }
    return out;
}

void ByteDocument::dropSnapshot() const {
    m_textSnapshot = QByteArray();
    m_snapshotRevision = -1;
}

DocumentSettings ByteDocument::settings() const {
    return DocumentSettings{m_document->defaultFont(), m_document->defaultTextOption(),
                            m_document->documentMargin()};
}

void ByteDocument::install(BuiltDocument built) {
    QTextDocument* old = m_document;
    disconnect(old, nullptr, this, nullptr);
    const bool oldIsOurs = old->parent() == m_widget;
    QTextDocument* document = built.document.release();
    document->setParent(m_widget);
    m_widget->setDocument(document); // deletes the widget's first document, which it made
    if (oldIsOurs)
        delete old;
    m_usualEnding = built.usualEnding;
    attach(document);
    m_longLines = built.longLines;
    m_encoding = built.encoding;
    m_blocks = std::move(built.blocks);
    m_totalBytes = 0;
    m_totalLineBreaks = 0;
    m_totalOutsideGbk = 0;
    for (const BlockInfo& info : m_blocks)
        addTotals(info, 1);
    m_prefix.assign(m_blocks.size() + 1, 0);
    m_prefixValid = 0;
    if (int(m_blocks.size()) != document->blockCount())
        rebuildIndex();
    // A freshly loaded document starts with the caret at its first byte.
    m_widget->setTextCursor(QTextCursor(document));
    document->setModified(false);
}

bool ByteDocument::load(const DocumentSource& source, qint64 size, Loading how) {
    const bool inBackground =
        how == Loading::InBackground || (how == Loading::Automatic && size >= backgroundLoadBytes);
    BuiltDocument built = inBackground
                              ? documentloading::buildInBackground(source, settings(), m_widget)
                              : documentloading::build(source, settings());
    m_loadNotLossless = built.notLossless;
    if (!built.document)
        return false;
    install(std::move(built));
    return true;
}

bool ByteDocument::loadText(QByteArrayView bytes, Loading how) {
    return load(DocumentSource{QString(), bytes}, bytes.size(), how);
}

bool ByteDocument::loadFile(const QString& path, Loading how,
                            std::optional<TextEncoding> encoding) {
    // The size only chooses the thread; textfile::Reader checks what the path is.
    return load(DocumentSource{path, {}, encoding}, QFileInfo(path).size(), how);
}

QByteArray ByteDocument::fileBytes() const {
    QByteArray out;
    const textfile::PieceSource pieces = filePieces();
    for (QByteArrayView piece = pieces(); !piece.isEmpty(); piece = pieces())
        out.append(piece);
    return out;
}

textfile::PieceSource ByteDocument::filePieces() const {
    struct Progress {
        QTextBlock block;
        QByteArray piece;
        bool started = false;
    };
    auto progress = std::make_shared<Progress>();
    progress->block = m_document->begin();
    progress->piece.reserve(filePieceBytes + 64 * 1024);
    return [this, progress]() -> QByteArrayView {
        QByteArray& out = progress->piece;
        out.resize(0);
        if (!std::exchange(progress->started, true))
            out.append(textencoding::byteOrderMark(m_encoding));
        while (progress->block.isValid() && out.size() < filePieceBytes) {
            const QTextBlock block = std::exchange(progress->block, progress->block.next());
            if (m_encoding == TextEncoding::Gbk) {
                appendBytes(block, 0, block.length(), out);
                continue;
            }
            textencoding::appendEncoded(block.text(), m_encoding, m_usualEnding, out);
            if (block.next().isValid())
                textencoding::appendLineEnding(blockEnding(block), m_encoding, out);
        }
        return out;
    };
}

void ByteDocument::markModified() {
    m_document->setModified(true);
}

void ByteDocument::loadDocument(DecodedDocument document) {
    install(documentloading::build(std::move(document), settings()));
}

void ByteDocument::replace(int from, int to, QByteArrayView bytes) {
    const QTextBlock first = m_document->findBlock(from);
    const QTextBlock tail = m_document->findBlock(to);
    // The text behind `to` keeps the ending of its line; the replacement's last line joins it.
    const LineEnding tailEnding = blockEnding(tail);
    const int firstNumber = first.blockNumber();
    const int oldSpan = tail.blockNumber() - firstNumber + 1;
    const int oldCount = m_document->blockCount();

    // Decoded and inserted piece by piece, as a load does, within one edit the user can undo.
    DocumentDecoder decoder(documentloading::layoutFor(m_totalBytes - byteOffsetAt(to) +
                                                       byteOffsetAt(from) + bytes.size()),
                            m_usualEnding);
    DecodedDocument piece;
    std::vector<LineEnding> endings;
    std::vector<BlockInfo> blocks;
    QTextCursor cursor(m_document);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    auto insert = [&] {
        cursor.insertText(piece.text);
        endings.insert(endings.end(), piece.endings.begin(), piece.endings.end());
        blocks.insert(blocks.end(), piece.blocks.begin(), piece.blocks.end());
        piece.text.resize(0);
        piece.endings.clear();
        piece.blocks.clear();
    };
    m_editing = true;
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // New blocks take the format of the block they are split from: it starts without an
    // ending, so that only the lines whose ending is not the usual one need a format.
    documentloading::setBlockEnding(cursor.block(), m_usualEnding, m_usualEnding);
    for (qsizetype done = 0; done < bytes.size(); done += textfile::pieceBytes) {
        decoder.decode(
            bytes.sliced(done, std::min(textfile::pieceBytes, bytes.size() - done)), piece);
        insert();
    }
    decoder.finish(piece);
    insert();
    QTextBlock block = m_document->findBlockByNumber(firstNumber);
    for (LineEnding ending : endings) {
        documentloading::setBlockEnding(block, ending, m_usualEnding);
        block = block.next();
    }
    documentloading::setBlockEnding(block, tailEnding, m_usualEnding);
    // The first and the last new block join text that was there: they may now be too long.
    const int lastNumber = firstNumber + int(endings.size());
    const int countBeforeCuts = m_document->blockCount();
    cutLongBlocks(lastNumber, lastNumber);
    if (lastNumber > firstNumber)
        cutLongBlocks(firstNumber, firstNumber);
    const bool cut = m_document->blockCount() != countBeforeCuts;
    cursor.endEditBlock();
    m_editing = false;

    m_longLines = m_longLines || decoder.cutLongLines();
    remeasure(firstNumber, oldSpan, oldSpan + m_document->blockCount() - oldCount,
              cut ? std::vector<BlockInfo>() : blocks);
}

void ByteDocument::setText(QByteArrayView bytes) {
    dropSnapshot(); // the text it is replaced with is all that is needed from here on
    // Only the lines that differ are replaced: whole blocks that the new text shares with the
    // document at its start and at its end stay in the widget as they are. Comparing block by
    // block costs as much as the shared parts, and the old text is never built whole.
    const qsizetype newSize = bytes.size();
    const int lastBlock = int(m_blocks.size()) - 1;
    QByteArray blockBytes;
    auto bytesOf = [&](const QTextBlock& block) -> const QByteArray& {
        blockBytes.resize(0);
        appendBytes(block, 0, block.length(), blockBytes);
        return blockBytes;
    };
    qsizetype start = 0;
    QTextBlock block = m_document->begin();
    for (; block.isValid(); block = block.next()) {
        const QByteArray& own = bytesOf(block);
        if (QByteArrayView(bytes).sliced(start).startsWith(own) &&
            (block.next().isValid() || start + own.size() == newSize))
            start += own.size();
        else
            break;
    }
    if (!block.isValid())
        return; // the same text: nothing changes, the modified flag neither
    int first = block.blockNumber();
    int last = lastBlock;
    qsizetype end = newSize; // where the new text of blocks first..last ends
    for (block = m_document->lastBlock(); block.blockNumber() > first; block = block.previous()) {
        const QByteArray& own = bytesOf(block);
        if (end - own.size() < start || !QByteArrayView(bytes).first(end).endsWith(own))
            break;
        end -= own.size();
        --last;
    }
    // Whole lines are decoded again: the pieces of a cut line together, and a CR with the LF
    // that would follow it on the other side of the edge.
    for (bool widened = true; widened;) {
        widened = false;
        if (first > 0) {
            const LineEnding before = blockEnding(first - 1);
            if (before == LineEnding::Soft ||
                (before == LineEnding::Cr && start < newSize && bytes[start] == '\n')) {
                --first;
                start -= m_blocks[first].bytes;
                widened = true;
            }
        }
        if (last < lastBlock &&
            (blockEnding(last) == LineEnding::Soft ||
             (end > start && end < newSize && bytes[end - 1] == '\r' && bytes[end] == '\n'))) {
            ++last;
            end += m_blocks[last].bytes;
            widened = true;
        }
    }
    const QTextBlock after = m_document->findBlockByNumber(last).next();
    replace(m_document->findBlockByNumber(first).position(),
            after.isValid() ? after.position() : m_document->characterCount() - 1,
            bytes.sliced(start, end - start));
}

bool ByteDocument::isModified() const {
    return m_document->isModified();
}

void ByteDocument::clearModified() {
    m_document->setModified(false);
}
