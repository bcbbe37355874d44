#include "app/editor_control.h"

#include "app/document_loader.h"
#include "text/gbk_codec.h"
#include "text/text_file.h"

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// The user state of a block Qt has just split off another; every other block holds its
// LineEnding.
constexpr int newBlockState = -1;

// Texts from this size on are loaded on a worker thread: below it a load takes a few dozen
// milliseconds at most.
constexpr qsizetype backgroundLoadBytes = 1 << 20;

} // namespace

EditorControl::EditorControl(QPlainTextEdit* widget) : QObject(widget), m_widget(widget) {
    attach(widget->document());
    rebuildIndex();
}

void EditorControl::attach(QTextDocument* document) {
    m_document = document;
    connect(document, &QTextDocument::contentsChange, this, &EditorControl::onContentsChange);
}

LineEnding EditorControl::blockEnding(const QTextBlock& block) const {
    const int state = block.userState();
    if (state < int(LineEnding::Lf) || state > int(LineEnding::Soft))
        return m_usualEnding;
    return LineEnding(state);
}

LineEnding EditorControl::blockEnding(int blockNumber) const {
    return blockEnding(m_document->findBlockByNumber(blockNumber));
}

BlockInfo EditorControl::measure(const QTextBlock& block) const {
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

void EditorControl::addTotals(const BlockInfo& info, int sign) {
    m_totalBytes += sign * qint64(info.bytes);
    m_totalLineBreaks += sign * qint64(info.lineBreaks);
    m_totalOutsideGbk += sign * qint64(info.outsideGbk);
}

void EditorControl::rebuildIndex() {
    m_blocks.clear();
    m_blocks.reserve(m_document->blockCount());
    m_totalBytes = 0;
    m_totalLineBreaks = 0;
    m_totalOutsideGbk = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        if (block.userState() == newBlockState)
            block.setUserState(int(m_usualEnding));
        const BlockInfo info = measure(block);
        m_blocks.push_back(info);
        addTotals(info, 1);
    }
    m_prefix.assign(m_blocks.size() + 1, 0);
    m_prefixValid = 0;
}

void EditorControl::onContentsChange(int position, int charsRemoved, int charsAdded) {
    Q_UNUSED(charsRemoved);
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
    settleNewBlocks(first, last);
    const int firstNumber = first.blockNumber();
    const int newSpan = last.blockNumber() - firstNumber + 1;
    const int oldSpan = newSpan - (m_document->blockCount() - int(m_blocks.size()));
    if (oldSpan < 1 || firstNumber + oldSpan > int(m_blocks.size())) {
        rebuildIndex();
        return;
    }
    remeasure(firstNumber, oldSpan, newSpan, {});
}

// When the user breaks a line (Enter, a paste, an undo), Qt keeps the old block for the part
// before the break and adds new blocks, without an ending, behind it. The ending the line had
// belongs behind the last of them; the other breaks are new lines, which get the document's
// usual ending.
void EditorControl::settleNewBlocks(QTextBlock block, const QTextBlock& last) {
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

void EditorControl::remeasure(int firstBlock, int oldSpan, int newSpan,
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

qint64 EditorControl::blockStartOffset(int blockNumber) const {
    blockNumber = std::clamp(blockNumber, 0, int(m_blocks.size()));
    for (; m_prefixValid < blockNumber; ++m_prefixValid)
        m_prefix[m_prefixValid + 1] = m_prefix[m_prefixValid] + m_blocks[m_prefixValid].bytes;
    return m_prefix[blockNumber];
}

int EditorControl::blockAtOffset(qint64 byteOffset) const {
    const int count = int(m_blocks.size());
    // Extend the valid prefix until it passes the offset, then search within it.
    for (; m_prefixValid < count && m_prefix[m_prefixValid] <= byteOffset; ++m_prefixValid)
        m_prefix[m_prefixValid + 1] = m_prefix[m_prefixValid] + m_blocks[m_prefixValid].bytes;
    const auto begin = m_prefix.begin();
    const auto it = std::upper_bound(begin, begin + m_prefixValid + 1, byteOffset);
    return std::clamp(int(it - begin) - 1, 0, count - 1);
}

qint64 EditorControl::byteLength() const {
    return m_totalBytes;
}

int EditorControl::lineCount() const {
    return int(1 + m_totalLineBreaks);
}

qint64 EditorControl::byteOffsetAt(int position) const {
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

int EditorControl::positionAt(qint64 byteOffset) const {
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

void EditorControl::appendBytes(const QTextBlock& block, int from, int to, QByteArray& out) const {
    // from/to are positions within the block; to may be one past the text (the separator).
    const QString text = block.text();
    const int textEnd = int(text.size());
    const int start = std::min(from, textEnd);
    appendBlockBytes(QStringView(text).sliced(start, std::max(0, std::min(to, textEnd) - start)),
                     m_usualEnding, out);
    if (to > textEnd && block.next().isValid())
        out.append(lineEndingBytes(blockEnding(block)));
}

QByteArray EditorControl::bytesBetween(int from, int to) const {
    QByteArray out;
    if (to <= from)
        return out;
    out.reserve(std::max<qint64>(0, byteOffsetAt(to) - byteOffsetAt(from)));
    for (QTextBlock block = m_document->findBlock(from); block.isValid() && block.position() < to;
         block = block.next())
        appendBytes(block, std::max(from - block.position(), 0), to - block.position(), out);
    return out;
}

QByteArray EditorControl::text() const {
    QByteArray out;
    reserveLarge(out, m_totalBytes + 64); // the encoder wants a little room to spare
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next())
        appendBytes(block, 0, block.length(), out);
    return out;
}

DocumentSettings EditorControl::settings() const {
    return DocumentSettings{m_document->defaultFont(), m_document->defaultTextOption(),
                            m_document->documentMargin()};
}

void EditorControl::install(BuiltDocument built) {
    QTextDocument* old = m_document;
    disconnect(old, nullptr, this, nullptr);
    const bool oldIsOurs = old->parent() == m_widget;
    QTextDocument* document = built.document.release();
    document->setParent(m_widget);
    m_widget->setDocument(document); // deletes the widget's first document, which it made
    if (oldIsOurs)
        delete old;
    attach(document);
    m_usualEnding = built.usualEnding;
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
    showLongLineNotice();
}

bool EditorControl::load(const DocumentSource& source, qint64 size, Loading how) {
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

bool EditorControl::loadText(QByteArrayView bytes, Loading how) {
    return load(DocumentSource{QString(), bytes}, bytes.size(), how);
}

bool EditorControl::loadFile(const QString& path, Loading how,
                             std::optional<TextEncoding> encoding) {
    // The size only chooses the thread; textfile::Reader checks what the path is.
    return load(DocumentSource{path, {}, encoding}, QFileInfo(path).size(), how);
}

QByteArray EditorControl::fileBytes() const {
    if (m_encoding == TextEncoding::Gbk)
        return text();
    QByteArray out;
    // UTF-8 takes at most 3 bytes where GBK takes 2, UTF-16 at most 2 where GBK takes 1.
    const bool utf8 = m_encoding == TextEncoding::Utf8 || m_encoding == TextEncoding::Utf8Bom;
    reserveLarge(out, (utf8 ? m_totalBytes * 3 / 2 : m_totalBytes * 2) + 64);
    out.append(textencoding::byteOrderMark(m_encoding));
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        textencoding::appendEncoded(block.text(), m_encoding, m_usualEnding, out);
        if (block.next().isValid())
            textencoding::appendLineEnding(blockEnding(block), m_encoding, out);
    }
    return out;
}

void EditorControl::markModified() {
    m_document->setModified(true);
}

void EditorControl::loadDocument(DecodedDocument document) {
    install(documentloading::build(std::move(document), settings()));
}

void EditorControl::replaceRange(int from, int to, QByteArrayView bytes) {
    const QTextBlock first = m_document->findBlock(from);
    const QTextBlock tail = m_document->findBlock(to);
    // The text behind `to` keeps the ending of its line; the replacement's last line joins it.
    const int tailEnding = tail.userState();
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
    for (qsizetype done = 0; done < bytes.size(); done += textfile::pieceBytes) {
        decoder.decode(bytes.sliced(done, std::min(textfile::pieceBytes, bytes.size() - done)),
                       piece);
        insert();
    }
    decoder.finish(piece);
    insert();
    cursor.endEditBlock();
    m_editing = false;

    QTextBlock block = m_document->findBlockByNumber(firstNumber);
    for (LineEnding ending : endings) {
        block.setUserState(int(ending));
        block = block.next();
    }
    block.setUserState(tailEnding);
    remeasure(firstNumber, oldSpan, oldSpan + m_document->blockCount() - oldCount, blocks);
    if (!m_longLines && decoder.cutLongLines()) {
        m_longLines = true;
        m_document->setUndoRedoEnabled(false);
        showLongLineNotice();
    }
}

void EditorControl::setText(QByteArrayView bytes) {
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
    replaceRange(m_document->findBlockByNumber(first).position(),
                 after.isValid() ? after.position() : m_document->characterCount() - 1,
                 bytes.sliced(start, end - start));
}

qint64 EditorControl::selectionStart() const {
    return byteOffsetAt(m_widget->textCursor().selectionStart());
}

qint64 EditorControl::selectionLength() const {
    QTextCursor cursor = m_widget->textCursor();
    return byteOffsetAt(cursor.selectionEnd()) - byteOffsetAt(cursor.selectionStart());
}

void EditorControl::setSelectionStart(qint64 byteOffset) {
    QTextCursor cursor = m_widget->textCursor();
    cursor.setPosition(positionAt(byteOffset));
    m_widget->setTextCursor(cursor);
}

void EditorControl::setSelectionLength(qint64 byteCount) {
    QTextCursor cursor = m_widget->textCursor();
    const int start = cursor.selectionStart();
    const qint64 startOffset = byteOffsetAt(start);
    cursor.setPosition(start);
    cursor.setPosition(positionAt(startOffset + std::max<qint64>(0, byteCount)),
                       QTextCursor::KeepAnchor);
    m_widget->setTextCursor(cursor);
}

QByteArray EditorControl::selectedText() const {
    QTextCursor cursor = m_widget->textCursor();
    return bytesBetween(cursor.selectionStart(), cursor.selectionEnd());
}

void EditorControl::insertText(QByteArrayView bytes) {
    const QTextCursor cursor = m_widget->textCursor();
    const int from = cursor.selectionStart();
    const int charactersAfter = m_document->characterCount() - cursor.selectionEnd();
    replaceRange(from, cursor.selectionEnd(), bytes);
    QTextCursor caret(m_document);
    caret.setPosition(m_document->characterCount() - charactersAfter);
    m_widget->setTextCursor(caret);
}

void EditorControl::showLongLineNotice() {
    if (!m_longLines) {
        delete m_longLineNotice;
        return;
    }
    QStatusBar* bar = m_statusBar;
    if (!bar || m_longLineNotice)
        return;
    m_longLineNotice = new QLabel(QStringLiteral("超长行已分段显示，不能撤销"), bar);
    m_longLineNotice->setObjectName(QStringLiteral("长行提示"));
    m_longLineNotice->setToolTip(
        QStringLiteral("此文件有超过 %1 个字符的行。这样的行分成若干段显示，以便编辑不会变慢；"
                       "保存时各段照原样连在一起。分段处不能撤销，所以本文件的撤销已关闭。")
            .arg(documentloading::longLineLength));
    bar->addPermanentWidget(m_longLineNotice);
}

void EditorControl::setFocus() {
    // The search buttons call this from their own dialog, another top-level window: focusing
    // the widget alone would leave the keyboard with the button.
    m_widget->activateWindow();
    m_widget->setFocus(Qt::OtherFocusReason);
}
bool EditorControl::isModified() const {
    return m_document->isModified();
}
void EditorControl::clearModified() {
    m_document->setModified(false);
}
void EditorControl::undo() {
    m_widget->undo();
}
void EditorControl::redo() {
    m_widget->redo();
}
void EditorControl::cut() {
    m_widget->cut();
}
void EditorControl::copy() {
    m_widget->copy();
}
void EditorControl::paste() {
    m_widget->paste();
}

void EditorControl::deleteSelection() {
    QTextCursor cursor = m_widget->textCursor();
    if (cursor.hasSelection()) {
        cursor.removeSelectedText();
        m_widget->setTextCursor(cursor);
    }
}

void EditorControl::selectAll() {
    m_widget->selectAll();
}

QFont EditorControl::font() const {
    return m_widget->font();
}
void EditorControl::setFont(const QFont& font) {
    m_widget->setFont(font);
}

QColor EditorControl::textColor() const {
    return m_widget->palette().color(QPalette::Text);
}

void EditorControl::setTextColor(const QColor& color) {
    QPalette palette = m_widget->palette();
    palette.setColor(QPalette::Active, QPalette::Text, color);
    palette.setColor(QPalette::Inactive, QPalette::Text, color);
    m_widget->setPalette(palette);
}

QColor EditorControl::backgroundColor() const {
    return m_widget->palette().color(QPalette::Base);
}

void EditorControl::setBackgroundColor(const QColor& color) {
    QPalette palette = m_widget->palette();
    palette.setColor(QPalette::Active, QPalette::Base, color);
    palette.setColor(QPalette::Inactive, QPalette::Base, color);
    m_widget->setPalette(palette);
}

int EditorControl::width() const {
    return m_widget->width();
}
int EditorControl::height() const {
    return m_widget->height();
}
void EditorControl::setWidth(int width) {
    m_widget->resize(std::max(0, width), m_widget->height());
}
void EditorControl::setHeight(int height) {
    m_widget->resize(m_widget->width(), std::max(0, height));
}
