// The window over the store: which of the document's lines and rows the editor widget holds,
// where the view, the caret and the selection are in it, and the scroll bar that spans the
// whole document while the window holds only part of it.
#include "app/byte_document.h"

#include "app/document_loader.h"
#include "app/document_scroll_bar.h"
#include "text/store_file.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace {

// The window holds this many lines on each side of what it must show.
constexpr qint64 defaultMarginLines = 4000;
qint64 marginLines = defaultMarginLines;

} // namespace

int ByteDocument::visibleLines() const {
    return std::max(1, m_widget->viewport()->height() /
                           std::max(1, m_widget->fontMetrics().lineSpacing()));
}

// The offset of the first character in sight, and of the last. A view whose top is a line
// inside a block shows the bottom pixel of the line above (the space below a line's text is
// counted to the next line): the first line in sight is the one a pixel down.
qint64 ByteDocument::topOffset() const {
    return byteOffsetAt(m_widget->cursorForPosition(QPoint(0, 1)).position());
}

qint64 ByteDocument::bottomOffset() const {
    const QWidget* viewport = m_widget->viewport();
    return byteOffsetAt(
        m_widget->cursorForPosition(QPoint(viewport->width() - 1, viewport->height() - 1))
            .position());
}

// Whether the window holds the offset and the view shows it.
bool ByteDocument::inView(qint64 offset) const {
    return offset >= m_windowStart && offset <= m_windowEnd && offset >= topOffset() &&
           offset <= bottomOffset();
}

// The bytes kept in the window on each side of what it must show, beside the lines: a long
// line is windowed by its rows. A window is laid out anew after every change of many places
// and every jump, so it is kept small: a few hundred ordinary lines, a few dozen rows.
qint64 ByteDocument::marginBytes() {
    return marginLines * 16;
}

qint64 ByteDocument::lineEnd(qint64 line) const {
    const ByteStore& store = *m_store;
    if (line + 1 >= store.lineCount())
        return store.size();
    const qint64 next = store.lineStart(line + 1);
    return next - (next >= 2 && store.bytes(next - 2, next) == "\r\n" ? 2 : 1);
}

// Rows, as longlines::rowCuts cuts a long line (a short line is one row). Cut k of a line is
// at the character that holds its byte k·rowBytes, which characterStart finds from the bytes
// near it: no row is counted from the line's start. Rows are at least four bytes long, so the
// cuts of a line go up one by one.
qint64 ByteDocument::rowStart(qint64 offset) const {
    offset = std::clamp<qint64>(offset, 0, m_store->size());
    const qint64 line = m_store->lineAt(offset);
    const qint64 start = m_store->lineStart(line);
    const qint64 end = lineEnd(line);
    const qint64 row = documentloading::rowBytes();
    if (row <= 0 || end - start <= row)
        return start;
    const qint64 at = std::min(offset, end); // a line break belongs to the last row
    qint64 k = (at - start) / row;
    if (start + k * row >= end)
        --k;
    qint64 found = k > 0 ? characterStart(start + k * row) : start;
    if (start + (k + 1) * row < end) {
        const qint64 next = characterStart(start + (k + 1) * row);
        if (next <= at)
            found = next;
    }
    return found;
}

// The end of the row that begins at rowStart: the next cut, or the end of the line (before
// its break).
qint64 ByteDocument::rowEnd(qint64 rowStart) const {
    const qint64 line = m_store->lineAt(rowStart);
    const qint64 start = m_store->lineStart(line);
    const qint64 end = lineEnd(line);
    const qint64 row = documentloading::rowBytes();
    if (row <= 0 || end - start <= row)
        return end;
    for (qint64 k = (rowStart - start) / row + 1; start + k * row < end; ++k) {
        const qint64 cut = characterStart(start + k * row);
        if (cut > rowStart)
            return cut;
    }
    return end;
}

// The start of the row behind the one that begins at rowStart; -1 after the last.
qint64 ByteDocument::nextRow(qint64 rowStart) const {
    const qint64 end = rowEnd(rowStart);
    const qint64 line = m_store->lineAt(rowStart);
    if (end < lineEnd(line))
        return end;
    return line + 1 < m_store->lineCount() ? m_store->lineStart(line + 1) : -1;
}

// Where the view's top goes to show the offset half a view down. Where lines wrap, a row
// counts as the lines it wraps into, guessed from its bytes (an average character's width is
// about a byte's, a Chinese character's two); the guess is only ever wrong by little, and
// the caret stays in sight. The top may then fall inside a long row.
qint64 ByteDocument::topToShow(qint64 offset) const {
    qint64 lines = visibleLines() / 2;
    qint64 row = rowStart(offset);
    if (m_widget->lineWrapMode() == QPlainTextEdit::NoWrap) {
        for (; lines > 0 && row > 0; --lines)
            row = rowStart(row - 1);
        return row;
    }
    const qint64 lineBytes = std::max(
        8, m_widget->viewport()->width() / std::max(1, m_widget->fontMetrics().averageCharWidth()));
    for (qint64 end = offset;;) {
        const qint64 rowLines = (end - row) / lineBytes;
        if (rowLines >= lines)
            return characterStart(end - lines * lineBytes);
        lines -= rowLines + 1; // the row's lines above `end` and the one `end` is on
        if (lines == 0 || row == 0)
            return row;
        end = row;
        row = rowStart(row - 1);
    }
}

// The end of the rows-th row from the one that begins at rowStart (or of the last).
qint64 ByteDocument::rowsForwardEnd(qint64 rowStart, qint64 rows) const {
    for (; rows > 1; --rows) {
        const qint64 next = nextRow(rowStart);
        if (next < 0)
            break;
        rowStart = next;
    }
    return rowEnd(rowStart);
}

// The document's scroll bar counts in lines; when lines are on average longer than a row, in
// as many positions a line as its rows, a long line's positions spread evenly over its bytes.
qint64 ByteDocument::scrollPositionOf(qint64 offset) const {
    const qint64 line = m_store->lineAt(offset);
    if (m_positionsPerLine == 1)
        return line;
    const qint64 start = m_store->lineStart(line);
    const qint64 length = lineEnd(line) - start;
    const qint64 within =
        length > 0 ? std::min(m_positionsPerLine - 1,
                              (std::min(offset - start, length) * m_positionsPerLine) / length)
                   : 0;
    return line * m_positionsPerLine + within;
}

qint64 ByteDocument::offsetOfScrollPosition(qint64 position) const {
    const qint64 line =
        std::clamp<qint64>(position / m_positionsPerLine, 0, m_store->lineCount() - 1);
    const qint64 start = m_store->lineStart(line);
    const qint64 within = position - line * m_positionsPerLine;
    return rowStart(start + (lineEnd(line) - start) * within / m_positionsPerLine);
}

// The widget's own scroll bar serves while the window holds the whole document.
void ByteDocument::updateScrollBar() {
    m_scrollBar->setOn(m_windowStart > 0 || m_windowEnd < m_store->size());
    if (!m_scrollBar->isOn())
        return;
    const qint64 row = documentloading::rowBytes();
    m_positionsPerLine =
        row > 0 ? std::max<qint64>(1, m_store->size() / m_store->lineCount() / row) : 1;
    const qint64 top = scrollPositionOf(topOffset());
    const qint64 visible =
        m_positionsPerLine == 1
            ? visibleLines()
            : std::max<qint64>(1, scrollPositionOf(bottomOffset()) - top);
    m_scrollBar->setRange(m_store->lineCount() * m_positionsPerLine, visible);
    m_scrollBar->setTop(top);
}

// Puts the view's top on the displayed line that holds a position of the window. The widget
// counts a block it has not laid out yet as one line: the blocks that scrolling lays out can
// move the line's number, which is then asked again.
void ByteDocument::scrollToLineOf(int position) {
    const QTextBlock block = m_document->findBlock(position);
    if (!block.isValid())
        return;
    m_document->documentLayout()->blockBoundingRect(block); // lays the block out
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    const int within = line.isValid() ? line.lineNumber() : 0;
    QScrollBar* bar = m_widget->verticalScrollBar();
    for (int attempt = 0; attempt < 4 && bar->value() != block.firstLineNumber() + within;
         ++attempt)
        bar->setValue(block.firstLineNumber() + within);
}

void ByteDocument::scrollTo(qint64 position) {
    const qint64 offset = offsetOfScrollPosition(position);
    if (offset >= m_windowStart && offset <= m_windowEnd) {
        scrollToLineOf(positionAt(offset));
        checkWindow();
        return;
    }
    windowAround(caretOffset(), anchorOffset(), offset);
}

void ByteDocument::setWindowMargin(qint64 margin) {
    marginLines = margin > 0 ? margin : defaultMarginLines;
}

// The window holds the view and, when they are near it, the caret and the selection's other
// end; one far from the view is kept as an offset (see m_away) and the view stays where it is.
// Around them, marginLines lines, or marginBytes() bytes where those are fewer (rows of a long
// line).
void ByteDocument::windowAround(qint64 caret, qint64 anchor, qint64 top) {
    const ByteStore& store = *m_store;
    qint64 low = rowStart(top);
    qint64 high = rowsForwardEnd(low, visibleLines());
    const qint64 margin = marginBytes();
    const qint64 topLine = store.lineAt(low);
    const qint64 bottomLine = store.lineAt(high);
    for (const qint64 end : {caret, anchor}) {
        const qint64 line = store.lineAt(end);
        if (line >= topLine - 2 * marginLines && line <= bottomLine + 2 * marginLines &&
            end >= low - 2 * margin && end <= high + 2 * margin) {
            const qint64 row = rowStart(end);
            low = std::min(low, row);
            high = std::max(high, rowEnd(row));
        }
    }
    const qint64 start =
        std::max(store.lineStart(std::max<qint64>(0, store.lineAt(low) - marginLines)),
                 rowStart(std::max<qint64>(0, low - margin)));
    const qint64 end =
        std::min(lineEnd(std::min(store.lineCount() - 1, store.lineAt(high) + marginLines)),
                 rowEnd(rowStart(std::min(store.size(), high + margin))));
    installWindow(start, end, caret, anchor, top);
}

// Lays out the window from start to end (row starts and ends), the view's top on the line that
// holds top.
void ByteDocument::installWindow(qint64 start, qint64 end, qint64 caret, qint64 anchor,
                                 qint64 top) {
    const ByteStore& store = *m_store;
    Q_ASSERT(start == rowStart(start) && end >= start && end <= store.size());
    const qint64 firstLine = store.lineAt(start);
    BuiltDocument built = documentloading::build(store.bytes(start, end), m_usualEnding,
                                                 settings(), start - store.lineStart(firstLine));
    built.document->setUndoRedoEnabled(false);
    built.encoding = m_encoding;
    built.usualEnding = m_usualEnding;
    m_windowFirstLine = firstLine;
    m_windowStart = start;
    m_windowEnd = end;
    m_windowStale = false;
    install(std::move(built));
    // While the viewport's updates are off, the widget scrolls without laying out the blocks
    // between its old top and the new one to move the picture; it paints once, when they are
    // back on. The top first, so that showing the caret lays out no blocks to find where it is.
    QWidget* viewport = m_widget->viewport();
    const bool updates = viewport->updatesEnabled();
    viewport->setUpdatesEnabled(false);
    const int topPosition = positionAt(std::clamp(top, start, end));
    scrollToLineOf(topPosition);
    showSelection(anchor, caret);
    scrollToLineOf(topPosition);
    viewport->setUpdatesEnabled(updates);
    updateScrollBar();
}

void ByteDocument::scheduleWindowCheck() {
    if (m_windowCheckPending)
        return;
    m_windowCheckPending = true;
    QTimer::singleShot(0, this, [this] {
        m_windowCheckPending = false;
        checkWindow();
    });
}

// Moves the window when the caret, the selection's other end or the view has come within half
// the margin of one of its edges (that is not the document's), or when it no longer shows
// the lines the store holds.
void ByteDocument::checkWindow() {
    // Blocks of the window stand for lines here (several short lines may share one, which
    // only makes the margin wider): no line of the store needs to be counted.
    const QTextCursor topCursor = m_widget->cursorForPosition(QPoint(0, 0));
    const int topBlock = topCursor.blockNumber();
    const int bottomBlock =
        m_widget->cursorForPosition(QPoint(0, std::max(0, m_widget->viewport()->height() - 1)))
            .blockNumber();
    int low = topBlock;
    int high = bottomBlock;
    if (!m_away) {
        const QTextCursor cursor = m_widget->textCursor();
        QTextCursor anchorCursor = cursor;
        anchorCursor.setPosition(cursor.anchor());
        low = std::min({low, cursor.blockNumber(), anchorCursor.blockNumber()});
        high = std::max({high, cursor.blockNumber(), anchorCursor.blockNumber()});
    }
    // When the view has scrolled far from the caret, the new window follows the view alone;
    // the caret and the selection stay where they are (windowAround).
    // Near an edge is less than half the margin in lines and in bytes: the window holds one of
    // the two in full on each side.
    const int lastBlock = m_document->blockCount() - 1;
    const qint64 halfBytes = marginBytes() / 2;
    const bool nearStart =
        m_windowStart > 0 && low < marginLines / 2 && blockStartOffset(low) < halfBytes;
    const bool nearEnd = m_windowEnd < m_store->size() && lastBlock - high < marginLines / 2 &&
                         m_totalBytes - blockStartOffset(high + 1) < halfBytes;
    if (nearStart || nearEnd || m_windowStale)
        windowAround(caretOffset(), anchorOffset(), byteOffsetAt(topCursor.position()));
}

// After a change of the store that did not come from the window: the caret and the
// selection's other end move with the text around them (into the change's end when they were
// inside it, or always, for undo and redo), and the window is shown anew.
void ByteDocument::afterStoreChange(ByteStore::Change change, bool caretToEnd) {
    auto moved = [&](qint64 offset) {
        if (caretToEnd)
            return change.newEnd;
        if (offset <= change.from)
            return offset;
        if (offset >= change.oldEnd)
            return offset + change.newEnd - change.oldEnd;
        return change.newEnd;
    };
    showAfterChange(moved(caretOffset()), moved(anchorOffset()));
    if (caretToEnd)
        m_widget->ensureCursorVisible();
}

// Shows the window anew after the store changed, the view where it was when the caret is
// still in sight from there.
void ByteDocument::showAfterChange(qint64 caret, qint64 anchor, qint64 outsideGbk) {
    const qint64 top = topOffset();
    const bool seen = caret >= top && caret <= bottomOffset();
    m_storeOutsideGbk = outsideGbk >= 0 ? outsideGbk : storefile::countFourByteSequences(*m_store);
    windowAround(caret, anchor, seen ? top : topToShow(caret));
}

qint64 ByteDocument::caretOffset() const {
    return m_away ? m_away->caret : byteOffsetAt(m_widget->textCursor().position());
}

qint64 ByteDocument::anchorOffset() const {
    return m_away ? m_away->anchor : byteOffsetAt(m_widget->textCursor().anchor());
}

// The widget's cursor shows what the window holds of the selection; an end outside it is
// kept in m_away, and the caret is hidden while it is not in the window.
void ByteDocument::showSelection(qint64 anchor, qint64 caret) {
    anchor = std::clamp<qint64>(anchor, 0, m_store->size());
    caret = std::clamp<qint64>(caret, 0, m_store->size());
    auto inWindow = [this](qint64 offset) {
        return offset >= m_windowStart && offset <= m_windowEnd;
    };
    m_settingCursor = true;
    QTextCursor cursor(m_document);
    cursor.setPosition(positionAt(std::clamp(anchor, m_windowStart, m_windowEnd)));
    cursor.setPosition(positionAt(std::clamp(caret, m_windowStart, m_windowEnd)),
                       QTextCursor::KeepAnchor);
    m_widget->setTextCursor(cursor);
    m_settingCursor = false;
    m_shownAnchor = cursor.anchor();
    if (inWindow(anchor) && inWindow(caret))
        m_away.reset();
    else
        m_away = Away{caret, anchor};
    m_widget->setCursorWidth(inWindow(caret) ? m_caretWidth : 0);
}

void ByteDocument::setSelection(qint64 anchor, qint64 caret) {
    breakTyping();
    anchor = characterStart(anchor);
    caret = characterStart(caret);
    // The view goes to the caret unless it is in sight already.
    const bool seen = inView(caret);
    windowAround(caret, anchor, seen ? topOffset() : topToShow(caret));
    if (!seen)
        m_widget->ensureCursorVisible();
}

void ByteDocument::selectAll() {
    breakTyping();
    windowAround(m_store->size(), 0, topOffset());
}

void ByteDocument::bringCaretBack() {
    if (!m_away)
        return;
    const qint64 caret = m_away->caret;
    windowAround(caret, m_away->anchor, topToShow(caret));
    m_widget->ensureCursorVisible();
}

void ByteDocument::onWidgetCursorMoved() {
    if (m_settingCursor || !m_away)
        return;
    // The caret moved in the window (a click, a key). A selection that still starts where the
    // window showed its far end keeps that end; otherwise the selection is the widget's.
    const QTextCursor cursor = m_widget->textCursor();
    const qint64 anchor = m_away->anchor;
    if (cursor.hasSelection() && cursor.anchor() == m_shownAnchor &&
        (anchor < m_windowStart || anchor > m_windowEnd)) {
        m_away = Away{byteOffsetAt(cursor.position()), anchor};
        m_widget->setCursorWidth(m_caretWidth);
        return;
    }
    m_away.reset();
    m_widget->setCursorWidth(m_caretWidth);
}
