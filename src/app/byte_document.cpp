#include "app/byte_document.h"

#include "app/busy_cursor.h"
#include "app/document_loader.h"
#include "app/document_scroll_bar.h"
#include "text/gbk_characters.h"
#include "text/gbk_codec.h"
#include "text/long_lines.h"
#include "text/store_file.h"
#include "text/text_file.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalBlocker>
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

std::function<void(qint64)>& readObserverForTests() {
    static std::function<void(qint64)> observer;
    return observer;
}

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
// compactly (by the store itself, where there are many). The pieces a rewrite moves into the
// text are held, not copied: a conversion of a hundred megabytes reaches the journal without
// its bytes being copied on this thread.
//
// A Replace All's change of many places is worked out on worker threads while the window
// repaints, as its search is, from the size where the busy cursor shows.
void ByteDocument::watchStore() {
    m_store->setWorkRunner(
        [this](qint64 bytes, const std::function<void(std::atomic<qint64>&)>& work) {
            if (bytes < BusyCursor::documentBytes || m_workHere) {
                std::atomic<qint64> progress = 0;
                work(progress);
                return;
            }
            // The store is not changed before the work is done, whether the window is closed
            // meanwhile or not: the work is not given up.
            documentloading::runInBackground(
                bytes,
                [&work](const std::atomic<bool>&, std::atomic<qint64>& progress) {
                    work(progress);
                },
                m_widget, QStringLiteral("正在替换… %p%"));
        });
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
        if (at == -2) { // many places at once, written already
            Q_ASSERT(m_splicesSeen == 0);
            editjournal::HeldBytes splices;
            hold(splices);
            m_editObserver(-2, 0, std::move(splices));
            return;
        }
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
    // The widget finds where its caret is on the new document by laying out every block from
    // the old top one's number to it: from the top, there are none.
    m_widget->verticalScrollBar()->setValue(0);
    // The widget lays out the caret's block while it takes the document over, before it gives
    // the layout its width; that block, unwrapped and wider than any other, would make it lay
    // out every block from the last up to fill the view. It lays the document out anew and
    // sets its scroll bars once it has its width.
    {
        const QSignalBlocker sizeUntold(document->documentLayout());
        m_widget->setDocument(document); // deletes the widget's first document, which it made
    }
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
    document->setModified(false);
}

void ByteDocument::setReadObserverForTests(std::function<void(qint64)> observer) {
    readObserverForTests() = std::move(observer);
}

bool ByteDocument::load(const DocumentSource& source, qint64 size, Loading how,
                        const std::function<void(ByteStore&)>& prepare) {
    auto store = std::make_unique<ByteStore>();
    storefile::LoadResult result{storefile::Outcome::Loaded, TextEncoding::Gbk, {}};
    qint64 outside = 0;
    storefile::LoadCounts counts;
    auto work = [&](const std::atomic<bool>* cancel, std::atomic<qint64>* progress) {
        if (source.path.isEmpty()) {
            store->append(source.bytes);
            counts.bytes = store->size();
            counts.lineBreaks = store->lineCount() - 1;
        } else {
            const std::function<void(qint64)>& observer = readObserverForTests();
            // A recovery's edits go in once the file is read: its figures are not the
            // document's.
            result = storefile::load(
                source.path, *store, source.encoding,
                [&](qint64 done) {
                    if (progress)
                        progress->store(done);
                    if (observer)
                        observer(done);
                    return !(cancel && cancel->load());
                },
                prepare ? nullptr : &counts);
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
        m_reading = &counts;
        const auto readingEnds = qScopeGuard([this] { m_reading = nullptr; });
        const bool done = documentloading::runInBackground(
            size,
            [&](const std::atomic<bool>& cancel, std::atomic<qint64>& progress) {
                work(&cancel, &progress);
            },
            m_widget, QStringLiteral("正在打开… %p%"),
            // The first lines show while the rest of a big file is read (a recovery shows them
            // once the journal's edits are in).
            source.path.isEmpty() || prepare
                ? QString()
                : documentloading::previewText(source.path, source.encoding));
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

// Undo and redo run where they are asked for, the keys typed meanwhile waiting in their order
// (Ctrl+Z then Ctrl+S saves what the undo left), as an edit does.
void ByteDocument::undo() {
    m_editInProgress = false;
    const QScopedValueRollback<bool> here(m_workHere, true);
    if (m_store->canUndo())
        afterStoreChange(m_store->undo(), true);
}

void ByteDocument::redo() {
    m_editInProgress = false;
    const QScopedValueRollback<bool> here(m_workHere, true);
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
