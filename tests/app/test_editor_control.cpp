/*
 * Tests EditorControl against the bytes it was given: loading, caret and selection offsets, edits,
 * undo, long lines shown in pieces, and loads on a worker thread. init gives each test a fresh
 * widget and control, load sets the block layout and then the bytes, and verifyIndex compares the
 * control's figures with ones counted on the bytes. A test with a _data function runs once for
 * each row of its table. The layout is global state, so cleanup puts it back; tests of the
 * program's own open, save or window start a ProgramSession.
 */
#include "app/document_loader.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "document/document_commands.h"
#include "editor/editor_commands.h"
#include "editor/formatting.h"
#include "editor/script_converter.h"
#include "search/search_commands.h"
#include "search/text_search.h"
#include "shell/startup.h"
#include "test_support.h"
#include "text/gbk_codec.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

// Taken from the loader, so that the long-line tests stay just over or under the limit when it is
// changed there.
constexpr qsizetype cut = documentloading::longLineLength;

// How the text is laid out in blocks: the program's own layout, several short lines sharing a
// block, or lines cut after 7 characters so that even small documents have cuts. The data tables
// store it as an int and the tests cast it back.
enum class Blocks { LinePerBlock, Grouped, LinesCut };

// How many threads the process runs.
int threadCount() {
    // Linux lists one entry per thread here; QDir also counts "." and "..", hence the 2 taken off.
    return int(QDir(QStringLiteral("/proc/self/task")).count()) - 2;
}

// Appends whole pieces until at least the wanted size is reached, so no character is split but the
// result may be longer: "abc" for 7 bytes gives 9. The piece must not be empty, or the loop would
// not end.
QByteArray repeated(const QByteArray& piece, qsizetype bytes) {
    QByteArray out;
    while (out.size() < bytes)
        out += piece;
    return out;
}

} // namespace

// Most tests use the bare widget and control held here. Those that need menus, files or the status
// bar use the editor of a ProgramSession instead, and leave these two unused or use them for
// comparison.
class TestEditorControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init before and cleanup after each test function, and for a data-driven one
    // around each row, so no text, undo step or layout passes from one row to the next.
    void init();
    void cleanup();

    void loadingKeepsEveryByte_data();
    void loadingKeepsEveryByte();
    void aFileThatCannotBeReadChangesNothing();
    void randomBytesSurviveLoading();
    void keysKeepByteOffsets_data();
    void keysKeepByteOffsets();
    void selectionInBytes_data();
    void selectionInBytes();
    void insertTextKeepsItsBytes_data();
    void insertTextKeepsItsBytes();
    void pasteDeleteAllAndUndo();
    void setTextWritesExactlyTheNewBytes_data();
    void setTextWritesExactlyTheNewBytes();
    void setTextLeavesTheCaretBeforeTheChange();
    void setTextMarksModifiedOnlyWhenContentChanges();
    void setTextIsOneUndoStep();
    void undoAndRedoGiveBackTheExactBytes_data();
    void undoAndRedoGiveBackTheExactBytes();
    void aLongLineIsCutAsItArrives_data();
    void aLongLineIsCutAsItArrives();
    void editsAcrossCutsKeepEveryFigure_data();
    void editsAcrossCutsKeepEveryFigure();
    void randomEditsMatchTheBytes_data();
    void randomEditsMatchTheBytes();
    void theTextOfABigDocumentFollowsEveryChange();
    void copyPutsLineBreaksOnTheClipboard();
    void longLinesRoundTripThroughOpenAndSave();
    void backgroundLoadOpensLikeADirectOne();
    void closingTheWindowAbandonsTheLoad();
    void aBigFileShowsItsFirstLinesWhileItIsRead();

private:
    // Goes through the Direct way, so the document is in place when it returns; the layout must be
    // set first because it is the load that applies it.
    void load(const QByteArray& bytes, Blocks blocks);
    void type(const QString& keys);
    qint64 referenceOffset(int position) const;
    int referenceLineCount() const;
    // Takes the caller's generator, so that repeated calls in one test check different positions
    // and a fixed seed still repeats the whole run. It moves the selection, so callers set the
    // caret again before their next edit.
    void verifyIndex(QRandomGenerator& random);
    QByteArray encodeTyped(const QString& text) const;

    std::unique_ptr<QPlainTextEdit> m_widget;
    // Works on m_widget and is of no use without it; cleanup clears this pointer but does not
    // delete through it.
    EditorControl* m_editor = nullptr;
};

void TestEditorControl::init() {
    m_widget = std::make_unique<QPlainTextEdit>();
    m_widget->resize(400, 300);
    m_editor = new EditorControl(m_widget.get());
}

// The layout override outlives the test that set it. Left in place, a later test that loads
// without the load helper would get blocks of 7 characters and fail for no reason of its own.
void TestEditorControl::cleanup() {
    documentloading::setLayoutForTests(std::nullopt);
    m_editor = nullptr;
    m_widget.reset();
}

void TestEditorControl::load(const QByteArray& bytes, Blocks blocks) {
    switch (blocks) {
    case Blocks::LinePerBlock:
        documentloading::setLayoutForTests(std::nullopt);
        break;
    // Differs from LinesCut only in the second figure: the normal cut length here, so that short
    // lines share blocks but are not cut.
    case Blocks::Grouped:
        documentloading::setLayoutForTests(BlockLayout{24, cut});
        break;
    case Blocks::LinesCut:
        documentloading::setLayoutForTests(BlockLayout{24, 7});
        break;
    }
    m_editor->loadText(bytes, EditorControl::Loading::Direct);
}

void TestEditorControl::type(const QString& keys) {
    testing::typeKeys(m_widget.get(), keys);
}

// The byte offset of a position, measured on the bytes themselves instead of the index (from
// where the window begins: a document of long lines is windowed by its rows).
qint64 TestEditorControl::referenceOffset(int position) const {
    return m_editor->document().windowStart() + m_editor->bytesBetween(0, position).size();
}

// Counts line endings on the raw bytes: LF ends a line, CR does so only if no LF follows. For CR
// CR LF LF CR that is the first CR, the first LF, the second LF and the last CR, so 5 lines. A CR
// at the very end counts too, since mid() past the end gives an empty array.
int TestEditorControl::referenceLineCount() const {
    const QByteArray bytes = m_editor->text();
    int lines = 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && bytes.mid(i + 1, 1) != "\n"))
            ++lines;
    }
    return lines;
}

// Text typed or pasted: every line break becomes the document's usual ending.
QByteArray TestEditorControl::encodeTyped(const QString& text) const {
    return testing::encodeTyped(text, lineEndingBytes(m_editor->usualLineEnding()));
}

// Compares length, line count, four random positions and one random selection with figures taken
// from the bytes. A failing QCOMPARE returns from this helper only, not from the test that called
// it; a caller that loops must ask currentTestFailed() if it wants to stop.
void TestEditorControl::verifyIndex(QRandomGenerator& random) {
    const QByteArray bytes = m_editor->text();
    QCOMPARE(m_editor->byteLength(), bytes.size());
    QCOMPARE(m_editor->lineCount(), referenceLineCount());
    // QTextDocument counts a closing paragraph separator that the caret cannot pass, so the last
    // position is one less than the count. An empty document gives 0, and bounded(end + 1) below
    // then still has a valid range.
    const int end = m_widget->document()->characterCount() - 1;
    for (int i = 0; i < 4; ++i) {
        const int position = random.bounded(end + 1);
        const qint64 offset = referenceOffset(position);
        QCOMPARE(m_editor->byteOffsetAt(position), offset);
        // Compares offsets and not positions: a cut holds no bytes, so the positions on its two
        // sides share one offset and positionAt may give either of them.
        QCOMPARE(referenceOffset(m_editor->positionAt(offset)), offset);
    }
    const int from = random.bounded(end + 1);
    const int to = from + random.bounded(end - from + 1);
    QTextCursor cursor(m_widget->document());
    // The anchor goes to the end and the caret to the start, so the control must report the lower
    // end of the selection whichever way it was made.
    cursor.setPosition(to);
    cursor.setPosition(from, QTextCursor::KeepAnchor);
    m_widget->setTextCursor(cursor);
    QCOMPARE(m_editor->selectionStart(), referenceOffset(from));
    QCOMPARE(m_editor->selectionLength(), referenceOffset(to) - referenceOffset(from));
    QCOMPARE(m_editor->selectedText(),
             bytes.mid(referenceOffset(from), referenceOffset(to) - referenceOffset(from)));
}

// Each row gives the bytes, the lines they hold and whether one of them is longer than the cut.
// Together they cover what a decode and encode round trip could lose: mixed endings, NUL, stray
// lead bytes and four-byte characters.
void TestEditorControl::loadingKeepsEveryByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("longLines");
    QTest::newRow("empty") << QByteArray() << 1 << false;
    QTest::newRow("CR LF, LF and CR mixed") << QByteArray("a\r\nb\nc\rd") << 4 << false;
    QTest::newRow("CR before CR LF") << QByteArray("\r\r\n\n\r") << 5 << false;
    QTest::newRow("ending with CR LF") << QByteArray("line\r\n") << 2 << false;
    // The explicit length is needed, as the constructor would otherwise stop at the first NUL and
    // leave just "a".
    QTest::newRow("NUL bytes") << QByteArray("a\0b\r\n\0", 6) << 2 << false;
    QTest::newRow("lone lead byte at the end") << QByteArray("ab\xD6") << 1 << false;
    // The lead byte must not take the CR or LF behind it as its second byte, or a line would be
    // lost: two endings give 3 lines.
    QTest::newRow("lead bytes before line endings") << QByteArray("\xD6\r\n\xD6\n") << 3 << false;
    QTest::newRow("0x80 and 0xFF") << QByteArray("\x80\xFF") << 1 << false;
    QTest::newRow("no-break space, which toPlainText would turn into a space")
        << QByteArray("a\x81\x30\x84\x36z") << 1 << false;
    QTest::newRow("characters outside GBK")
        << gbk::encode(QString::fromUcs4(U"\U0001F600\uAC00")) << 1 << false;
    QTest::newRow("a line longer than the cut, between short ones")
        << QByteArray("short\r\n") + QByteArray(cut * 2 + 5, 'x') + "\r\nend" << 3 << true;
    // The cut is measured in characters, so the size is doubled for two-byte ones: cut + 3
    // characters, with a lone lead byte behind them at the end of the last piece.
    QTest::newRow("a long Chinese line")
        << repeated(testing::gbk("中"), (cut + 3) * 2) + "\xD6" << 1 << true;
}

// Runs each row four ways: from memory and from a file, directly and in the background. All four
// must give the same bytes, figures and clean state.
void TestEditorControl::loadingKeepsEveryByte() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, lines);
    QFETCH(bool, longLines);
    QTemporaryDir folder;
    const QString path = testing::writeFile(folder.filePath(QStringLiteral("file.txt")), bytes);
    for (auto how : {EditorControl::Loading::Direct, EditorControl::Loading::InBackground}) {
        for (bool fromFile : {false, true}) {
            m_editor->loadText("previous\r\ntext");
            // Typing leaves a modified flag, an undo step and a moved caret behind, so the checks
            // below prove that the load resets them and does not merely find them unset.
            QTest::keyClick(m_widget.get(), Qt::Key_X);
            QVERIFY(fromFile ? m_editor->loadFile(path, how) : m_editor->loadText(bytes, how));
            QCOMPARE(m_editor->text(), bytes);
            QCOMPARE(m_editor->byteLength(), bytes.size());
            QCOMPARE(m_editor->lineCount(), lines);
            QCOMPARE(m_editor->hasLongLines(), longLines);
            QVERIFY(!m_editor->isModified());
            QVERIFY(!m_editor->canUndo());
            QCOMPARE(m_editor->selectionStart(), 0);
            QCOMPARE(m_editor->selectionLength(), 0);
        }
    }
}

// A failed load must return false and keep the old document, its edit and its modified flag. The
// caret stands at 0 after loading, so the key typed gives "xkept".
void TestEditorControl::aFileThatCannotBeReadChangesNothing() {
    m_editor->loadText("kept");
    QTest::keyClick(m_widget.get(), Qt::Key_X);
    for (auto how : {EditorControl::Loading::Direct, EditorControl::Loading::InBackground}) {
        QVERIFY(!m_editor->loadFile(QStringLiteral("/nonexistent/file.txt"), how));
        QCOMPARE(m_editor->text(), QByteArray("xkept"));
        QVERIFY(m_editor->isModified());
    }
}

void TestEditorControl::randomBytesSurviveLoading() {
    // The seed is fixed, so a failure comes back on the next run with the same bytes.
    QRandomGenerator random(1252);
    for (int round = 0; round < 50; ++round) {
        // Sizes run from 1 to 2999, since the upper bound is exclusive. The array starts
        // uninitialized and the loop below fills each byte.
        QByteArray bytes(random.bounded(1, 3000), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        // The same bytes go through all three layouts, because the way lines are grouped or cut
        // into blocks must not show in the text or the offsets.
        for (Blocks blocks : {Blocks::LinePerBlock, Blocks::Grouped, Blocks::LinesCut}) {
            load(bytes, blocks);
            QCOMPARE(m_editor->text(), bytes);
            verifyIndex(random);
        }
    }
}

// Carets are byte offsets, before and after the keys. In "ab CR LF cd", Enter at 1 moves the caret
// to 3 because the new break is two bytes long, and Backspace at 4 moves it to 2 because one key
// removes both.
void TestEditorControl::keysKeepByteOffsets_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<qint64>("caretAfter");
    QTest::addColumn<int>("blocks");
    struct Row {
        const char* name;
        QByteArray bytes;
        qint64 caret;
        QString keys;
        QByteArray expected;
        qint64 caretAfter;
    };
    // Strings such as "a\xFF" and "b\x81" are written in two parts because b is a hexadecimal
    // digit: joined, the compiler would read it as part of the escape. Rows with NUL bytes give
    // their length for the same reason as any C string would need it.
    const Row rows[] = {
        {"a letter in a CR LF line", "ab\r\ncd", 1, "x", "axb\r\ncd", 2},
        {"a Chinese character between two", testing::gbk("中文"), 2, "字", testing::gbk("中字文"),
         4},
        {"Enter in a CR LF document", "ab\r\ncd", 1, "\n", "a\r\nb\r\ncd", 3},
        {"Enter keeps the line's own ending behind the break", "ab\ncd\r\nef", 4, "\n",
         "ab\nc\nd\r\nef", 5},
        {"Enter at the end of a line that ends in CR", "ab\rcd\r", 2, "\n", "ab\r\rcd\r", 3},
        {"Backspace joins CR LF lines", "ab\r\ncd", 4, "\b", "abcd", 2},
        {"Backspace keeps the ending of the joined line", "ab\ncd\r\nef", 3, "\b", "abcd\r\nef", 2},
        {"Delete at the end of a line", "ab\r\ncd", 2, "\x7f", "abcd", 2},
        {"Backspace removes a double-byte character", testing::gbk("中文"), 4, "\b",
         testing::gbk("中"), 2},
        {"typing lines into an empty document", "", 0, "a\nb", "a\nb", 3},
        {"typing after a byte that is no character",
         "a\xFF"
         "b\x81",
         4, "x",
         "a\xFF"
         "b\x81x",
         5},
        {"NUL bytes stay", QByteArray("a\0b", 3), 1, "x", QByteArray("ax\0b", 4), 2},
        {"Enter then Backspace gives the bytes back", "ab\rcd\ref", 4, "\n\b", "ab\rcd\ref", 4},
    };
    // Adds each row twice, once for each of two layouts, with the same expected bytes: grouping
    // lines into blocks must not change what a key does.
    for (const Row& row : rows) {
        QTest::newRow(row.name) << row.bytes << row.caret << row.keys << row.expected
                                << row.caretAfter << int(Blocks::LinePerBlock);
        QTest::newRow(qPrintable(QStringLiteral("%1 (lines grouped)").arg(row.name)))
            << row.bytes << row.caret << row.keys << row.expected << row.caretAfter
            << int(Blocks::Grouped);
    }
}

void TestEditorControl::keysKeepByteOffsets() {
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, caret);
    QFETCH(QString, keys);
    QFETCH(QByteArray, expected);
    QFETCH(qint64, caretAfter);
    QFETCH(int, blocks);
    load(bytes, Blocks(blocks));
    m_editor->setSelectionStart(caret);
    // Checks the starting point first, so that a wrong caret is not mistaken for a wrong edit.
    QCOMPARE(m_editor->selectionStart(), caret);
    type(keys);
    QCOMPARE(m_editor->text(), expected);
    QCOMPARE(m_editor->selectionStart(), caretAfter);
    QVERIFY(m_editor->isModified());
    QRandomGenerator random(7);
    verifyIndex(random);
}

void TestEditorControl::selectionInBytes_data() {
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("startAfter");
    QTest::addColumn<qint64>("lengthAfter");
    QTest::addColumn<QByteArray>("selected");
    QTest::addColumn<int>("blocks");
    // 中文abc CR LF 第二行 CR LF 末
    struct Row {
        const char* name;
        qint64 start, length, startAfter, lengthAfter;
        QByteArray selected;
    };
    const Row rows[] = {
        {"double-byte character", 2, 2, 2, 2, testing::gbk("文")},
        {"offset inside a character goes to its start", 1, 0, 0, 0, ""},
        {"length that ends inside a character stops before it", 0, 3, 0, 2, testing::gbk("中")},
        {"across a line ending", 6, 5, 6, 5, "c\r\n" + testing::gbk("第")},
        {"start between CR and LF goes before the ending", 8, 0, 7, 0, ""},
        {"across two line endings", 4, 14, 4, 13, "abc\r\n" + testing::gbk("第二行") + "\r\n"},
        {"behind the end", 100, 5, 19, 0, ""},
    };
    for (const Row& row : rows) {
        for (Blocks blocks : {Blocks::LinePerBlock, Blocks::Grouped}) {
            QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(
                row.name, blocks == Blocks::Grouped ? " (lines grouped)" : "")))
                << row.start << row.length << row.startAfter << row.lengthAfter << row.selected
                << int(blocks);
        }
    }
}

void TestEditorControl::selectionInBytes() {
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    QFETCH(qint64, startAfter);
    QFETCH(qint64, lengthAfter);
    QFETCH(QByteArray, selected);
    QFETCH(int, blocks);
    load(testing::gbk("中文abc\r\n第二行\r\n末"), Blocks(blocks));
    // The start comes first, because the length is counted from where the selection starts. A
    // start that was moved back to the edge of a character therefore moves the end as well.
    m_editor->setSelectionStart(start);
    m_editor->setSelectionLength(length);
    QCOMPARE(m_editor->selectionStart(), startAfter);
    QCOMPARE(m_editor->selectionLength(), lengthAfter);
    QCOMPARE(m_editor->selectedText(), selected);
}

// insertText takes bytes and keeps them as they are, unlike typing and pasting: CR LF put into an
// LF document stays CR LF, and a lone CR or a byte that is no character is not replaced.
void TestEditorControl::insertTextKeepsItsBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("inserted");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("CR LF into an LF document") << QByteArray("a\nb") << qint64(1) << qint64(0)
                                               << QByteArray("x\r\ny") << QByteArray("ax\r\ny\nb");
    QTest::newRow("in place of the selection")
        << QByteArray("hello") << qint64(1) << qint64(3) << testing::gbk("中")
        << "h" + testing::gbk("中") + "o";
    // The selection covers offsets 1 to 4, that is b, CR, LF and c, so only a and d are left
    // around the new byte.
    QTest::newRow("in place of a selection across a line ending")
        << QByteArray("ab\r\ncd") << qint64(1) << qint64(4) << QByteArray("-") << QByteArray("a-d");
    QTest::newRow("a lone CR at the end")
        << QByteArray("ab") << qint64(2) << qint64(0) << QByteArray("\r") << QByteArray("ab\r");
    // A lead byte before a byte that cannot follow it (a space) stays a byte of its own.
    QTest::newRow("bytes that are no character")
        << QByteArray("a ") << qint64(1) << qint64(0) << QByteArray("\xFF\x81")
        << QByteArray("a\xFF\x81 ");
}

void TestEditorControl::insertTextKeepsItsBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    QFETCH(QByteArray, inserted);
    QFETCH(QByteArray, expected);
    load(bytes, Blocks::LinePerBlock);
    m_editor->setSelectionStart(start);
    m_editor->setSelectionLength(length);
    m_editor->insertText(inserted);
    QCOMPARE(m_editor->text(), expected);
    // The caret ends behind the inserted bytes, counted from the start of the replaced selection:
    // 1 plus 2 bytes is 3 in the last row.
    QCOMPARE(m_editor->selectionStart(), start + inserted.size());
    QCOMPARE(m_editor->selectionLength(), 0);
    QVERIFY(m_editor->isModified());
    QRandomGenerator random(11);
    verifyIndex(random);
}

// Paste, then delete all, then undo both, one step each. The document uses CR LF, so the pasted LF
// becomes two bytes: "x CR LF y" is 4 bytes and takes the caret from 2 to 6.
void TestEditorControl::pasteDeleteAllAndUndo() {
    const QByteArray before = "ab\r\ncd\r\nef";
    const QByteArray pasted = "abx\r\ny\r\ncd\r\nef";
    QRandomGenerator random(17);
    for (Blocks blocks : {Blocks::LinePerBlock, Blocks::Grouped}) {
        load(before, blocks);
        m_editor->setSelectionStart(2);
        QApplication::clipboard()->setText(QStringLiteral("x\ny"));
        m_editor->paste();
        QCOMPARE(m_editor->text(), pasted);
        QCOMPARE(m_editor->selectionStart(), 6);
        verifyIndex(random);
        m_editor->selectAll();
        m_editor->deleteSelection();
        QCOMPARE(m_editor->text(), QByteArray());
        QCOMPARE(m_editor->byteLength(), 0);
        // An empty document still has one line.
        QCOMPARE(m_editor->lineCount(), 1);
        m_editor->undo();
        QCOMPARE(m_editor->text(), pasted);
        verifyIndex(random);
        m_editor->undo();
        QCOMPARE(m_editor->text(), before);
        // Back at the loaded bytes, the document counts as unmodified although it was edited in
        // between.
        QVERIFY(!m_editor->isModified());
    }
}

namespace {

// How undoAndRedoGiveBackTheExactBytes edits the document, at the selection it sets.
enum class Edit { Backspace, Delete, Enter, Cut, Paste, Insert, ReplaceAll, Conversion };

} // namespace

// Each row names a selection in bytes, one kind of edit and, where that edit needs one, its
// argument: the text to paste or insert, or what Replace All looks for.
void TestEditorControl::undoAndRedoGiveBackTheExactBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("edit");
    QTest::addColumn<QByteArray>("argument");
    // Offsets: a 0, LF 1, b 2, CR LF 3 and 4, c 5, CR 6, d 7, CR LF 8 and 9, an empty line's CR LF
    // 10 and 11, e 12, LF 13. So Backspace at 7 removes the lone CR, and at 12 the ending of the
    // empty line.
    const QByteArray mixed = "a\nb\r\nc\rd\r\n\r\ne\n";
    const QByteArray longLine = repeated(testing::gbk("长行") + "abc", cut * 2 + 11);
    QTest::newRow("Backspace across CR LF") << QByteArray("a\nb\r\nc") << qint64(5) << qint64(0)
                                            << int(Edit::Backspace) << QByteArray();
    QTest::newRow("Backspace across a lone CR")
        << mixed << qint64(7) << qint64(0) << int(Edit::Backspace) << QByteArray();
    QTest::newRow("Backspace joining an empty line")
        << mixed << qint64(12) << qint64(0) << int(Edit::Backspace) << QByteArray();
    QTest::newRow("Delete across LF")
        << mixed << qint64(1) << qint64(0) << int(Edit::Delete) << QByteArray();
    QTest::newRow("Delete at the end of an empty line")
        << mixed << qint64(10) << qint64(0) << int(Edit::Delete) << QByteArray();
    QTest::newRow("Enter in a CR line")
        << mixed << qint64(6) << qint64(0) << int(Edit::Enter) << QByteArray();
    QTest::newRow("Enter on an empty line")
        << mixed << qint64(10) << qint64(0) << int(Edit::Enter) << QByteArray();
    QTest::newRow("multi-line cut")
        << mixed << qint64(1) << qint64(8) << int(Edit::Cut) << QByteArray();
    QTest::newRow("cut of whole lines")
        << mixed << qint64(2) << qint64(8) << int(Edit::Cut) << QByteArray();
    QTest::newRow("paste with mixed endings over a selection")
        << mixed << qint64(3) << qint64(5) << int(Edit::Paste) << QByteArray("x\r\ny\rz\n");
    QTest::newRow("insert with mixed endings")
        << mixed << qint64(6) << qint64(0) << int(Edit::Insert) << QByteArray("\r1\n2\r\n");
    QTest::newRow("Replace All of line endings")
        << mixed << qint64(0) << qint64(0) << int(Edit::ReplaceAll) << QByteArray("\r\n");
    QTest::newRow("Replace All of letters")
        << mixed + mixed << qint64(0) << qint64(0) << int(Edit::ReplaceAll) << QByteArray("c");
    QTest::newRow("Traditional conversion") << testing::gbk("简体\r\n中文\n转换\r") << qint64(0)
                                            << qint64(0) << int(Edit::Conversion) << QByteArray();
    // The caret is behind the long line's LF: 2 bytes for "x CR", the line itself and 1 for the
    // LF. Backspace removes that LF and joins the empty line to the last piece of the cut one.
    QTest::newRow("Backspace behind a long line")
        << "x\r" + longLine + "\n\r\ny" << qint64(2 + longLine.size() + 1) << qint64(0)
        << int(Edit::Backspace) << QByteArray();
    QTest::newRow("cut across a long line") << "x\r" + longLine + "\n\r\ny" << qint64(1)
                                            << qint64(cut) << int(Edit::Cut) << QByteArray();
    // The long line is made of 7-byte pieces and starts at 2, so 2 + 7 * 100 falls between two
    // pieces and not inside a character.
    QTest::newRow("insert into a long line")
        << "x\r" + longLine + "\n\r\ny" << qint64(2 + 7 * 100) << qint64(0) << int(Edit::Insert)
        << QByteArray("p\r\nq\rr");
}

// Each edit on a document with mixed line endings: undo gives back exactly the bytes before
// it, redo exactly those after it, and the modified flag says whether the bytes differ from
// the ones last saved.
void TestEditorControl::undoAndRedoGiveBackTheExactBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    QFETCH(int, edit);
    QFETCH(QByteArray, argument);
    QRandomGenerator random(42);
    for (Blocks blocks : {Blocks::LinePerBlock, Blocks::Grouped}) {
        load(bytes, blocks);
        QCOMPARE(m_editor->text(), bytes);
        // Focus and selection are set anew for each layout, since load replaced the document.
        m_editor->setFocus();
        m_editor->setSelectionStart(start);
        m_editor->setSelectionLength(length);
        switch (Edit(edit)) {
        case Edit::Backspace:
            type(QStringLiteral("\b"));
            break;
        case Edit::Delete:
            type(QStringLiteral("\x7f"));
            break;
        case Edit::Enter:
            type(QStringLiteral("\n"));
            break;
        case Edit::Cut:
            m_editor->cut();
            break;
        case Edit::Paste:
            // The clipboard holds text, not bytes, so the argument is decoded. Its mixed endings
            // become the document's usual one when pasted, whereas insertText below keeps them.
            QApplication::clipboard()->setText(gbk::decode(argument));
            m_editor->paste();
            break;
        case Edit::Insert:
            m_editor->insertText(argument);
            break;
        case Edit::ReplaceAll:
            // Replace All and the conversion work out the whole new text first and hand it over
            // with setText, so they test how a change of the entire text is recorded for undo.
            m_editor->setText(replaceAllInText(bytes, argument, "--", 1, false));
            break;
        case Edit::Conversion: {
            const std::optional<QByteArray> converted =
                convertScript(bytes, ScriptConversion::ToTraditional);
            // An empty result means that there is nothing to set, and the row would then test no
            // edit at all.
            QVERIFY(converted);
            m_editor->setText(*converted);
            break;
        }
        }
        const QByteArray edited = m_editor->text();
        // Guards the checks that follow: if the edit had changed nothing, undo and redo would
        // compare equal without having done anything.
        QVERIFY(edited != bytes);
        QVERIFY(m_editor->isModified());
        verifyIndex(random);

        // One undo must be enough, so each kind of edit has to be recorded as a single step, even
        // a cut over several lines or a Replace All with many matches.
        m_editor->undo();
        QCOMPARE(m_editor->text(), bytes);
        // The flag follows the content: undoing the only edit brings back the loaded state and
        // clears it.
        QVERIFY(!m_editor->isModified());
        verifyIndex(random);
        m_editor->redo();
        QCOMPARE(m_editor->text(), edited);
        QVERIFY(m_editor->isModified());
        verifyIndex(random);

        // Saved after the edit: undo differs from the file, redo is the file again.
        m_editor->clearModified();
        m_editor->undo();
        QCOMPARE(m_editor->text(), bytes);
        // The saved state is now the edited one, so the loaded bytes are the ones that count as
        // modified.
        QVERIFY(m_editor->isModified());
        m_editor->redo();
        QCOMPARE(m_editor->text(), edited);
        QVERIFY(!m_editor->isModified());
        verifyIndex(random);
    }
}

void TestEditorControl::aLongLineIsCutAsItArrives_data() {
    QTest::addColumn<int>("edit");
    QTest::newRow("paste") << int(Edit::Paste);
    QTest::newRow("insert") << int(Edit::Insert);
    QTest::newRow("whole text set, as a conversion does") << int(Edit::Conversion);
}

// A line longer than the cut length that arrives by an edit is cut for display as opening the
// document would cut it: no block longer than the cut, no byte added, and undo still exact.
void TestEditorControl::aLongLineIsCutAsItArrives() {
    QFETCH(int, edit);
    const QByteArray bytes = "first\r\nmiddle\nlast";
    // Each piece has 7 bytes but 5 characters. 4 * cut + 3 bytes are thus about 2.86 * cut
    // characters, enough to need three blocks.
    const QByteArray line = repeated(testing::gbk("粘贴") + "xyz", cut * 4 + 3);
    QByteArray expected = bytes;
    // Offset 9 is 7 bytes for "first CR LF" plus 2, so the long line goes in between "mi" and
    // "ddle" and adds no line of its own.
    expected.insert(9, line);
    load(bytes, Blocks::LinePerBlock);
    // Checked before the edit, so that the same call returning true afterwards is the work of the
    // edit.
    QVERIFY(!m_editor->hasLongLines());
    m_editor->setSelectionStart(9);
    switch (Edit(edit)) {
    case Edit::Paste:
        QApplication::clipboard()->setText(gbk::decode(line));
        m_editor->paste();
        break;
    case Edit::Insert:
        m_editor->insertText(line);
        break;
    // The conversion row needs no real conversion; setting the whole expected text takes the same
    // way into the document.
    default:
        m_editor->setText(expected);
        break;
    }
    QCOMPARE(m_editor->text(), expected);
    QVERIFY(m_editor->hasLongLines());
    // The cuts are for display only: the line spans several blocks and still counts as one.
    QCOMPARE(m_editor->lineCount(), 3);
    for (QTextBlock block = m_widget->document()->begin(); block.isValid(); block = block.next())
        QVERIFY2(block.length() - 1 <= cut, qPrintable(QString::number(block.length())));
    // Three pieces of the long line plus the first and the last line make five blocks. Without
    // this check, a document left uncut in too few blocks could go unnoticed.
    QVERIFY(m_widget->document()->blockCount() > 4);
    QRandomGenerator random(7);
    verifyIndex(random);
    m_editor->undo();
    QCOMPARE(m_editor->text(), bytes);
    m_editor->redo();
    QCOMPARE(m_editor->text(), expected);
}

// A row gives either keys or text to paste and leaves the other empty. The expected bytes are made
// by editing a plain byte array, with no knowledge of cuts.
void TestEditorControl::editsAcrossCutsKeepEveryFigure_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QByteArray>("expected");
    // A short line, a long one shown cut, and the line searched for. The short line is
    // Chinese, so that the file reads as GBK and is saved as such.
    const QByteArray head = testing::gbk("甲") + "\n";
    // The first line is 2 bytes and an LF, so the long line starts at 3 and its LF stands at 3 +
    // longLine. The offsets in the rows are built on that 3.
    auto document = [&](qsizetype longLine) {
        return head + QByteArray(longLine, 'b') + "\nFINDME\n";
    };
    // Replaces the bytes from one offset up to, but not including, another. It works on a copy, so
    // one document can serve several rows.
    auto edited = [](QByteArray bytes, qint64 from, qint64 to, const QByteArray& with) {
        return bytes.replace(from, to - from, with);
    };
    const QByteArray plain = document(10000);
    // Its last piece is a little shorter than a cut: joined with the next line, it is longer.
    const QByteArray nearlyTwo = document(2 * cut - 2);
    // The offset of the LF behind the long line. Its pieces hold cut and cut - 2 characters;
    // joining the 6 letters of the next line makes the last one cut + 4, so it has to be cut
    // again.
    const qint64 lineEnd = 3 + 2 * cut - 2;
    // Exactly three cuts long, so the last piece is full.
    const QByteArray three = document(3 * cut);
    // Brings three lines at once, the middle one longer than the cut; its first and last lines
    // join the text on either side of the caret.
    const QByteArray pastedLong = "p\n" + QByteArray(cut + 100, 'q') + "\nr";
    QTest::newRow("Backspace at the start of a long line")
        << plain << qint64(3) << qint64(0) << "\b" << QString() << edited(plain, 2, 3, "");
    QTest::newRow("Backspace at the start of a line behind a long line")
        << nearlyTwo << lineEnd + 1 << qint64(0) << "\b" << QString()
        << edited(nearlyTwo, lineEnd, lineEnd + 1, "");
    QTest::newRow("Delete at the end of a long line's last piece")
        << nearlyTwo << lineEnd << qint64(0) << "\x7f" << QString()
        << edited(nearlyTwo, lineEnd, lineEnd + 1, "");
    // 150 bytes on each side of the first cut are selected, so the deletion has to join two blocks
    // that no line ending separates.
    QTest::newRow("a selection across a cut deleted")
        << three << qint64(3 + cut - 150) << qint64(300) << "\x7f" << QString()
        << edited(three, 3 + cut - 150, 3 + cut + 150, "");
    // From 5 bytes before the first cut to 5 bytes behind the second: cut + 10 in all. The whole
    // middle piece goes with both cuts.
    QTest::newRow("a selection across two cuts typed over")
        << three << qint64(3 + cut - 5) << qint64(cut + 10) << "x" << QString()
        << edited(three, 3 + cut - 5, 3 + 2 * cut + 5, "x");
    QTest::newRow("typing at a cut") << plain << qint64(3 + cut) << qint64(0) << "xy" << QString()
                                     << edited(plain, 3 + cut, 3 + cut, "xy");
    QTest::newRow("typing at the start of a cut line")
        << plain << qint64(3) << qint64(0) << "x中" << QString()
        << edited(plain, 3, 3, "x" + testing::gbk("中"));
    // The break moves the rest of the line to a line of its own, whose pieces then start at other
    // places than before.
    QTest::newRow("Enter inside a cut line") << three << qint64(3 + 100) << qint64(0) << "\n"
                                             << QString() << edited(three, 3 + 100, 3 + 100, "\n");
    QTest::newRow("paste of a long line into a short one")
        << plain << qint64(2) << qint64(0) << QString() << QString::fromLatin1(pastedLong)
        << edited(plain, 2, 2, pastedLong);
    QTest::newRow("paste of a long line into a cut one")
        << plain << qint64(3 + 5) << qint64(0) << QString() << QString::fromLatin1(pastedLong)
        << edited(plain, 3 + 5, 3 + 5, pastedLong);
}

// Edits that join, split or grow lines shown cut into pieces: the cuts hold no bytes, so the
// length, the line count, the status bar, a search and the saved file all stay those of the
// bytes themselves.
void TestEditorControl::editsAcrossCutsKeepEveryFigure() {
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    QFETCH(QString, keys);
    QFETCH(QString, pasted);
    QFETCH(QByteArray, expected);
    // Declared before the session, so it is destroyed after it; the files of this test lie in its
    // folder.
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    Program& program = session.program();
    EditorControl& editor = session.editor();
    QVERIFY(openDocument(program, testing::writeFile(home.path() + "/cut.txt", bytes)));
    // Makes sure that the file really was cut on opening, or the rows would test ordinary lines.
    QVERIFY(editor.hasLongLines());
    editor.setFocus();
    editor.setSelectionStart(start);
    editor.setSelectionLength(length);
    // Types nothing in the paste rows, whose keys are empty.
    testing::typeKeys(editor.widget(), keys);
    if (!pasted.isEmpty()) {
        QApplication::clipboard()->setText(pasted);
        editor.paste();
    }
    QCOMPARE(editor.text(), expected);
    QCOMPARE(editor.byteLength(), expected.size());
    // Counting LF is enough here, since these documents have no CR and a pasted break becomes LF,
    // the usual ending.
    QCOMPARE(editor.lineCount(), int(expected.count('\n')) + 1);
    // Called directly, so that the panels are compared with the present text and not with an
    // earlier state.
    refreshStatusBar(program);
    QCOMPARE(session.runtime().statusPanelText(1),
             formatting::lineCountPanel(int(expected.count('\n')) + 1));
    // The panel's figure is the size in bytes, so a two-byte character counts as two and a cut as
    // nothing.
    QCOMPARE(session.runtime().statusPanelText(3),
             formatting::characterCountPanel(expected.size()));
    // Every position maps to the bytes before it, and back.
    for (int position = 0; position < editor.widget()->document()->characterCount();
         position += 997) {
        // Counted from position 0 without windowStart(), so the check relies on these documents
        // being shown from their first byte. The loop takes steps of 997 positions instead of
        // visiting each one.
        const qint64 offset = editor.bytesBetween(0, position).size();
        QCOMPARE(editor.byteOffsetAt(position), offset);
        QCOMPARE(editor.bytesBetween(0, editor.positionAt(offset)).size(), offset);
    }

    // Undo and redo keep the figures as exact.
    while (editor.canUndo())
        editor.undo();
    // All steps are undone, however many the keys made: a row may type several characters. The
    // redo loop below then has to reach the edited bytes again.
    QCOMPARE(editor.text(), bytes);
    QCOMPARE(editor.byteLength(), bytes.size());
    while (editor.canRedo())
        editor.redo();
    QCOMPARE(editor.text(), expected);
    QCOMPARE(editor.byteLength(), expected.size());

    // Find Next selects the line searched for, and Replace replaces exactly it.
    program.state.findText = "FINDME";
    program.state.searchDown = true;
    // The search goes down from the caret, so it starts at the top and has to pass each cut before
    // it reaches the word.
    editor.setSelectionStart(0);
    findNext(program);
    // The offset must be the one in the plain bytes, even in the rows where the word was joined to
    // the end of the long line.
    QCOMPARE(editor.selectionStart(), expected.indexOf("FINDME"));
    QCOMPARE(editor.selectedText(), QByteArray("FINDME"));
    program.state.replaceText = "found";
    replaceSelection(program);
    // The word occurs once in each document, so replacing it throughout the array matches
    // replacing one selection.
    expected.replace("FINDME", "found");
    QCOMPARE(editor.byteLength(), expected.size());

    const QString savedPath = home.path() + "/saved.txt";
    // saveDocument returns 0 when it succeeds. The saved file is compared byte by byte, as a cut
    // written out as a line break would show only there.
    QCOMPARE(saveDocument(program, savedPath, true), 0);
    QCOMPARE(testing::readFile(savedPath), expected);
}

// The old and new texts differ in bytes that do not fall on character or line edges, such as a
// single half of CR LF or of a double-byte character.
void TestEditorControl::setTextWritesExactlyTheNewBytes_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("CR LF becomes CR") << QByteArray("ab\r\ncd") << QByteArray("ab\rcd");
    QTest::newRow("LF becomes CR LF before an empty line")
        << QByteArray("a\n\n") << QByteArray("a\r\n");
    QTest::newRow("CR gains its LF") << QByteArray("ab\r") << QByteArray("ab\r\n");
    // One LF added behind the CR must merge with it into one ending: the text keeps its 2 lines
    // instead of gaining an empty third.
    QTest::newRow("LF behind a CR line") << QByteArray("a\rb") << QByteArray("a\r\nb");
    QTest::newRow("everything removed") << QByteArray("x\r\ny") << QByteArray();
    QTest::newRow("from nothing") << QByteArray() << QByteArray("x\r");
    // Only the second byte changes, D0 to D1. The bytes in common end in the middle of a
    // character, so a change written from there alone would split it.
    QTest::newRow("second byte of a double-byte character")
        << testing::gbk("中文") << QByteArray("\xD6\xD1\xCE\xC4");
    // With the new byte in between, the old lead byte pairs with "a" and the old second byte is
    // left alone at the end. The literal is split because "a" is a hexadecimal digit and would be
    // read as part of the escape.
    QTest::newRow("a byte between the two of a character") << testing::gbk("中")
                                                           << QByteArray("\xD6"
                                                                         "a\xD0");
    QTest::newRow("a line added at the end") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\nc");
    QTest::newRow("a line grows past the cut")
        << QByteArray("short\r\nnext") << "short\r\n" + QByteArray(cut + 10, 'x') + "\r\nnext";
}

void TestEditorControl::setTextWritesExactlyTheNewBytes() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QRandomGenerator random(13);
    for (Blocks blocks : {Blocks::LinePerBlock, Blocks::Grouped}) {
        load(before, blocks);
        m_editor->setText(after);
        QCOMPARE(m_editor->text(), after);
        verifyIndex(random);
        // Reloaded, the same bytes give the same lines.
        const int lines = m_editor->lineCount();
        load(after, blocks);
        // The line count kept up by the edit must equal the one a fresh load of the same bytes
        // works out.
        QCOMPARE(m_editor->lineCount(), lines);
    }
}

// The texts first differ at offset 17 (5 + 5 + 7 bytes of complete lines). The caret at 5, the
// start of "two", lies before that and has to stay.
void TestEditorControl::setTextLeavesTheCaretBeforeTheChange() {
    load("one\r\ntwo\r\nthree\r\nfour", Blocks::LinePerBlock);
    m_editor->setSelectionStart(5);
    m_editor->setText("one\r\ntwo\r\nthree\r\nFOUR!");
    QCOMPARE(m_editor->selectionStart(), 5);
    QCOMPARE(m_editor->text(), QByteArray("one\r\ntwo\r\nthree\r\nFOUR!"));
}

// Setting the same text neither sets the flag nor clears it: a clean document stays clean, and one
// with an unsaved key stays modified.
void TestEditorControl::setTextMarksModifiedOnlyWhenContentChanges() {
    load("abc\r\n", Blocks::LinePerBlock);
    m_editor->setText("abc\r\n");
    QVERIFY(!m_editor->isModified());
    QTest::keyClick(m_widget.get(), Qt::Key_X);
    QVERIFY(m_editor->isModified());
    m_editor->setText(m_editor->text());
    QVERIFY(m_editor->isModified());
    m_editor->clearModified();
    m_editor->setText("other");
    QVERIFY(m_editor->isModified());
}

void TestEditorControl::setTextIsOneUndoStep() {
    const QByteArray before = "first\r\nsecond\r\nthird\r\nfourth\r\n";
    for (Blocks blocks : {Blocks::LinePerBlock, Blocks::Grouped}) {
        load(before, blocks);
        // Changes the first line and the end but not the middle. Both changes must belong to one
        // step, so a single undo restores the text and leaves nothing more to undo.
        m_editor->setText("FIRST\r\nsecond\r\nthird\r\nfourth!\r\n\r\n");
        QVERIFY(m_editor->isModified());
        m_editor->undo();
        QCOMPARE(m_editor->text(), before);
        QVERIFY(!m_editor->isModified());
        QVERIFY(!m_editor->canUndo());
    }
}

// A big document's text is kept for the next call while nothing changes: each kind of change,
// made before the event loop runs again, must show in the next text().
void TestEditorControl::theTextOfABigDocumentFollowsEveryChange() {
    // At least 2 MiB, made of 11-byte lines that end in CR LF.
    const QByteArray original = repeated(testing::gbk("中文 text\r\n"), 2 << 20);
    load(original, Blocks::Grouped);
    QCOMPARE(m_editor->text(), original);
    m_editor->setSelectionStart(m_editor->byteLength());
    type(QStringLiteral("x"));
    QCOMPARE(m_editor->text(), original + "x");
    // Enter writes CR LF, the ending used throughout this document.
    type(QStringLiteral("\n"));
    QCOMPARE(m_editor->text(), original + "x\r\n");
    // Takes back only the line break, as the letter and the break are separate steps.
    m_editor->undo();
    QCOMPARE(m_editor->text(), original + "x");
    m_editor->redo();
    QCOMPARE(m_editor->text(), original + "x\r\n");
    m_editor->setText(original + "y");
    QCOMPARE(m_editor->text(), original + "y");
    m_editor->loadText("small", EditorControl::Loading::Direct);
    QCOMPARE(m_editor->text(), QByteArray("small"));
    load(original, Blocks::LinePerBlock);
    QCOMPARE(m_editor->text(), original);
    // Offset 1 is inside the first character, so the selection starts at 0; 2 bytes from there
    // cover that character. Hence the expected text drops the first 2 bytes and has the LF in
    // their place, kept as a bare LF by insertText.
    m_editor->setSelectionStart(1);
    m_editor->setSelectionLength(2);
    m_editor->insertText("\n");
    QCOMPARE(m_editor->text(), "\n" + original.mid(2));
}

void TestEditorControl::randomEditsMatchTheBytes_data() {
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("mixedEndings");
    QTest::addColumn<bool>("longLines");
    QTest::newRow("CR LF document") << int(Blocks::LinePerBlock) << false << false;
    QTest::newRow("CR LF document, lines grouped") << int(Blocks::Grouped) << false << false;
    QTest::newRow("mixed endings") << int(Blocks::LinePerBlock) << true << false;
    QTest::newRow("mixed endings, lines grouped") << int(Blocks::Grouped) << true << false;
    QTest::newRow("long lines cut into pieces") << int(Blocks::LinesCut) << true << false;
    QTest::newRow("lines about as long as the cut, edited at the cuts")
        << int(Blocks::LinePerBlock) << true << true;
}

// Random edits through the widget's cursor, its keys, the clipboard, setText and undo/redo;
// after each one the document's bytes must be the old ones with exactly the edited range
// changed, and every byte position must agree with the bytes.
void TestEditorControl::randomEditsMatchTheBytes() {
    QFETCH(int, blocks);
    QFETCH(bool, mixedEndings);
    QFETCH(bool, longLines);
    // Gives each row a fixed seed of its own: 0, 2, 1, 3, 5 and 101 in table order. A failure can
    // be repeated, and the rows do not all make the same edits.
    QRandomGenerator random(blocks * 2 + mixedEndings + (longLines ? 100 : 0));
    // Includes a byte that is no character and a NUL, which needs its length given. Pieces are
    // joined at random, so a stray byte may stand before anything.
    const QByteArray pieces[] = {"ab", " ", testing::gbk("中文"), "\xFF", QByteArray("\0", 1)};
    const QByteArray endings[] = {"\r\n", "\n", "\r"};
    auto randomText = [&](int lines) {
        QByteArray bytes;
        for (int line = 0; line < lines; ++line) {
            if (line > 0)
                bytes += mixedEndings ? endings[random.bounded(3)] : endings[0];
            // Adds 0 to 5 pieces. The run of letters that may follow in the long-line row is 0 to
            // 6 short of one or two cuts, so a small edit can push the line over the limit or
            // bring it back under.
            for (int n = random.bounded(6); n > 0; --n)
                bytes += pieces[random.bounded(int(std::size(pieces)))];
            // Lines that an edit or two makes longer or shorter than one or two cuts.
            if (longLines && random.bounded(2))
                bytes += QByteArray(cut * (1 + random.bounded(2)) - 6 + random.bounded(7), 'l');
        }
        return bytes;
    };
    // The empty string over a selection is a plain deletion; at a bare caret it is an edit that
    // changes nothing and must leave no undo step.
    const QString typedPieces[] = {"x", "中", "\n", "ab\ncd", "文\n\n", ""};

    load(randomText(12), Blocks(blocks));
    QTextDocument* document = m_widget->document();
    // Used only to count steps, which tells the test whether an edit was recorded.
    const ByteStore& store = m_editor->document().store();
    // With long lines, most edits are at the edges of blocks, where lines are joined and cut,
    // and take few characters, so that the long lines stay.
    auto randomPosition = [&](int end) {
        if (!longLines || random.bounded(4) == 0)
            return random.bounded(end + 1);
        const QTextBlock block =
            document->findBlockByNumber(random.bounded(document->blockCount()));
        // Picks the first or the last position of a random block; the next line moves it by -1, 0
        // or 1 and keeps it inside the document.
        const int edge = block.position() + (random.bounded(2) ? 0 : block.length() - 1);
        return std::clamp(edge + random.bounded(3) - 1, 0, end);
    };
    // The test's own undo and redo stacks, holding whole texts: the last entry is what the next
    // undo or redo must give.
    std::vector<QByteArray> undone, redone;
    for (int step = 0; step < 300; ++step) {
        // Undo, redo and whole-text changes lay the window out anew, in a new QTextDocument.
        document = m_widget->document();
        const QByteArray old = m_editor->text();
        const int end = document->characterCount() - 1;
        int from = randomPosition(end);
        // Half the steps work at a bare caret, the others on a range. With long lines a range has
        // at most 20 positions, so that edits do not eat the long lines up.
        int to = random.bounded(2)
                     ? from
                     : from + random.bounded(std::min(end - from, longLines ? 20 : end) + 1);
        QTextCursor cursor(document);
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        m_widget->setTextCursor(cursor);
        const qsizetype stepsBefore = store.undoSteps();
        const int kind = random.bounded(8);

        QByteArray expected;
        if (kind == 7) {
            // Redo is tried on half the occasions when there is something to redo, otherwise undo.
            // The present text moves to the other stack, since it is what the opposite command
            // must bring back.
            if (!redone.empty() && random.bounded(2)) {
                m_editor->redo();
                expected = redone.back();
                redone.pop_back();
                undone.push_back(old);
            } else if (!undone.empty()) {
                m_editor->undo();
                expected = undone.back();
                undone.pop_back();
                redone.push_back(old);
            } else {
                // With both stacks unusable there is nothing to test, and the step is skipped.
                continue;
            }
        } else {
            // What replaces the range [from, to): typed text, a paste, Backspace or Delete
            // beside a caret, or new bytes through setText.
            QString typed;
            QByteArray replacement;
            // The edit is only prepared here and run later: the expected bytes are worked out from
            // positions in the document as it was before it, and the edit would shift them.
            std::function<void()> edit;
            switch (kind) {
            case 0:
                typed = typedPieces[random.bounded(int(std::size(typedPieces)))];
                // Inserts through the widget's own cursor, without calling the control, which has
                // to notice the change by itself.
                edit = [&] { cursor.insertText(typed); };
                break;
            case 1:
                typed = random.bounded(2) ? QStringLiteral("\n") : QStringLiteral("k");
                edit = [&] { type(typed); };
                break;
            // Backspace and Delete beside a cut take the character on its other side.
            case 2:
                // At a bare caret Backspace removes the character before it. Say a cut follows 7
                // characters: the next block starts at 8, position 7 is the cut, and from goes 8,
                // 7, 6 to reach the seventh character. One step back would cover only the cut,
                // which has no bytes. At position 0 the range stays empty.
                if (from == to && from > 0) {
                    const QTextBlock block = document->findBlock(from);
                    if (block.position() == from && m_editor->document().endsInCut(block.previous()))
                        --from;
                    --from;
                }
                edit = [&] { type(QStringLiteral("\b")); };
                break;
            case 3:
                // The mirror case of Backspace: with the caret at 7, just before a cut, to goes 7,
                // 8, 9, past the cut and over the first character of the next piece. At the end of
                // the document nothing is removed.
                if (from == to && to < end) {
                    const QTextBlock block = document->findBlock(to);
                    if (block.position() + block.length() - 1 == to &&
                        m_editor->document().endsInCut(block))
                        ++to;
                    ++to;
                }
                edit = [&] { type(QStringLiteral("\x7f")); };
                break;
            case 4:
            case 5: {
                // Copy a random range, then paste it over the selection.
                const int copyFrom = random.bounded(end + 1);
                QTextCursor copied(document);
                copied.setPosition(copyFrom);
                // At most 30 positions are copied, which keeps the document from growing fast over
                // the 300 steps.
                copied.setPosition(copyFrom + random.bounded(std::min(end - copyFrom, 30) + 1),
                                   QTextCursor::KeepAnchor);
                m_widget->setTextCursor(copied);
                m_editor->copy();
                // Read back from the clipboard, as that is the text the paste will insert, without
                // cuts and with its breaks as LF.
                typed = QApplication::clipboard()->text();
                // Copying needed the selection for itself, so the range to be replaced is selected
                // again before the paste.
                m_widget->setTextCursor(cursor);
                edit = [&] { m_editor->paste(); };
                break;
            }
            case 6:
                // One or two lines of raw bytes with their own endings, so they are not passed
                // through encodeTyped below.
                replacement = randomText(random.bounded(1, 3));
                break;
            }
            if (kind != 6)
                replacement = encodeTyped(typed);
            // The old bytes before the range, the new ones, and the old bytes behind it. Offsets
            // come from the bytes, not from the index under test.
            expected = old.left(referenceOffset(from)) + replacement + old.mid(referenceOffset(to));
            if (kind == 6)
                m_editor->setText(expected);
            else
                edit();
            // As between two keys of the user's: the next edit is a step of its own.
            QCoreApplication::processEvents();
            // An edit that changed nothing adds no step, so its text must not be pushed, or the
            // test's stack would run ahead of the store's.
            if (store.undoSteps() > stepsBefore)
                undone.push_back(old);
            // A new edit ends the chance to redo; the test's stack is emptied only when the
            // store's is.
            if (store.redoSteps() == 0)
                redone.clear();
        }
        // Texts are reported in hexadecimal, because they may hold NUL and bytes that are no
        // character.
        if (m_editor->text() != expected)
            QFAIL(qPrintable(QStringLiteral("step %1 (kind %2): %3 instead of %4")
                                 .arg(step)
                                 .arg(kind)
                                 .arg(QString::fromLatin1(m_editor->text().toHex()),
                                      QString::fromLatin1(expected.toHex()))));
        verifyIndex(random);
        // Stops at the first bad step; a failure inside verifyIndex does not leave this loop, and
        // later steps would only repeat it.
        if (QTest::currentTestFailed())
            return;
    }
}

void TestEditorControl::copyPutsLineBreaksOnTheClipboard() {
    load("a\r\nb\r\nc", Blocks::Grouped);
    // All three lines share one block here, so the breaks are characters inside it and not block
    // ends. Copying has to turn these into line breaks as well.
    QCOMPARE(m_widget->document()->blockCount(), 1);
    m_editor->selectAll();
    m_editor->copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("a\nb\nc"));
}

void TestEditorControl::longLinesRoundTripThroughOpenAndSave() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    Program& program = session.program();
    EditorControl& editor = session.editor();
    const QByteArray longLine = repeated(testing::gbk("长行") + "abc", cut * 3);
    const QByteArray bytes = "first\r\n" + longLine + "\r\nlast\r\n";
    const QString path = testing::writeFile(home.path() + "/long.txt", bytes);
    QVERIFY(openDocument(program, path));
    QVERIFY(editor.hasLongLines());
    // The first line, the long one, the last one and the empty line behind the final CR LF.
    QCOMPARE(editor.lineCount(), 4);

    // Read in the middle of the long line, type there and save.
    const qint64 middle = 7 + longLine.size() / 2 / 7 * 7;
    // The offset is 7 bytes of "first CR LF" plus a multiple of 7, because dividing by 7 and
    // multiplying again rounds down. It is thus the start of a piece, as the 7 bytes selected next
    // confirm.
    editor.setSelectionStart(middle);
    QCOMPARE(editor.selectionStart(), middle);
    editor.setSelectionLength(7);
    QCOMPARE(editor.selectedText(), testing::gbk("长行") + "abc");
    editor.setSelectionLength(0);
    editor.setFocus();
    QTest::keyClick(editor.widget(), Qt::Key_Return);
    QTest::keyClick(editor.widget(), 'Z');
    QByteArray expected = bytes;
    expected.insert(middle, "\r\nZ");
    const QString savedPath = home.path() + "/saved.txt";
    QCOMPARE(saveDocument(program, savedPath, true), 0);
    QCOMPARE(testing::readFile(savedPath), expected);
    QCOMPARE(editor.lineCount(), 5);

    // Undo and redo keep the cuts as cuts: the bytes are the opened ones, then the saved ones.
    editor.undo();
    // Enter and the letter are two steps, so two undos are needed to reach the opened bytes.
    editor.undo();
    QCOMPARE(editor.text(), bytes);
    QVERIFY(editor.isModified());
    editor.redo();
    editor.redo();
    QCOMPARE(editor.text(), expected);
    // The redone text is the one that was saved, so the document counts as unmodified again.
    QVERIFY(!editor.isModified());
}

void TestEditorControl::backgroundLoadOpensLikeADirectOne() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    Program& program = session.program();
    EditorControl& editor = session.editor();
    // Just over the size that is loaded on a worker thread.
    const QByteArray bytes =
        repeated(testing::gbk("一行中文，") + "ASCII text\r\n", (1 << 20) + 100);
    const QString path = testing::writeFile(home.path() + "/big.txt", bytes);
    QVERIFY(openDocument(program, path));
    QCOMPARE(session.runtime().caption(), QStringLiteral("栖简记事本 V3.0 - ") + path);
    QCOMPARE(program.state.currentFileName, path);
    QVERIFY(!editor.isModified());
    QCOMPARE(editor.text(), bytes);
    QCOMPARE(editor.selectionStart(), 0);

    // The bare editor loads the same bytes directly and serves as the reference for the one that
    // loaded in the background.
    m_editor->loadText(bytes, EditorControl::Loading::Direct);
    QCOMPARE(editor.lineCount(), m_editor->lineCount());
    QCOMPARE(editor.byteLength(), m_editor->byteLength());
    QCOMPARE(editor.text(), m_editor->text());

    // Nothing is held back once the load is over.
    editor.setFocus();
    QTest::keyClick(editor.widget(), Qt::Key_Q);
    QVERIFY(editor.isModified());
    // A wait cursor left set would stay over the whole application.
    QVERIFY(!QApplication::overrideCursor());
}

void TestEditorControl::closingTheWindowAbandonsTheLoad() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    MainWindow* window = session.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    EditorControl& editor = session.editor();
    editor.loadText("before");
    // Counted before the load starts, as the base for seeing that its worker has ended.
    const int threads = threadCount();
    // Queued before the load, so it fires as soon as events are handled while loadText is still
    // waiting. The load must then give up and return false.
    QTimer::singleShot(0, window, [window] { window->close(); });
    // Large enough that the worker is still busy when the window closes.
    QVERIFY(!editor.loadText(repeated(testing::gbk("中文") + "abc\r\n", 32 << 20)));
    QVERIFY(!window->isVisible());
    // An abandoned load keeps the old document whole, with no half-read text and no modified flag.
    QCOMPARE(editor.text(), QByteArray("before"));
    QVERIFY(!editor.isModified());
    QVERIFY(!editor.widget()->findChild<QProgressBar*>());
    QVERIFY(!QApplication::overrideCursor());
    QTRY_VERIFY(threadCount() <= threads); // a thread an earlier test left may end too
}

// While a big file is read, its first lines show over the editor: the wheel scrolls them, a
// key types nothing; the document takes their place once it is in, and keys type again.
void TestEditorControl::aBigFileShowsItsFirstLinesWhileItIsRead() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    Program& program = session.program();
    MainWindow* window = session.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    EditorControl& editor = session.editor();
    // Builds at least 48 MiB, enough to be still loading when the timer fires. The lines are
    // numbered, so the preview can be seen to begin at the top.
    QByteArray bytes;
    for (int i = 0; bytes.size() < (48 << 20); ++i)
        bytes += "line " + QByteArray::number(i) + testing::gbk(" 中文行") + "\r\n";
    const QString path = testing::writeFile(home.path() + "/big.txt", bytes);
    // Set at the very end of the lambda. A failed check there returns from the lambda alone, and a
    // timer that never fired would fail nothing, so the test asks for this flag.
    bool seen = false;
    QTimer::singleShot(0, window, [&] {
        auto* preview = editor.widget()->findChild<QPlainTextEdit*>(QStringLiteral("打开预览"));
        QVERIFY(preview && preview->isVisible());
        QVERIFY(preview->toPlainText().startsWith(QStringLiteral("line 0 中文行\nline 1 中文行\n")));
        // The preview holds only a small head of the file, less than 64 K characters.
        QVERIFY(preview->toPlainText().size() < 64 * 1024);
        // Typed at the editor while the file is read; the checks after the load show that it left
        // no trace.
        QTest::keyClick(editor.widget(), Qt::Key_Q);
        const int before = preview->verticalScrollBar()->value();
        // An angle delta of -120 is one notch of the wheel downwards. It is sent to the viewport,
        // the part of a scroll area that receives wheel events.
        QWheelEvent wheel(QPointF(20, 20), preview->viewport()->mapToGlobal(QPointF(20, 20)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(preview->viewport(), &wheel);
        QVERIFY(preview->verticalScrollBar()->value() > before);
        seen = true;
    });
    QVERIFY(openDocument(program, path));
    QVERIFY(seen);
    QVERIFY(!editor.widget()->findChild<QPlainTextEdit*>(QStringLiteral("打开预览")));
    QVERIFY(!editor.isModified());
    QCOMPARE(editor.byteLength(), bytes.size());
    editor.setFocus();
    QTest::keyClick(editor.widget(), Qt::Key_Q);
    // One q and the first 7 bytes of the file: the key pressed during the load was dropped, not
    // kept for later. Asking for 8 bytes avoids building the whole text.
    QCOMPARE(editor.document().bytes(0, 8), "qline 0 ");

    // Closing the window while the file is read leaves no preview and nothing running.
    editor.loadText("before");
    const int threads = threadCount();
    QTimer::singleShot(0, window, [window] { window->close(); });
    QVERIFY(!editor.loadFile(path));
    QCOMPARE(editor.text(), QByteArray("before"));
    QVERIFY(!editor.widget()->findChild<QPlainTextEdit*>(QStringLiteral("打开预览")));
    // Retried for a while, because the worker may end shortly after the call has returned.
    QTRY_VERIFY(threadCount() <= threads);
}

// Supplies main() with the application object the widgets need, and runs the test slots. The class
// is declared in this source file, so the moc output has to be included behind it, or its Q_OBJECT
// members would have no definition.
QTEST_MAIN(TestEditorControl)
#include "test_editor_control.moc"
