#include "app/byte_document.h"

#include "app/document_loader.h"
#include "app/document_scroll_bar.h"
#include "text/gbk_characters.h"
#include "text/gbk_codec.h"
#include "text/long_lines.h"
#include "text/store_file.h"
#include "text/text_file.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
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

// Files from this size on are read on a worker thread: below it a load takes a few dozen
// milliseconds at most.
constexpr qsizetype backgroundLoadBytes = 1 << 20;

// A save writes the file in pieces of about this size.
constexpr qsizetype filePieceBytes = 1 << 20;

// The window holds this many lines on each side of what it must show.
constexpr qint64 defaultMarginLines = 4000;
qint64 marginLines = defaultMarginLines;

// Counted over the store's stretches on every core.
qint64 countOutsideGbk(const ByteStore& store) {
    return storefile::countFourByteSequences(store);
}

// The ending of the first line that has one, or the platform's.
LineEnding firstEnding(const ByteStore& store) {
    if (store.lineCount() < 2)
        return platformLineEnding();
    const qint64 next = store.lineStart(1);
    if (store.bytes(next - 2, next) == "\r\n")
        return LineEnding::CrLf;
    return store.bytes(next - 1, next) == "\n" ? LineEnding::Lf : LineEnding::Cr;
}

} // namespace

ByteDocument::ByteDocument(QPlainTextEdit* widget) : QObject(widget), m_widget(widget) {
    attach(widget->document());
    rebuildIndex();
    connect(widget, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        onWidgetCursorMoved();
        scheduleWindowCheck();
    });
    m_caretWidth = widget->cursorWidth();
    connect(widget->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        scheduleWindowCheck();
        if (m_scrollBar->isOn())
            m_scrollBar->setTop(scrollPositionOf(topOffset()));
    });
    m_scrollBar = new DocumentScrollBar(widget);
    connect(m_scrollBar, &DocumentScrollBar::topRequested, this, &ByteDocument::scrollTo);
    load(DocumentSource{}, 0, Loading::Direct);
}

int ByteDocument::visibleLines() const {
    return std::max(1, m_widget->viewport()->height() /
                           std::max(1, m_widget->fontMetrics().lineSpacing()));
}

// The offset of the first character in sight, and of the last.
qint64 ByteDocument::topOffset() const {
    return byteOffsetAt(m_widget->cursorForPosition(QPoint(0, 0)).position());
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
// line is windowed by its rows.
qint64 ByteDocument::marginBytes() {
    return marginLines * 64;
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

qint64 ByteDocument::rowsBack(qint64 offset, qint64 rows) const {
    qint64 row = rowStart(offset);
    for (; rows > 0 && row > 0; --rows)
        row = rowStart(row - 1);
    return row;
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

void ByteDocument::scrollTo(qint64 position) {
    const qint64 offset = offsetOfScrollPosition(position);
    if (offset >= m_windowStart && offset <= m_windowEnd) {
        const QTextBlock block = m_document->findBlock(positionAt(offset));
        m_widget->verticalScrollBar()->setValue(block.firstLineNumber());
        checkWindow();
        return;
    }
    windowAround(caretOffset(), anchorOffset(), offset);
}

bool ByteDocument::holdsUndecodableBytes() const {
    bool found = false;
    m_store->forEachLineRun([&found](QByteArrayView run, qint64) {
        found = textencoding::holdsPlaceholders(gbk::decode(run));
        return !found;
    });
    return found;
}

std::optional<char32_t> ByteDocument::firstCharacterNotInEncoding() const {
    if (!textencoding::isLegacy(m_encoding))
        return std::nullopt;
    std::optional<char32_t> found;
    m_store->forEachLineRun([&](QByteArrayView run, qint64) {
        found = textencoding::firstUnencodable(gbk::decode(run), m_encoding);
        return !found;
    });
    return found;
}

void ByteDocument::setWindowMargin(qint64 margin) {
    marginLines = margin > 0 ? margin : defaultMarginLines;
}

void ByteDocument::attach(QTextDocument* document) {
    m_document = document;
    connect(document, &QTextDocument::contentsChange, this, &ByteDocument::onContentsChange);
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
    if (m_settlingWindow)
        return; // a window's own settling is taken in with the change that caused it
    QTextBlock first = m_document->findBlock(position);
    if (!first.isValid())
        first = m_document->lastBlock();
    QTextBlock last = m_document->findBlock(position + charsAdded);
    if (!last.isValid())
        last = m_document->lastBlock();
    while (first.previous().isValid() && first.userState() == newBlockState)
        first = first.previous();
    const int firstNumber = first.blockNumber();
    // The window has no history of its own: every change is the user's edit. Cutting a line
    // that grew too long adds blocks anywhere in it; the blocks behind it stay as they were.
    const int blocksBehind = m_document->blockCount() - 1 - last.blockNumber();
    m_settlingWindow = true;
    settleNewBlocks(first, last);
    bool tooLong = false;
    for (QTextBlock block = first; block.isValid() && !tooLong; block = block.next()) {
        tooLong = block.length() - 1 > documentloading::longLineLength;
        if (block == last)
            break;
    }
    if (tooLong) {
        // In one edit block, so that the widget lays a line cut into many pieces out once (an
        // edit block costs a repaint of the whole view: typing goes without).
        QTextCursor settle(m_document);
        settle.beginEditBlock();
        cutLongBlocks(firstNumber, last.blockNumber());
        settle.endEditBlock();
    }
    m_settlingWindow = false;
    last = m_document->findBlockByNumber(m_document->blockCount() - 1 - blocksBehind);
    const int newSpan = last.blockNumber() - firstNumber + 1;
    const int oldSpan = newSpan - (m_document->blockCount() - int(m_blocks.size()));
    const qint64 oldBreaks = m_totalLineBreaks;
    const qint64 oldOutside = m_totalOutsideGbk;
    if (oldSpan < 1 || firstNumber + oldSpan > int(m_blocks.size())) {
        const qint64 oldBytes = m_totalBytes;
        rebuildIndex();
        mirror(0, 0, oldBytes, m_document->blockCount(), oldBreaks, oldOutside);
        return;
    }
    const qint64 localStart = blockStartOffset(firstNumber);
    qint64 oldBytes = 0;
    for (int i = firstNumber; i < firstNumber + oldSpan; ++i)
        oldBytes += m_blocks[size_t(i)].bytes;
    remeasure(firstNumber, oldSpan, newSpan);
    mirror(firstNumber, localStart, oldBytes, newSpan, oldBreaks, oldOutside);
}

// Takes an edit of the window into the store: the bytes of the blocks it touched, less what
// they share with the store at either end, so that typing adds a character at a time.
void ByteDocument::mirror(int firstBlock, qint64 localStart, qint64 oldBytes, int newSpan,
                          qint64 oldBreaks, qint64 oldOutside) {
    QByteArray now;
    QTextBlock block = m_document->findBlockByNumber(firstBlock);
    for (int i = 0; i < newSpan && block.isValid(); ++i, block = block.next())
        appendBytes(block, 0, block.length(), now);
    const qint64 from = m_windowStart + localStart;
    const QByteArray before = m_store->bytes(from, from + oldBytes);
    const qsizetype shorter = std::min(before.size(), now.size());
    qsizetype head = 0;
    while (head < shorter && before[head] == now[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    const qint64 linesBefore = m_store->lineCount();
    // The widget may report one edit (a paste over a selection) as several changes: those
    // before the event loop runs again make one step of the history.
    ByteStore::Merge merge =
        std::exchange(m_typing, false) ? ByteStore::Merge::Typing : ByteStore::Merge::No;
    if (m_editInProgress)
        merge = ByteStore::Merge::Join;
    const ByteStore::Change change =
        m_store->replace(from + head, from + before.size() - tail,
                         QByteArrayView(now).sliced(head, now.size() - head - tail), merge);
    if (change.from != change.oldEnd || change.oldEnd != change.newEnd) {
        if (!m_editInProgress) {
            m_editInProgress = true;
            QTimer::singleShot(0, this, [this] { m_editInProgress = false; });
        }
    }
    m_windowEnd += now.size() - before.size();
    Q_ASSERT(m_windowEnd - m_windowStart == m_totalBytes);
    m_storeOutsideGbk += m_totalOutsideGbk - oldOutside;
    // A break typed beside one outside the window can join it (a CR, and the LF behind the
    // window): the store then has other lines than the window shows, which is shown anew.
    if (m_store->lineCount() - linesBefore != m_totalLineBreaks - oldBreaks)
        m_windowStale = true;
    if (m_store->lineCount() != linesBefore && m_scrollBar->isOn())
        updateScrollBar();
    scheduleWindowCheck();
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
            const std::vector<qsizetype> cuts = longlines::cutPositions(block.text());
            const int start = block.position();
            QTextCursor cursor(m_document);
            int done = 0;
            for (const qsizetype cut : cuts) {
                // The piece behind the cut keeps the ending of the line; the one before it
                // ends in a cut.
                const LineEnding ending = blockEnding(block);
                cursor.setPosition(start + int(cut) + done++);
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

void ByteDocument::remeasure(int firstBlock, int oldSpan, int newSpan) {
    std::vector<BlockInfo> measured;
    measured.reserve(newSpan);
    for (QTextBlock block = m_document->findBlockByNumber(firstBlock);
         block.isValid() && int(measured.size()) < newSpan; block = block.next())
        measured.push_back(measure(block));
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
    Q_ASSERT(figuresHold(firstBlock - 1, firstBlock + newSpan));
}

void ByteDocument::setEditObserver(EditObserver observer) {
    m_editObserver = std::move(observer);
}

// The store tells each change as its splices: bytes put in one place are an edit like any
// other; many places (a Replace All, or its undo) go to the observer as one change, written
// compactly. The pieces a rewrite moves into the text are held, not copied: a conversion of a
// hundred megabytes reaches the journal without its bytes being copied on this thread.
void ByteDocument::watchStore() {
    m_store->setSpliceObserver([this](qint64 at, qint64 length, QByteArrayView with,
                                      const std::shared_ptr<const void>& keeper) {
        if (!m_editObserver)
            return;
        const auto hold = [&with, &keeper](editjournal::HeldBytes& into) {
            if (keeper)
                into.append(with, keeper);
            else
                into.append(with.toByteArray());
        };
        if (at >= 0) {
            const bool goesOn = m_splicesSeen > 0 && m_splices.isEmpty() && length == 0 &&
                                at == m_firstSplice.at + m_firstSplice.length;
            if (m_splicesSeen++ == 0) {
                m_firstSplice = {at, length, {}};
                hold(m_firstSplice.inserted);
            } else if (goesOn) {
                hold(m_firstSplice.inserted);
            } else {
                if (m_splices.isEmpty())
                    m_splices.add(m_firstSplice.at, m_firstSplice.length,
                                  m_firstSplice.inserted.toByteArray());
                m_splices.add(at, length, with);
            }
            return;
        }
        if (!m_splices.isEmpty())
            m_editObserver(-2, 0, editjournal::HeldBytes(m_splices.take()));
        else if (m_firstSplice.length > 0 || !m_firstSplice.inserted.isEmpty())
            m_editObserver(m_firstSplice.at, m_firstSplice.length, m_firstSplice.inserted);
        m_splicesSeen = 0;
        m_firstSplice = {};
    });
}

// Whether the figures kept for the blocks first..last (clamped) are those the blocks have,
// and the totals those of every block: the blocks an edit touched were all measured anew.
bool ByteDocument::figuresHold(int first, int last) const {
    if (int(m_blocks.size()) != m_document->blockCount())
        return false;
    first = std::max(first, 0);
    last = std::min(last, int(m_blocks.size()) - 1);
    QTextBlock block = m_document->findBlockByNumber(first);
    for (int number = first; number <= last; ++number, block = block.next()) {
        const BlockInfo info = measure(block);
        const BlockInfo& kept = m_blocks[size_t(number)];
        if (info.bytes != kept.bytes || info.lineBreaks != kept.lineBreaks ||
            info.outsideGbk != kept.outsideGbk)
            return false;
    }
    // Summing every block costs a walk of them all: only small documents pay it.
    if (m_blocks.size() > 4096)
        return true;
    qint64 bytes = 0, lineBreaks = 0, outsideGbk = 0;
    for (const BlockInfo& info : m_blocks) {
        bytes += info.bytes;
        lineBreaks += info.lineBreaks;
        outsideGbk += info.outsideGbk;
    }
    return bytes == m_totalBytes && lineBreaks == m_totalLineBreaks &&
           outsideGbk == m_totalOutsideGbk;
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
        return m_windowStart;
    const QTextBlock block = m_document->findBlock(position);
    if (!block.isValid())
        return m_windowStart + m_totalBytes;
    const QString text = block.text();
    const int within = std::clamp(position - block.position(), 0, int(text.size()));
    return m_windowStart + blockStartOffset(block.blockNumber()) +
           blockByteLength(QStringView(text).first(within), m_usualEnding);
}

int ByteDocument::positionAt(qint64 byteOffset) const {
    byteOffset -= m_windowStart;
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

// The characters are walked from a byte that surely ends one, or from the line's start.
qint64 ByteDocument::characterStart(qint64 byteOffset) const {
    if (byteOffset >= m_store->size())
        return m_store->size();
    if (byteOffset <= 0)
        return 0;
    const qint64 lineStart = m_store->lineStart(m_store->lineAt(byteOffset));
    qint64 from = lineStart;
    constexpr qint64 lookBack = 64 * 1024;
    if (byteOffset - lineStart > lookBack) {
        const QByteArray before = m_store->bytes(byteOffset - lookBack, byteOffset);
        if (const qsizetype sure = gbk::sureCharacterStart(before, before.size()); sure >= 0)
            from = byteOffset - lookBack + sure;
    }
    const QByteArray run = m_store->bytes(from, byteOffset + 4);
    return from + gbk::characterStart(run, byteOffset - from);
}

QByteArray ByteDocument::bytes(qint64 from, qint64 to) const {
    return m_store->bytes(characterStart(from), characterStart(to));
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

bool ByteDocument::endsInCut(const QTextBlock& block) const {
    return block.isValid() && block.next().isValid() && blockEnding(block) == LineEnding::Soft;
}

QByteArray ByteDocument::text() const {
    return m_store->toByteArray();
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

bool ByteDocument::load(const DocumentSource& source, qint64 size, Loading how,
                        const std::function<void(ByteStore&)>& prepare) {
    auto store = std::make_unique<ByteStore>();
    storefile::LoadResult result{storefile::Outcome::Loaded, TextEncoding::Gbk, {}};
    qint64 outside = 0;
    auto work = [&](const std::atomic<bool>* cancel, std::atomic<qint64>* progress) {
        if (source.path.isEmpty()) {
            store->append(source.bytes);
        } else {
            result = storefile::load(source.path, *store, source.encoding, [&](qint64 done) {
                if (progress)
                    progress->store(done);
                return !(cancel && cancel->load());
            });
        }
        if (result.outcome != storefile::Outcome::Loaded)
            return;
        if (prepare)
            prepare(*store);
        // A file's reader counted them on its threads as it read.
        outside =
            source.path.isEmpty() || prepare ? countOutsideGbk(*store) : result.fourByteSequences;
    };
    const bool inBackground =
        how == Loading::InBackground || (how == Loading::Automatic && size >= backgroundLoadBytes);
    if (inBackground) {
        const bool done = documentloading::runInBackground(
            size,
            [&](const std::atomic<bool>& cancel, std::atomic<qint64>& progress) {
                work(&cancel, &progress);
            },
            m_widget);
        if (!done)
            return false;
    } else {
        work(nullptr, nullptr);
    }
    m_loadNotLossless = result.outcome == storefile::Outcome::NotLossless;
    m_loadFailure = result.failure;
    if (result.outcome != storefile::Outcome::Loaded)
        return false;
    m_store = std::move(store);
    watchStore();
    m_store->clearHistory();
    m_store->setUnmodified();
    // Text that is not a file's, a new document's above all, is written in the encoding that
    // the user's other programs read.
    m_encoding = source.path.isEmpty() ? textencoding::systemEncoding() : result.encoding;
    m_usualEnding = firstEnding(*m_store);
    m_storeOutsideGbk = outside;
    windowAround(0, 0, 0);
    return true;
}

// The window holds the view and, when they are near it, the caret and the selection's other
// end; one far from the view is kept as an offset (see m_away) and the view stays where it is.
// Around them, marginLines lines, or marginBytes() bytes where those are fewer (rows of a long
// line).
void ByteDocument::windowAround(qint64 caret, qint64 anchor, qint64 top) {
    const ByteStore& store = *m_store;
    top = rowStart(top);
    qint64 low = top;
    qint64 high = rowsForwardEnd(top, visibleLines());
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

// Lays out the window from start to end (row starts and ends), the view's top on the row top.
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
    showSelection(anchor, caret);
    const QTextBlock block = m_document->findBlock(positionAt(std::clamp(top, start, end)));
    if (block.isValid())
        m_widget->verticalScrollBar()->setValue(block.firstLineNumber());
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
    m_storeOutsideGbk = outsideGbk >= 0 ? outsideGbk : countOutsideGbk(*m_store);
    windowAround(caret, anchor, seen ? top : rowsBack(caret, visibleLines() / 2));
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
    windowAround(caret, anchor, seen ? topOffset() : rowsBack(caret, visibleLines() / 2));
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
    windowAround(caret, m_away->anchor, rowsBack(caret, visibleLines() / 2));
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

void ByteDocument::undo() {
    m_editInProgress = false;
    if (m_store->canUndo())
        afterStoreChange(m_store->undo(), true);
}

void ByteDocument::redo() {
    m_editInProgress = false;
    if (m_store->canRedo())
        afterStoreChange(m_store->redo(), true);
}

void ByteDocument::replaceBytes(qint64 from, qint64 to, QByteArrayView bytes,
                                ByteStore::Merge merge) {
    afterStoreChange(m_store->replace(characterStart(from), characterStart(to), bytes, merge),
                     true);
}

void ByteDocument::replaceOccurrences(OccurrenceList occurrences, QByteArrayView replacement) {
    if (occurrences.isEmpty())
        return;
    const qint64 caret = occurrences.offsetAfterReplacing(caretOffset(), replacement.size());
    const qint64 anchor = occurrences.offsetAfterReplacing(anchorOffset(), replacement.size());
    // Occurrences are whole characters: each takes its own and gives the replacement's.
    const qint64 outsideGbk =
        m_storeOutsideGbk +
        occurrences.count() * (gbk::countFourByteSequences(replacement) -
                               gbk::countFourByteSequences(occurrences.pattern()));
    m_store->replaceAt(std::move(occurrences), replacement);
    showAfterChange(caret, anchor, outsideGbk);
}

void ByteDocument::rewrite(std::vector<ByteStore::Rewrite> rewrites, qint64 outsideGbkChange) {
    if (rewrites.empty())
        return;
    // An offset moves with the bytes in front of it. Inside a rewritten stretch it stays where
    // it was when the stretch keeps its length (a conversion mostly does), and goes to the
    // stretch's end otherwise.
    auto moved = [&rewrites](qint64 offset) {
        qint64 grown = 0;
        for (const ByteStore::Rewrite& rewrite : rewrites) {
            if (offset <= rewrite.from)
                break;
            const qint64 length = rewrite.with.size();
            if (offset < rewrite.to)
                return grown + (length == rewrite.to - rewrite.from ? offset
                                                                    : rewrite.from + length);
            grown += length - (rewrite.to - rewrite.from);
        }
        return offset + grown;
    };
    const qint64 caret = moved(caretOffset());
    const qint64 anchor = moved(anchorOffset());
    m_store->rewrite(std::move(rewrites));
    showAfterChange(characterStart(caret), characterStart(anchor),
                    m_storeOutsideGbk + outsideGbkChange);
}

bool ByteDocument::loadText(QByteArrayView bytes, Loading how) {
    const bool loaded = load(DocumentSource{QString(), bytes}, bytes.size(), how);
    if (loaded && m_editObserver)
        m_editObserver(-1, 0, editjournal::HeldBytes());
    return loaded;
}

bool ByteDocument::loadFile(const QString& path, Loading how, std::optional<TextEncoding> encoding,
                            const std::function<void(ByteStore&)>& prepare) {
    // The size only chooses the thread; textfile::Reader checks what the path is.
    const bool loaded =
        load(DocumentSource{path, {}, encoding}, QFileInfo(path).size(), how, prepare);
    if (loaded && m_editObserver)
        m_editObserver(-1, 0, editjournal::HeldBytes());
    return loaded;
}

QByteArray ByteDocument::fileBytes() const {
    QByteArray out;
    const textfile::PieceSource pieces = filePieces();
    for (QByteArrayView piece = pieces(); !piece.isEmpty(); piece = pieces())
        out.append(piece);
    return out;
}

textfile::PieceSource ByteDocument::filePieces() const {
    return storefile::pieces(*m_store, m_encoding);
}

void ByteDocument::markModified() {
    m_store->setModified();
    m_document->setModified(true);
}

void ByteDocument::setText(QByteArrayView bytes) {
    {
        // Only the bytes between what the text shares with the store at either end change.
        const qint64 size = m_store->size();
        const qint64 shorter = std::min<qint64>(size, bytes.size());
        qint64 head = 0;
        bool differs = false;
        m_store->forEachPiece(0, shorter, [&](QByteArrayView piece) {
            if (differs)
                return;
            const QByteArrayView other = bytes.sliced(head, piece.size());
            if (piece == other) {
                head += piece.size();
                return;
            }
            qsizetype i = 0;
            while (piece[i] == other[i])
                ++i;
            head += i;
            differs = true;
        });
        if (head == size && head == bytes.size())
            return;
        qint64 tail = 0;
        constexpr qint64 step = 1 << 20;
        while (tail < shorter - head) {
            const qint64 n = std::min(step, shorter - head - tail);
            const QByteArray mine = m_store->bytes(size - tail - n, size - tail);
            const QByteArrayView theirs = bytes.sliced(bytes.size() - tail - n, n);
            qint64 same = 0;
            while (same < n && mine[n - 1 - same] == theirs[n - 1 - same])
                ++same;
            tail += same;
            if (same < n)
                break;
        }
        afterStoreChange(
            m_store->replace(head, size - tail, bytes.sliced(head, bytes.size() - head - tail)),
            false);
        return;
    }
}

bool ByteDocument::isModified() const {
    return m_store->isModified();
}

// The widget's own flag follows the store's, for the window title and the status bar that
// watch it.
void ByteDocument::clearModified() {
    m_store->setUnmodified();
    m_document->setModified(false);
}
