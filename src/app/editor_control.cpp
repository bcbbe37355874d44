#include "app/editor_control.h"

#include "app/gbk_codec.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

EditorControl::EditorControl(QPlainTextEdit* widget)
    : QObject(widget), m_widget(widget), m_document(widget->document()) {
    connect(m_document, &QTextDocument::contentsChange, this, &EditorControl::onContentsChange);
    rebuildIndex();
}

LineEnding EditorControl::blockEnding(const QTextBlock& block) const {
    auto ending = LineEnding(block.userState());
    if (ending < LineEnding::Lf || ending > LineEnding::Soft)
        return m_usualEnding;
    return ending;
}

uint32_t EditorControl::blockByteLength(const QTextBlock& block) const {
    uint32_t length = uint32_t(gbk::encodedLength(block.text()));
    if (block.next().isValid())
        length += lineEndingLength(blockEnding(block));
    return length;
}

void EditorControl::rebuildIndex() {
    m_blockBytes.clear();
    m_blockBytes.reserve(m_document->blockCount());
    m_totalBytes = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        uint32_t length = blockByteLength(block);
        m_blockBytes.push_back(length);
        m_totalBytes += length;
    }
    m_prefix.assign(m_blockBytes.size() + 1, 0);
    m_prefixValid = 0;
}

void EditorControl::onContentsChange(int position, int charsRemoved, int charsAdded) {
    Q_UNUSED(charsRemoved);
    if (m_indexPaused)
        return;
    const int newCount = m_document->blockCount();
    const int oldCount = int(m_blockBytes.size());
    if (oldCount == 0) {
        rebuildIndex();
        return;
    }
    QTextBlock first = m_document->findBlock(position);
    if (!first.isValid())
        first = m_document->lastBlock();
    // The block before the change may have lost or gained its line ending (it can become or
    // stop being the last block), so it is measured again too.
    if (first.previous().isValid())
        first = first.previous();
    QTextBlock last = m_document->findBlock(position + charsAdded);
    if (!last.isValid())
        last = m_document->lastBlock();
    const int firstNumber = first.blockNumber();
    const int newSpan = last.blockNumber() - firstNumber + 1;
    const int oldSpan = newSpan - (newCount - oldCount);
    if (oldSpan < 0 || firstNumber + oldSpan > oldCount) {
        rebuildIndex();
        return;
    }
    std::vector<uint32_t> lengths;
    lengths.reserve(newSpan);
    for (QTextBlock block = first; block.isValid() && int(lengths.size()) < newSpan;
         block = block.next())
        lengths.push_back(blockByteLength(block));
    for (int i = 0; i < oldSpan; ++i)
        m_totalBytes -= m_blockBytes[firstNumber + i];
    for (uint32_t length : lengths)
        m_totalBytes += length;
    auto begin = m_blockBytes.begin() + firstNumber;
    if (oldSpan == newSpan) {
        std::copy(lengths.begin(), lengths.end(), begin);
    } else {
        m_blockBytes.erase(begin, begin + oldSpan);
        m_blockBytes.insert(m_blockBytes.begin() + firstNumber, lengths.begin(), lengths.end());
        m_prefix.resize(m_blockBytes.size() + 1);
    }
    m_prefixValid = std::min(m_prefixValid, firstNumber);
}

qint64 EditorControl::blockStartOffset(int blockNumber) const {
    blockNumber = std::clamp(blockNumber, 0, int(m_blockBytes.size()));
    if (blockNumber > m_prefixValid) {
        for (int i = std::max(m_prefixValid, 0); i < blockNumber; ++i)
            m_prefix[i + 1] = m_prefix[i] + m_blockBytes[i];
        m_prefixValid = blockNumber;
    }
    return m_prefix[blockNumber];
}

int EditorControl::blockAtOffset(qint64 byteOffset) const {
    const int count = int(m_blockBytes.size());
    // Extend the valid prefix until it passes the offset, then search within it.
    if (m_prefixValid < count && m_prefix[m_prefixValid] <= byteOffset) {
        int i = m_prefixValid;
        while (i < count && m_prefix[i] + m_blockBytes[i] <= byteOffset) {
            m_prefix[i + 1] = m_prefix[i] + m_blockBytes[i];
            ++i;
        }
        if (i < count)
            m_prefix[i + 1] = m_prefix[i] + m_blockBytes[i];
        m_prefixValid = std::min(i + 1, count);
        if (i < count)
            return i;
        return count - 1;
    }
    auto begin = m_prefix.begin();
    auto end = m_prefix.begin() + m_prefixValid + 1;
    auto it = std::upper_bound(begin, end, byteOffset);
    return std::clamp(int(it - begin) - 1, 0, count - 1);
}

qint64 EditorControl::byteLength() const { return m_totalBytes; }

int EditorControl::lineCount() const { return m_document->blockCount(); }

qint64 EditorControl::byteOffsetAt(int position) const {
    QTextBlock block = m_document->findBlock(position);
    if (!block.isValid())
        return m_totalBytes;
    int within = position - block.position();
    const QString text = block.text();
    within = std::clamp(within, 0, int(text.size()));
    return blockStartOffset(block.blockNumber()) +
           gbk::encodedLength(QStringView(text).first(within));
}

int EditorControl::positionAt(qint64 byteOffset) const {
    if (byteOffset <= 0 || m_blockBytes.empty())
        return 0;
    if (byteOffset >= m_totalBytes)
        return m_document->characterCount() - 1;
    int number = blockAtOffset(byteOffset);
    QTextBlock block = m_document->findBlockByNumber(number);
    qint64 remaining = byteOffset - blockStartOffset(number);
    const QString text = block.text();
    qsizetype index = 0;
    while (index < text.size()) {
        qsizetype next = index;
        int length = gbk::encodedLengthAt(text, next);
        if (remaining < length)
            break;
        remaining -= length;
        index = next;
    }
    return block.position() + int(index);
}

void EditorControl::appendBlockBytes(const QTextBlock& block, int from, int to,
                                     QByteArray& out) const {
    // from/to are positions within the block; to may be one past the text (the separator).
    const QString text = block.text();
    const int textEnd = int(text.size());
    gbk::appendEncoded(QStringView(text).sliced(std::min(from, textEnd),
                                                std::max(0, std::min(to, textEnd) - from)),
                       out);
    if (to > textEnd && block.next().isValid())
        out.append(lineEndingBytes(blockEnding(block)));
}

QByteArray EditorControl::bytesBetween(int from, int to) const {
    QByteArray out;
    if (to <= from)
        return out;
    out.reserve(std::max<qint64>(0, byteOffsetAt(to) - byteOffsetAt(from)));
    for (QTextBlock block = m_document->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        int start = std::max(from - block.position(), 0);
        int end = to - block.position();
        appendBlockBytes(block, start, end, out);
    }
    return out;
}

QByteArray EditorControl::text() const {
    QByteArray out;
    out.reserve(m_totalBytes);
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next())
        appendBlockBytes(block, 0, block.length(), out);
    return out;
}

void EditorControl::loadDocument(DecodedDocument document) {
    m_usualEnding = document.usualEnding;
    m_indexPaused = true; // rebuilt once below instead of per change
    m_document->setPlainText(document.text);
    m_indexPaused = false;
    size_t i = 0;
    for (QTextBlock block = m_document->begin(); block.isValid() && i < document.endings.size();
         block = block.next(), ++i)
        block.setUserState(int(document.endings[i]));
    rebuildIndex();
    m_document->setModified(false);
    // A freshly loaded document starts with the caret at its first byte, as typing after an
    // open expects; the widget's own cursor would otherwise have been pushed to the end.
    m_widget->setTextCursor(QTextCursor(m_document));
}

void EditorControl::loadText(QByteArrayView bytes) { loadDocument(decodeDocument(bytes)); }

void EditorControl::setText(QByteArrayView bytes) {
    const bool wasModified = m_document->isModified();
    if (bytes == QByteArrayView(text())) {
        m_document->setModified(wasModified);
        return;
    }
    DecodedDocument document = decodeDocument(bytes);
    QTextCursor cursor(m_document);
    m_indexPaused = true;
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(document.text);
    cursor.endEditBlock();
    m_indexPaused = false;
    size_t i = 0;
    for (QTextBlock block = m_document->begin(); block.isValid() && i < document.endings.size();
         block = block.next(), ++i)
        block.setUserState(int(document.endings[i]));
    if (!document.endings.empty())
        m_usualEnding = document.usualEnding;
    rebuildIndex();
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
    DecodedDocument document = decodeDocument(bytes);
    QTextCursor cursor = m_widget->textCursor();
    cursor.insertText(document.text);
    m_widget->setTextCursor(cursor);
}

void EditorControl::setFocus() { m_widget->setFocus(Qt::OtherFocusReason); }
bool EditorControl::isModified() const { return m_document->isModified(); }
void EditorControl::clearModified() { m_document->setModified(false); }
void EditorControl::undo() { m_widget->undo(); }
void EditorControl::cut() { m_widget->cut(); }
void EditorControl::copy() { m_widget->copy(); }
void EditorControl::paste() { m_widget->paste(); }

void EditorControl::deleteSelection() {
    QTextCursor cursor = m_widget->textCursor();
    if (cursor.hasSelection()) {
        cursor.removeSelectedText();
        m_widget->setTextCursor(cursor);
    }
}

void EditorControl::selectAll() { m_widget->selectAll(); }

QFont EditorControl::font() const { return m_widget->font(); }
void EditorControl::setFont(const QFont& font) { m_widget->setFont(font); }

QColor EditorControl::textColor() const { return m_widget->palette().color(QPalette::Text); }

void EditorControl::setTextColor(const QColor& color) {
    QPalette palette = m_widget->palette();
    palette.setColor(QPalette::Active, QPalette::Text, color);
    palette.setColor(QPalette::Inactive, QPalette::Text, color);
    m_widget->setPalette(palette);
}

QColor EditorControl::backgroundColor() const { return m_widget->palette().color(QPalette::Base); }

void EditorControl::setBackgroundColor(const QColor& color) {
    QPalette palette = m_widget->palette();
    palette.setColor(QPalette::Active, QPalette::Base, color);
    palette.setColor(QPalette::Inactive, QPalette::Base, color);
    m_widget->setPalette(palette);
}

int EditorControl::width() const { return m_widget->width(); }
int EditorControl::height() const { return m_widget->height(); }
void EditorControl::setWidth(int width) { m_widget->resize(std::max(0, width), m_widget->height()); }
void EditorControl::setHeight(int height) { m_widget->resize(m_widget->width(), std::max(0, height)); }
