// A big document is held in a piece store and the editor shows a window of its lines. Here
// "big" is a few kilobytes and the window a few dozen lines, so that every edit, key and
// search meets the window's edges.
#include "app/byte_document.h"
#include "app/document_scroll_bar.h"
#include "app/editor_control.h"
#include "test_support.h"
#include "text/gbk_codec.h"
#include "text/long_lines.h"
#include "app/document_loader.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr qint64 margin = 8; // lines on each side of the caret

QByteArray lines(int count, const QByteArray& ending = "\r\n") {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "line " + QByteArray::number(i) + " " + testing::gbk("中文") + ending;
    return out;
}

} // namespace

class TestWindowedDocument : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void aBigFileOpensInAWindow();
    void keysReachPastTheWindow();
    void randomEditsMatchTheBytes_data();
    void randomEditsMatchTheBytes();
    void aLineOfManyRowsIsWindowedByItsRows();
    void theScrollBarSpansTheDocument();
    void theScrollBarReachesLinesPastWhatAnIntCounts();
    void replaceAllAndItsUndo();
    void aChangeOfALongLineKeepsTheCaretInSight();
    void aUtf8FileSavesAsItWasRead();
    void aCaretMoveEndsTheTypedStep_data();
    void aCaretMoveEndsTheTypedStep();
    void scrollingAwayKeepsTheSelection_data();
    void scrollingAwayKeepsTheSelection();
    void aSelectionOfTheWholeDocumentStaysInTheStore();

private:
    void type(const QString& keys);
    QByteArray encodeTyped(const QString& text) const;
    void verifyWindow();

    std::unique_ptr<QPlainTextEdit> m_widget;
    EditorControl* m_editor = nullptr;
    QTemporaryDir m_folder;
};

void TestWindowedDocument::init() {
    ByteDocument::setWindowMargin(margin);
    m_widget = std::make_unique<QPlainTextEdit>();
    m_widget->resize(400, 200);
    m_widget->show();
    m_editor = new EditorControl(m_widget.get());
}

void TestWindowedDocument::cleanup() {
    m_editor = nullptr;
    m_widget.reset();
    ByteDocument::setWindowMargin(0);
    documentloading::setLayoutForTests(std::nullopt);
}

void TestWindowedDocument::type(const QString& keys) {
    testing::typeKeys(m_widget.get(), keys);
    QCoreApplication::processEvents(); // the window moves after the key
}

QByteArray TestWindowedDocument::encodeTyped(const QString& text) const {
    return testing::encodeTyped(text, lineEndingBytes(m_editor->usualLineEnding()));
}

// The window shows exactly the store's bytes from its first line on, and no more than it
// must: the caret's lines and a margin on each side.
void TestWindowedDocument::verifyWindow() {
    const ByteDocument& document = m_editor->document();
    const ByteStore* store = &document.store();
    const qint64 start = document.windowStart();
    QVERIFY(start >= store->lineStart(document.windowFirstLine()));
    const QByteArray shown = m_editor->bytesBetween(0, m_widget->document()->characterCount() - 1);
    QCOMPARE(store->bytes(start, start + shown.size()), shown);
    QVERIFY(m_widget->document()->blockCount() <= 4 * margin + 40 ||
            m_editor->selectionLength() > 0);
}

void TestWindowedDocument::aBigFileOpensInAWindow() {
    const QByteArray bytes = lines(500);
    const QString path = testing::writeFile(m_folder.filePath("big.txt"), bytes);
    QVERIFY(m_editor->loadFile(path, EditorControl::Loading::Direct));
    QVERIFY(m_editor->document().isWindowed());
    QCOMPARE(m_editor->text(), bytes);
    QCOMPARE(m_editor->lineCount(), 501);
    QCOMPARE(m_editor->byteLength(), bytes.size());
    QVERIFY(!m_editor->isModified());
    QVERIFY(m_widget->document()->blockCount() < 100);
    verifyWindow();
    // A digit behind a Chinese character is no four-byte sequence; an emoji is one.
    QVERIFY(!m_editor->holdsCharactersOutsideGbk());
    m_editor->loadText(bytes + testing::gbk("第1章"), EditorControl::Loading::Direct);
    QVERIFY(!m_editor->holdsCharactersOutsideGbk());
    m_editor->loadText(bytes + testing::gbk("😀"), EditorControl::Loading::Direct);
    QVERIFY(m_editor->holdsCharactersOutsideGbk());
    // A small document is in the window whole.
    QVERIFY(m_editor->loadText("small", EditorControl::Loading::Direct));
    QVERIFY(!m_editor->document().isWindowed());
    QCOMPARE(m_editor->text(), QByteArray("small"));
}

void TestWindowedDocument::keysReachPastTheWindow() {
    const QByteArray bytes = lines(300);
    // A byte GBK has no character for, far outside the first window, is found all the same.
    m_editor->loadText(bytes + "\xFF", EditorControl::Loading::Direct);
    QVERIFY(m_editor->holdsUndecodableBytes());
    m_editor->loadText(bytes, EditorControl::Loading::Direct);
    QVERIFY(!m_editor->holdsUndecodableBytes());
    const ByteStore* store = &m_editor->document().store();
    // Down, a line at a time, across many windows.
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(m_widget.get(), Qt::Key_Down);
    QCoreApplication::processEvents();
    QCOMPARE(store->lineAt(m_editor->selectionStart()), 60);
    QVERIFY(m_editor->document().windowFirstLine() > 0);
    verifyWindow();
    // To the end and the start of the document, typing at both.
    QTest::keyClick(m_widget.get(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(m_editor->selectionStart(), bytes.size());
    type("end");
    QTest::keyClick(m_widget.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(m_editor->selectionStart(), 0);
    // Shift comes as a key of its own before a capital, and does not end the typing.
    for (const char* letter : {"s", "T", "a", "R", "t"}) {
        if (QChar(letter[0]).isUpper())
            QTest::keyPress(m_widget.get(), Qt::Key_Shift);
        type(QString::fromLatin1(letter));
        if (QChar(letter[0]).isUpper())
            QTest::keyRelease(m_widget.get(), Qt::Key_Shift);
    }
    QCOMPARE(m_editor->text(), "sTaRt" + bytes + "end");
    verifyWindow();
    // Undo by key takes back each typed word as a whole, wherever the window is.
    QTest::keyClick(m_widget.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_editor->text(), bytes + "end");
    QTest::keyClick(m_widget.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_editor->text(), bytes);
    QVERIFY(!m_editor->isModified());
    QTest::keyClick(m_widget.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_editor->text(), bytes + "end");
    QCOMPARE(m_editor->selectionStart(), bytes.size() + 3);
    // Select all, and delete it.
    QTest::keyClick(m_widget.get(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(m_editor->selectionLength(), bytes.size() + 3);
    QTest::keyClick(m_widget.get(), Qt::Key_Delete);
    QCOMPARE(m_editor->text(), QByteArray());
    m_editor->undo();
    QCOMPARE(m_editor->text(), bytes + "end");
}

void TestWindowedDocument::randomEditsMatchTheBytes_data() {
    QTest::addColumn<bool>("oneLine");
    QTest::newRow("lines, a few too long to lay out whole") << false;
    QTest::newRow("one line of many rows") << true;
}

// Random edits at random places: typing, Enter, Backspace and Delete, pastes, inserted text,
// new text through setText, undo and redo, some after the view was scrolled far from the
// caret. After each, the bytes must be the old ones with exactly the edited range changed, and
// the window must show the store's bytes.
void TestWindowedDocument::randomEditsMatchTheBytes() {
    QFETCH(bool, oneLine);
    QRandomGenerator random(936);
    const QByteArray endings[] = {"\r\n", "\n", "\r"};
    QByteArray original;
    if (oneLine) {
        // Rows of 64 bytes, so that the window holds a few dozen of the line's 600.
        documentloading::setLayoutForTests(BlockLayout{0, 64});
        while (original.size() < 600 * 64) {
            original += "w" + QByteArray::number(random.bounded(1000));
            original += random.bounded(3) ? testing::gbk("中文") : testing::gbk("😀");
        }
    }
    for (int line = 0; line < 200 && !oneLine; ++line) {
        // Now and then a line longer than the widget lays out as one block.
        if (line % 50 == 25)
            original += QByteArray(9000, 'q') + testing::gbk("长");
        original += "w" + QByteArray::number(random.bounded(1000));
        if (random.bounded(3) == 0)
            original += testing::gbk("中文");
        original += endings[random.bounded(8) == 0 ? random.bounded(3) : 0];
    }
    m_editor->loadText(original, EditorControl::Loading::Direct);
    // Each typed piece is one step of the history: typing joins into one, Enter is its own.
    const QString typedPieces[] = {"x", "中", "\n", "abc"};
    std::vector<QByteArray> undone, redone;
    for (int step = 0; step < 250; ++step) {
        const QByteArray old = m_editor->text();
        m_editor->setSelectionStart(random.bounded(old.size() + 1));
        const qint64 from = m_editor->selectionStart();
        m_editor->setSelectionLength(random.bounded(2) ? 0 : random.bounded(200));
        const qint64 length = m_editor->selectionLength();
        // Now and then the view is scrolled somewhere far away first: the edit then goes in at
        // the caret all the same.
        if (random.bounded(4) == 0) {
            auto* bar = m_widget->findChild<QScrollBar*>(QStringLiteral("documentScrollBar"));
            QVERIFY(bar && bar->isVisible());
            bar->setValue(random.bounded(bar->maximum() + 1));
            QCoreApplication::processEvents();
            QCOMPARE(m_editor->selectionStart(), from);
            QCOMPARE(m_editor->selectionLength(), length);
            QCOMPARE(m_editor->selectedText(), old.mid(from, length));
        }
        const int kind = random.bounded(9);
        QByteArray expected;
        if (kind >= 7) {
            if (kind == 7 && !undone.empty()) {
                m_editor->undo();
                expected = undone.back();
                undone.pop_back();
                redone.push_back(old);
            } else if (kind == 8 && !redone.empty()) {
                m_editor->redo();
                expected = redone.back();
                redone.pop_back();
                undone.push_back(old);
            } else {
                continue;
            }
        } else {
            QByteArray replacement;
            qint64 start = from;
            qint64 end = from + length;
            switch (kind) {
            case 0: {
                const QString typed = typedPieces[random.bounded(int(std::size(typedPieces)))];
                replacement = encodeTyped(typed);
                type(typed);
                break;
            }
            case 1:
                // Backspace takes a CR LF as one, and a character whole.
                if (length == 0 && start > 0)
                    start = old.mid(start - 2, 2) == "\r\n"
                                ? start - 2
                                : m_editor->document().characterStart(start - 1);
                type("\b");
                break;
            case 2:
                if (length == 0 && end < old.size()) {
                    qint64 next = old.size();
                    for (int k = 1; k <= 4; ++k) {
                        const qint64 c = m_editor->document().characterStart(end + k);
                        if (c > end) {
                            next = c;
                            break;
                        }
                    }
                    end = old.mid(end, 2) == "\r\n" ? end + 2 : next;
                }
                type("\x7f");
                break;
            case 3:
                QApplication::clipboard()->setText(QStringLiteral("粘贴\nz"));
                replacement = encodeTyped(QStringLiteral("粘贴\nz"));
                m_editor->paste();
                break;
            case 4:
                replacement = testing::gbk("插入") + "\r";
                m_editor->insertText(replacement);
                break;
            case 5:
            case 6:
                replacement = "set" + QByteArray::number(step);
                m_editor->setText(old.left(start) + replacement + old.mid(end));
                break;
            }
            expected = old.left(start) + replacement + old.mid(end);
            if (expected != old) {
                undone.push_back(old);
                redone.clear();
            }
        }
        QCoreApplication::processEvents();
        if (m_editor->text() != expected)
            QFAIL(qPrintable(QStringLiteral("step %1 (kind %2) at %3+%4:\n%5 instead of\n%6")
                                 .arg(step)
                                 .arg(kind)
                                 .arg(from)
                                 .arg(length)
                                 .arg(QString::fromLatin1(m_editor->text().toHex()),
                                      QString::fromLatin1(expected.toHex()))));
        verifyWindow();
        if (QTest::currentTestFailed())
            return;
    }
    // Every step back to the bytes that were opened, and forward again.
    const QByteArray last = m_editor->text();
    for (size_t i = 0; i < undone.size(); ++i)
        m_editor->undo();
    QCOMPARE(m_editor->text(), original);
    QVERIFY(!m_editor->isModified());
    for (size_t i = 0; i < undone.size(); ++i)
        m_editor->redo();
    QCOMPARE(m_editor->text(), last);
}

// A line of megabytes is laid out a few of its rows at a time, wherever the view is, and its
// rows are the same whichever part the window holds.
void TestWindowedDocument::aLineOfManyRowsIsWindowedByItsRows() {
    QByteArray line;
    for (int i = 0; line.size() < (4 << 20); ++i)
        line += QByteArray::number(i) + (i % 7 ? testing::gbk("长行") : testing::gbk("，"));
    m_editor->loadText(line, EditorControl::Loading::Direct);
    const std::vector<qsizetype> cuts = longlines::rowCuts(line, 0, longlines::cutLength);
    QVERIFY(cuts.size() > 500);
    auto verifyRows = [&] {
        const ByteDocument& document = m_editor->document();
        QVERIFY(m_widget->document()->characterCount() < 64 * longlines::cutLength);
        qint64 offset = document.windowStart();
        for (QTextBlock block = m_widget->document()->begin(); block.isValid();
             block = block.next()) {
            QVERIFY2(offset == 0 || std::binary_search(cuts.begin(), cuts.end(), offset),
                     qPrintable(QString::number(offset)));
            offset += gbk::encode(block.text()).size();
        }
        verifyWindow();
    };
    verifyRows();
    auto* bar = m_widget->findChild<QScrollBar*>(QStringLiteral("documentScrollBar"));
    QVERIFY(bar && bar->isVisible());
    QVERIFY(bar->maximum() > 100);
    // The middle of the bar shows the middle of the line.
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    const qint64 top = m_editor->byteOffsetAt(m_widget->cursorForPosition(QPoint(0, 0)).position());
    QVERIFY2(std::abs(top - line.size() / 2) < line.size() / 20, qPrintable(QString::number(top)));
    verifyRows();
    QCOMPARE(m_editor->selectionStart(), 0);
    // The wheel goes on from there; keys edit at both ends.
    for (int i = 0; i < 20; ++i) {
        QWheelEvent wheel(QPointF(50, 50), m_widget->viewport()->mapToGlobal(QPointF(50, 50)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_widget->viewport(), &wheel);
    }
    QCoreApplication::processEvents();
    QVERIFY(m_editor->byteOffsetAt(m_widget->cursorForPosition(QPoint(0, 0)).position()) > top);
    verifyRows();
    QTest::keyClick(m_widget.get(), Qt::Key_End, Qt::ControlModifier);
    type("end");
    QTest::keyClick(m_widget.get(), Qt::Key_Home, Qt::ControlModifier);
    type("start");
    QCOMPARE(m_editor->text(), "start" + line + "end");
    // Backspace at the line's end, Delete at its start, wherever the window's edges are.
    QTest::keyClick(m_widget.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(m_widget.get(), Qt::Key_Delete);
    QTest::keyClick(m_widget.get(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(m_widget.get(), Qt::Key_Backspace);
    QCOMPARE(m_editor->text(), "tart" + line + "en");
    QCOMPARE(m_editor->lineCount(), 1);
}

// The scroll bar over the widget's own spans all the lines: moving it to a line far away shows
// that line at the top, and scrolling the view moves it along.
void TestWindowedDocument::theScrollBarSpansTheDocument() {
    const QByteArray bytes = lines(500);
    m_editor->loadText(bytes, EditorControl::Loading::Direct);
    auto* bar = m_widget->findChild<QScrollBar*>(QStringLiteral("documentScrollBar"));
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->geometry(), QRect(m_widget->verticalScrollBar()->mapTo(m_widget.get(), QPoint()),
                                    m_widget->verticalScrollBar()->size()));
    // It follows the widget's own bar when that changes its size.
    m_widget->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QCoreApplication::processEvents();
    QCOMPARE(bar->geometry(), QRect(m_widget->verticalScrollBar()->mapTo(m_widget.get(), QPoint()),
                                    m_widget->verticalScrollBar()->size()));
    const int visible = bar->pageStep();
    QCOMPARE(bar->maximum(), 501 - visible);
    const ByteStore* store = &m_editor->document().store();
    auto topLine = [&] {
        return store->lineAt(
            m_editor->byteOffsetAt(m_widget->cursorForPosition(QPoint(0, 0)).position()));
    };
    bar->setValue(300); // as a drag of the thumb does
    QCoreApplication::processEvents();
    QCOMPARE(topLine(), 300);
    QCOMPARE(bar->value(), 300);
    verifyWindow();
    // The caret stays where it was, out of the window.
    QCOMPARE(m_editor->selectionStart(), 0);
    // A small step within the window.
    bar->setValue(302);
    QCoreApplication::processEvents();
    QCOMPARE(topLine(), 302);
    // Scrolling the view moves the bar.
    m_widget->verticalScrollBar()->setValue(m_widget->verticalScrollBar()->value() + 3);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 305);
    // The end of the document.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    QCOMPARE(topLine(), bar->maximum());
    // A small document has the widget's own bar again.
    m_editor->loadText("small", EditorControl::Loading::Direct);
    QVERIFY(!bar->isVisible());
}

// QScrollBar counts in int; a document of more lines (a file of billions of short lines, as
// memory allows) is scrolled a few lines at a step, to its very end.
void TestWindowedDocument::theScrollBarReachesLinesPastWhatAnIntCounts() {
    QPlainTextEdit widget;
    DocumentScrollBar scrollBar(&widget);
    scrollBar.setOn(true);
    constexpr qint64 lines = 6'000'000'000;
    constexpr qint64 visible = 40;
    constexpr qint64 lastTop = lines - visible;
    scrollBar.setRange(lines, visible);
    QSignalSpy requested(&scrollBar, &DocumentScrollBar::topRequested);
    QScrollBar* bar = scrollBar.bar();
    bar->setValue(bar->maximum()); // as a drag of the thumb to the end does
    QCOMPARE(requested.size(), 1);
    const qint64 end = requested.at(0).at(0).toLongLong();
    QVERIFY2(end <= lastTop && end > lastTop - 4, qPrintable(QString::number(end)));
    bar->setValue(bar->maximum() / 2);
    const qint64 middle = requested.at(1).at(0).toLongLong();
    QVERIFY2(std::abs(middle - lastTop / 2) < 4, qPrintable(QString::number(middle)));
    // The document tells the line back; the bar stands where that line is, without asking.
    scrollBar.setTop(5'000'000'000);
    QCOMPARE(requested.size(), 2);
    QVERIFY2(scrollBar.top() <= 5'000'000'000 && scrollBar.top() > 5'000'000'000 - 4,
             qPrintable(QString::number(scrollBar.top())));
}

void TestWindowedDocument::replaceAllAndItsUndo() {
    const QByteArray bytes = lines(400);
    m_editor->loadText(bytes, EditorControl::Loading::Direct);
    m_editor->setSelectionStart(bytes.size() / 2);
    ByteDocument& document = m_editor->document();
    OccurrenceList occurrences(testing::gbk("中"), true);
    for (qsizetype at = bytes.indexOf(testing::gbk("中")); at >= 0;
         at = bytes.indexOf(testing::gbk("中"), at + 2))
        occurrences.add(at);
    QCOMPARE(occurrences.count(), 400);
    const qint64 caret = m_editor->selectionStart();
    const qint64 before = bytes.left(caret).count(testing::gbk("中"));
    document.replaceOccurrences(std::move(occurrences), "Z");
    QByteArray replaced = bytes;
    replaced.replace(testing::gbk("中"), "Z");
    QCOMPARE(m_editor->text(), replaced);
    QVERIFY(m_editor->isModified());
    verifyWindow();
    // The caret stays on its line, moved by the shorter text before it.
    QVERIFY(before > 100);
    QCOMPARE(m_editor->selectionStart(), caret - before);
    m_editor->undo();
    QCOMPARE(m_editor->text(), bytes);
    QVERIFY(!m_editor->isModified());
    m_editor->redo();
    QCOMPARE(m_editor->text(), replaced);
}

// A long line wraps into many lines a row: the view stays where it was after a change that
// leaves the caret in sight, and goes to the caret otherwise, whatever the rows' lengths.
void TestWindowedDocument::aChangeOfALongLineKeepsTheCaretInSight() {
    QByteArray line;
    for (int i = 0; line.size() < (1 << 20); ++i)
        line += QByteArray::number(i) + (i % 7 ? testing::gbk("长行") : testing::gbk("，"));
    m_editor->loadText(line, EditorControl::Loading::Direct);
    ByteDocument& document = m_editor->document();
    auto topOffset = [&] {
        return m_editor->byteOffsetAt(m_widget->cursorForPosition(QPoint(0, 0)).position());
    };
    auto caretInSight = [&] {
        return m_widget->cursorWidth() > 0 &&
               m_widget->viewport()->rect().contains(m_widget->cursorRect().center());
    };
    auto replaceAll = [&](const char* from, const char* to) {
        const QByteArray pattern = testing::gbk(from);
        const QByteArray text = m_editor->text();
        OccurrenceList occurrences(pattern, true);
        for (qsizetype at = text.indexOf(pattern); at >= 0; at = text.indexOf(pattern, at + 2))
            occurrences.add(at);
        document.replaceOccurrences(std::move(occurrences), testing::gbk(to));
        QCoreApplication::processEvents();
    };
    m_editor->setSelectionStart(line.size() / 2 + 1);
    QCoreApplication::processEvents();
    QVERIFY(caretInSight());
    const qint64 caret = m_editor->selectionStart();
    const qint64 top = topOffset();
    replaceAll("长", "短");
    QCOMPARE(topOffset(), top);
    QVERIFY(caretInSight());
    QCOMPARE(m_editor->selectionStart(), caret);
    // Scrolled far from the caret, which a change then brings back into sight.
    auto* bar = m_widget->findChild<QScrollBar*>(QStringLiteral("documentScrollBar"));
    QVERIFY(bar && bar->isVisible());
    bar->setValue(bar->maximum() / 10);
    QCoreApplication::processEvents();
    QVERIFY(!caretInSight());
    replaceAll("短", "长");
    QVERIFY(caretInSight());
    QCOMPARE(m_editor->text(), line);
    verifyWindow();
}

void TestWindowedDocument::aUtf8FileSavesAsItWasRead() {
    const QByteArray utf8 = gbk::decode(lines(300, "\n")).toUtf8() + "\xF0\x9F\x98\x80";
    const QString path = testing::writeFile(m_folder.filePath("utf8.txt"), utf8);
    QVERIFY(m_editor->loadFile(path, EditorControl::Loading::Direct));
    QCOMPARE(m_editor->encoding(), TextEncoding::Utf8);
    QVERIFY(m_editor->holdsCharactersOutsideGbk());
    QVERIFY(!m_editor->holdsUndecodableBytes());
    QCOMPARE(m_editor->fileBytes(), utf8);
    QTest::keyClick(m_widget.get(), Qt::Key_End, Qt::ControlModifier);
    type("é");
    QCOMPARE(m_editor->fileBytes(), utf8 + "\xC3\xA9");
    m_editor->undo();
    QCOMPARE(m_editor->fileBytes(), utf8);
}

void TestWindowedDocument::aCaretMoveEndsTheTypedStep_data() {
    QTest::addColumn<bool>("windowed");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QKeySequence>("keysAfterClick"); // typed after a click at the caret
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");
    for (bool windowed : {true, false}) {
        const char* kind = windowed ? "big document" : "small document";
        // head and tail: what is before and behind the document's bytes after one undo.
        QTest::newRow(qPrintable(QStringLiteral("%1: to the end and to the start").arg(kind)))
            << windowed << QKeySequence(QStringLiteral("Ctrl+End, E, Ctrl+Home, S"))
            << QKeySequence() << QByteArray() << QByteArray("e");
        QTest::newRow(qPrintable(QStringLiteral("%1: away and back").arg(kind)))
            << windowed << QKeySequence(QStringLiteral("E, Right, Left, S")) << QKeySequence()
            << QByteArray("e") << QByteArray();
        QTest::newRow(qPrintable(QStringLiteral("%1: a line down and up").arg(kind)))
            << windowed << QKeySequence(QStringLiteral("E, Down, Up, S")) << QKeySequence()
            << QByteArray("e") << QByteArray();
        QTest::newRow(qPrintable(QStringLiteral("%1: a click where the typing ended").arg(kind)))
            << windowed << QKeySequence(QStringLiteral("E")) << QKeySequence(QStringLiteral("S"))
            << QByteArray("e") << QByteArray();
        QTest::newRow(qPrintable(QStringLiteral("%1: typing on").arg(kind)))
            << windowed << QKeySequence(QStringLiteral("E, S")) << QKeySequence() << QByteArray()
            << QByteArray();
    }
}

// Keys that come faster than the event loop runs, as a burst from the keyboard: a key that
// moves the caret ends the typing before it, so that one undo takes back only what was typed
// since, however close to the last typing the caret comes back.
void TestWindowedDocument::aCaretMoveEndsTheTypedStep() {
    QFETCH(bool, windowed);
    QFETCH(QKeySequence, keys);
    QFETCH(QKeySequence, keysAfterClick);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    // A small document is in the window whole.
    const QByteArray bytes = lines(windowed ? 300 : margin / 2);
    m_editor->loadText(bytes, EditorControl::Loading::Direct);
    QCOMPARE(m_editor->document().isWindowed(), windowed);
    m_editor->setFocus();
    QTest::keySequence(m_widget.get(), keys); // no event loop between the keys
    if (!keysAfterClick.isEmpty()) {
        const qint64 caret = m_editor->selectionStart();
        QTest::mouseClick(m_widget->viewport(), Qt::LeftButton, {},
                          m_widget->cursorRect().center());
        QCOMPARE(m_editor->selectionStart(), caret);
        QTest::keySequence(m_widget.get(), keysAfterClick);
    }
    QCOMPARE(m_editor->byteLength(), bytes.size() + 2);
    QTest::keyClick(m_widget.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_editor->text(), head + bytes + tail);
    if (head.isEmpty() && tail.isEmpty())
        return;
    QTest::keyClick(m_widget.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_editor->text(), bytes);
    QVERIFY(!m_editor->isModified());
}

void TestWindowedDocument::scrollingAwayKeepsTheSelection_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the scroll bar") << QStringLiteral("bar");
    QTest::newRow("the wheel") << QStringLiteral("wheel");
    QTest::newRow("Page Down on the scroll bar") << QStringLiteral("pages");
}

// Scrolling the view thousands of lines away moves the window, never the caret nor the
// selection; the keys that act at the caret bring the view back to it.
void TestWindowedDocument::scrollingAwayKeepsTheSelection() {
    QFETCH(QString, how);
    const QByteArray bytes = lines(600);
    m_editor->loadText(bytes, EditorControl::Loading::Direct);
    m_editor->setFocus();
    const qint64 start = m_editor->document().store().lineStart(5) + 2;
    m_editor->setSelectionStart(start);
    m_editor->setSelectionLength(7);
    auto* bar = m_widget->findChild<QScrollBar*>(QStringLiteral("documentScrollBar"));
    QVERIFY(bar && bar->isVisible());
    const ByteStore& store = m_editor->document().store();
    for (int round = 0; round < 40 && store.lineAt(m_editor->document().caretOffset()) + 100 >
                                          m_editor->document().windowFirstLine();
         ++round) {
        if (how == QStringLiteral("bar")) {
            bar->setValue(bar->value() + 50);
        } else if (how == QStringLiteral("wheel")) {
            QWheelEvent wheel(QPointF(10, 10), m_widget->viewport()->mapToGlobal(QPointF(10, 10)),
                              QPoint(), QPoint(0, -120 * 5), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(m_widget->viewport(), &wheel);
        } else {
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        }
        QCoreApplication::processEvents();
        QCOMPARE(m_editor->selectionStart(), start);
        QCOMPARE(m_editor->selectionLength(), 7);
        verifyWindow();
    }
    QVERIFY(m_editor->document().windowFirstLine() > 100); // the window left the caret behind
    QCOMPARE(m_editor->selectedText(), bytes.mid(start, 7));
    // A key that moves the caret brings the view back to it.
    QTest::keyClick(m_widget.get(), Qt::Key_Right);
    QCoreApplication::processEvents();
    QCOMPARE(m_editor->selectionStart(), start + 7);
    QCOMPARE(m_editor->selectionLength(), 0);
    // Typing goes in at the caret.
    m_editor->setSelectionStart(start);
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    type(QStringLiteral("X"));
    QByteArray expected = bytes;
    expected.insert(start, 'X');
    QCOMPARE(m_editor->text(), expected);
    verifyWindow();
}

// Select All selects the store's whole range without putting the text into the widget; Copy
// takes it from the store, and typing over it replaces it there, as one step.
void TestWindowedDocument::aSelectionOfTheWholeDocumentStaysInTheStore() {
    const QByteArray bytes = lines(2000) + "\r\nlast";
    m_editor->loadText(bytes, EditorControl::Loading::Direct);
    m_editor->setFocus();
    const int blocksBefore = m_widget->document()->blockCount();
    QTest::keyClick(m_widget.get(), Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(m_editor->selectionStart(), 0);
    QCOMPARE(m_editor->selectionLength(), bytes.size());
    QVERIFY(m_widget->document()->blockCount() <= blocksBefore);
    QApplication::clipboard()->clear();
    QTest::keyClick(m_widget.get(), Qt::Key_C, Qt::ControlModifier);
    QString copied = gbk::decode(bytes);
    copied.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(QApplication::clipboard()->text(), copied);
    // The same from the menu's commands, after scrolling to the end and back.
    m_editor->selectAll();
    m_editor->copy();
    QCOMPARE(QApplication::clipboard()->text(), copied);
    // Typing over it replaces the whole text, and one undo brings it back.
    type(QStringLiteral("Z"));
    QCOMPARE(m_editor->text(), QByteArray("Z"));
    m_editor->undo();
    QCOMPARE(m_editor->text(), bytes);
    // Cut takes it to the clipboard and out of the store.
    m_editor->selectAll();
    m_editor->cut();
    QCOMPARE(m_editor->text(), QByteArray());
    QCOMPARE(QApplication::clipboard()->text(), copied);
    m_editor->paste();
    QCOMPARE(m_editor->text(), bytes);
}

QTEST_MAIN(TestWindowedDocument)
#include "test_windowed_document.moc"
