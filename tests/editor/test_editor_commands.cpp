/*
 * Drives the editing commands of a started program through its menu rows and checks the text, the
 * status bar, the clipboard and the font. The tests share StartedProgram, which starts a session
 * in a home of its own, and compare documents as GBK bytes, so positions and lengths count bytes
 * and a Chinese character takes two. Tests of modal dialogs arm a handler before choosing the row,
 * because the choice returns only after the dialog is answered. Long reads and conversions run
 * beside the event loop, and timers queued beforehand act in the middle of them.
 */
#include "app/byte_document.h"
#include "app/dialogs.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "document/document_commands.h"
#include "editor/editor_commands.h"
#include "editor/formatting.h"
#include "editor/script_converter.h"
#include "shell/startup.h"
#include "test_support.h"
#include "text/store_file.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QCursor>
#include <QDir>
#include <QFontDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSizeGrip>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <semaphore>
#include <utility>

using testing::gbk;

namespace {

// Rows of the menu tree that these tests choose.
namespace Row {
// These numbers go straight to triggerMenuItem and menuItem, so they have to follow the menu tree:
// a row inserted above one of them shifts it.
constexpr int Undo = 16;
constexpr int Cut = 18;
constexpr int Copy = 19;
constexpr int Paste = 20;
constexpr int Delete = 21;
constexpr int SelectAll = 23;
constexpr int InsertDate = 24;
constexpr int InsertTime = 25;
constexpr int ToTraditional = 31;
constexpr int ToSimplified = 32;
constexpr int SetFont = 35;
constexpr int StatusBar = 37;
} // namespace Row

// A started program with its own empty settings.
struct StartedProgram {
    // Declared before the session, so that it is set up first and destroyed last: the session
    // starts and ends inside the isolated home.
    testing::IsolatedHome home;
    ProgramSession session;
    StartedProgram() { session.start(); }
    EditorControl& editor() { return session.editor(); }
    WindowRuntime& runtime() { return session.runtime(); }
    void choose(int row) { runtime().triggerMenuItem(row); }
};

void clickButton(QWidget* dialog, const QString& text) {
    const auto buttons = dialog->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->text() == text) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    // A missing button is recorded as a failure of the running test, but QFAIL leaves just this
    // function; the dialog stays open and the caller goes on.
    QFAIL(qPrintable(QStringLiteral("no button %1").arg(text)));
}

} // namespace

class TestEditorCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void statusPanels_data();
    void statusPanels();
    void statusPointerPanel();
    void statusFollowsEditsOnTheTimer_data();
    void statusFollowsEditsOnTheTimer();
    void statusCountsABigFileAsItIsRead();
    void clipboardCommands_data();
    void clipboardCommands();
    void selectAll();
    void undoRemovesTheTypedWord();
    void insertClock_data();
    void insertClock();
    void scriptConversion_data();
    void scriptConversion();
    void bigConversionRunsBesideTheEventLoopAsOneEdit();
    void closingTheWindowDuringAConversionKeepsTheText();
    void setFont_data();
    void setFont();
    void fontDialogOpensOnTheEditorsFont_data();
    void fontDialogOpensOnTheEditorsFont();
    void fontDialogKeysAnswerTheWholeDialog_data();
    void fontDialogKeysAnswerTheWholeDialog();
};

// Qt Test calls this after each test function and data row, failed ones too, so the canned clock
// of insertClock does not reach a later test.
void TestEditorCommands::cleanup() {
    setEditorClock({});
}

// The expected figures are derived from bytes: the character panel shows half the byte count, and
// the caret panel the byte offset of the selection's start.
void TestEditorCommands::statusPanels_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("selectionStart");
    QTest::addColumn<qint64>("selectionLength");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("characters");
    QTest::addColumn<QString>("caret");
    QTest::newRow("empty document")
        << QByteArray() << qint64(0) << qint64(0) << QStringLiteral(" 1行")
        << QStringLiteral(" 0字") << QStringLiteral(" 0字符");
    // Three bytes halved give 1.5.
    QTest::newRow("three ASCII letters")
        << QByteArray("abc") << qint64(3) << qint64(0) << QStringLiteral(" 1行")
        << QStringLiteral(" 1.5字") << QStringLiteral(" 3字符");
    // The bytes are 4 + 2 + 3 + 2 + 6 = 17, halved 8.5; the caret at 4 + 2 + 3 = 9 stands right
    // behind abc.
    QTest::newRow("mixed Chinese over lines, caret in bytes")
        << gbk("中文\r\nabc\r\n简体字") << qint64(9) << qint64(0) << QStringLiteral(" 3行")
        << QStringLiteral(" 8.5字") << QStringLiteral(" 9字符");
    // The selection covers bytes 2 up to 7, and the panel shows its start, 2. The whole text has 4
    // + 2 + 3 = 9 bytes, hence 4.5.
    QTest::newRow("selection: its first byte")
        << gbk("中文\r\nabc") << qint64(2) << qint64(5) << QStringLiteral(" 2行")
        << QStringLiteral(" 4.5字") << QStringLiteral(" 2字符");
}

void TestEditorCommands::statusPanels() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, selectionStart);
    QFETCH(qint64, selectionLength);
    StartedProgram program;
    program.editor().loadText(text);
    // The start is set before the length, which is counted from it.
    program.editor().setSelectionStart(selectionStart);
    program.editor().setSelectionLength(selectionLength);
    // Refreshing by hand makes the figures current at once, without waiting for the timer.
    refreshStatusBar(program.session.program());
    // The panels at odd indexes hold the figures; panel 0 is a caption, which a refresh must leave
    // as it is.
    QTEST(program.runtime().statusPanelText(1), "lines");
    QTEST(program.runtime().statusPanelText(3), "characters");
    QTEST(program.runtime().statusPanelText(5), "caret");
    QCOMPARE(program.runtime().statusPanelText(0), QStringLiteral("文本行数："));
}

void TestEditorCommands::statusPointerPanel() {
    StartedProgram program;
    // Outside the main window as well: the panel shows screen coordinates.
    for (QPoint position : {QPoint(321, 45), QPoint(0, 0)}) {
        // Two positions in turn make sure that the panel follows the pointer and does not just
        // happen to show the first one.
        QCursor::setPos(position);
        QTRY_COMPARE(
            program.runtime().statusPanelText(7),
            QStringLiteral(" 横向：%1像素  纵向：%2像素").arg(position.x()).arg(position.y()));
    }
}

void TestEditorCommands::statusFollowsEditsOnTheTimer_data() {
    QTest::addColumn<bool>("barHidden");
    QTest::newRow("status bar shown") << false;
    QTest::newRow("status bar hidden") << true;
}

void TestEditorCommands::statusFollowsEditsOnTheTimer() {
    QFETCH(bool, barHidden);
    StartedProgram program;
    // The figures have to be kept up while the bar is hidden, so that they are right when it is
    // shown again.
    if (barHidden)
        program.choose(Row::StatusBar);
    program.editor().loadText("ab");
    program.editor().setSelectionStart(2);
    // Two bytes give 1字. Waiting for it shows that the loaded text has been counted before typing
    // begins.
    QTRY_COMPARE(program.runtime().statusPanelText(3), QStringLiteral(" 1字"));
    QWidget* editorWidget = program.runtime().editorWidget();
    QTest::keyClick(editorWidget, 'c');
    QTest::keyClick(editorWidget, Qt::Key_Return);
    // No key stands for this character, so it is sent as text with an unknown key, much as
    // composed input arrives.
    QTest::sendKeyEvent(QTest::Click, editorWidget, Qt::Key_unknown, QStringLiteral("中"),
                        Qt::NoModifier);
    QTRY_COMPARE(program.runtime().statusPanelText(1), QStringLiteral(" 2行"));
    // Three bytes for abc, one for the line break that Return typed and two for 中 put the caret at
    // 6.
    QCOMPARE(program.runtime().statusPanelText(5), QStringLiteral(" %1字符").arg(3 + 1 + 2));
}

// While a big file is read, the status bar counts what has come in, with the caret at its
// start: more than the document before had, the figures of some first bytes of the file, and
// the whole file's once it is in. A read given up leaves the figures of the document that stays.
void TestEditorCommands::statusCountsABigFileAsItIsRead() {
    StartedProgram program;
    EditorControl& editor = program.editor();
    WindowRuntime& runtime = program.runtime();
    MainWindow* window = program.session.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    editor.loadText("before");
    editor.setSelectionStart(3);
    // A caret away from the start, so that its return to 0 during the read can be told from the
    // old figure.
    QTRY_COMPARE(runtime.statusPanelText(5), formatting::caretPanel(3));

    // Lines of one length, and stretches a byte short of a number of them: the first ends
    // between a CR and its LF.
    constexpr int lineBytes = 21;
    QByteArray bytes;
    for (int i = 0; bytes.size() < (6 << 20); ++i)
        bytes += "line " + QByteArray::number(i).rightJustified(7, '0') + gbk(" 中文行") + "\r\n";
    QCOMPARE(bytes.size() % lineBytes, 0);
    // The text ends with CR LF, so one empty line follows the last line break and is counted as
    // well.
    const qint64 lines = bytes.count("\r\n") + 1;
    const QString path = testing::writeFile(program.home.path() + "/big.txt", bytes);
    const qsizetype stretch = (512 << 10) / lineBytes * lineBytes - 1;
    storefile::setStretchBytes(stretch);
    // Both settings are global and would carry over to later tests; the guard resets them even
    // when a failed check returns early.
    const auto restore = qScopeGuard([] {
        storefile::setStretchBytes(0);
        ByteDocument::setReadObserverForTests({});
    });

    // The read waits after its first stretch while the status bar is looked at.
    std::binary_semaphore held(0);
    std::binary_semaphore goOn(0);
    bool waited = false; // set on the reading thread, while no other looks
    ByteDocument::setReadObserverForTests([&](qint64 done) {
        // The pause comes at the first report beyond one stretch. The exchange makes it happen
        // once, so later reports pass; setting waited to false arms it again.
        if (done > stretch && !std::exchange(waited, true)) {
            held.release();
            goOn.acquire();
        }
    });
    auto whileHeld = [&](const std::function<void()>& look) {
        // Must be queued before the read is started: the timer fires in the event loop that runs
        // during the read, while the reading thread is held.
        QTimer::singleShot(0, window, [&, look] {
            // The reader is let go however this block is left, since a failed check returns from
            // here and the read would otherwise wait forever.
            const auto release = qScopeGuard([&] { goOn.release(); });
            // Returns once the reader has paused; the time limit turns a read that never reports
            // into a failure instead of a hang.
            QVERIFY(held.try_acquire_for(std::chrono::seconds(30)));
            look();
        });
    };
    // Reads the number off a panel: " 8.5字" with the unit 字 gives 8.5. A panel without the
    // expected unit gives -1, which fails the comparisons below.
    auto figure = [&](int panel, QStringView unit) {
        const QString text = runtime.statusPanelText(panel);
        return text.endsWith(unit) ? text.chopped(unit.size()).trimmed().toDouble() : -1.0;
    };
    bool looked = false;
    whileHeld([&] {
        // The old document had one line, so a larger figure must come from the file. The event
        // loop goes on while this polls, which lets the timer refresh the bar.
        QTRY_VERIFY(figure(1, u"行") > 1);
        const qint64 linesSoFar = qint64(figure(1, u"行"));
        // The panel shows half the bytes, so doubling gives back how many bytes have been counted.
        const qint64 bytesSoFar = qint64(figure(3, u"字") * 2);
        // The document before, the word "before", had 6 bytes.
        QVERIFY(bytesSoFar > 6);
        QVERIFY(bytesSoFar <= bytes.size());
        QVERIFY(linesSoFar <= lines);
        // The line count must fit exactly the bytes counted so far. A CR at their end already
        // counts as a line break though its LF is still to come: for 524285 bytes that is 24965
        // LFs, plus 1, plus 1 for the last line, so 24967.
        QCOMPARE(linesSoFar, bytes.first(bytesSoFar).count('\n') +
                                 (bytes.at(bytesSoFar - 1) == '\r' ? 1 : 0) + 1);
        QCOMPARE(runtime.statusPanelText(5), formatting::caretPanel(0));
        looked = true;
    });
    QVERIFY(openDocument(program.session.program(), path));
    // A failed check inside the timer just leaves its lambda, so this flag shows that the look
    // took place and reached its end.
    QVERIFY(looked);
    QTRY_COMPARE(runtime.statusPanelText(1), formatting::lineCountPanel(lines));
    QCOMPARE(runtime.statusPanelText(3), formatting::characterCountPanel(bytes.size()));
    QCOMPARE(runtime.statusPanelText(5), formatting::caretPanel(0));

    // Given up when the window closes: the big file stays, with its figures.
    editor.setSelectionStart(5);
    // Arms the pause again for the second read, which is held while the window is closed.
    waited = false;
    whileHeld([&] { window->close(); });
    // The window closes in the middle of this call, and the read then has to report that it did
    // not load.
    QVERIFY(!editor.loadFile(path));
    refreshStatusBar(program.session.program());
    QCOMPARE(runtime.statusPanelText(1), formatting::lineCountPanel(lines));
    QCOMPARE(runtime.statusPanelText(3), formatting::characterCountPanel(bytes.size()));
    // The caret set above is still at 5, so the abandoned read has not moved it to the start as a
    // finished one would.
    QCOMPARE(runtime.statusPanelText(5), formatting::caretPanel(5));
}

void TestEditorCommands::clipboardCommands_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<qint64>("selectionStart");
    QTest::addColumn<qint64>("selectionLength");
    QTest::addColumn<QByteArray>("expectedText");
    QTest::addColumn<QString>("expectedClipboard");
    // The document is 中文abc and the clipboard holds 旧 before each command.
    const QByteArray unchanged = gbk("中文abc");
    const QString old = QStringLiteral("旧");
    // Offsets are bytes: 0 and 4 select the two Chinese characters.
    QTest::newRow("cut") << Row::Cut << qint64(0) << qint64(4) << gbk("abc")
                         << QStringLiteral("中文");
    // Three bytes from 2 on are the two of 文 and the one of a.
    QTest::newRow("copy") << Row::Copy << qint64(2) << qint64(3) << unchanged
                          << QStringLiteral("文a");
    QTest::newRow("paste in place of the selection")
        << Row::Paste << qint64(4) << qint64(3) << gbk("中文旧") << old;
    QTest::newRow("paste at the caret")
        << Row::Paste << qint64(2) << qint64(0) << gbk("中旧文abc") << old;
    QTest::newRow("delete leaves the clipboard")
        << Row::Delete << qint64(0) << qint64(2) << gbk("文abc") << old;
    // With nothing selected, cut and copy must leave the clipboard as it was instead of emptying
    // it.
    QTest::newRow("cut with nothing selected")
        << Row::Cut << qint64(2) << qint64(0) << unchanged << old;
    QTest::newRow("copy with nothing selected")
        << Row::Copy << qint64(2) << qint64(0) << unchanged << old;
    QTest::newRow("delete with nothing selected")
        << Row::Delete << qint64(2) << qint64(0) << unchanged << old;
}

void TestEditorCommands::clipboardCommands() {
    QFETCH(int, row);
    QFETCH(qint64, selectionStart);
    QFETCH(qint64, selectionLength);
    StartedProgram program;
    program.editor().loadText(gbk("中文abc"));
    program.editor().setSelectionStart(selectionStart);
    program.editor().setSelectionLength(selectionLength);
    // Filled anew for each row, so that text left by an earlier one cannot pass for this command's
    // result.
    QApplication::clipboard()->setText(QStringLiteral("旧"));
    // The item has to be enabled in all rows, including those with nothing selected.
    QVERIFY(program.runtime().menuItem(row)->isEnabled());
    program.choose(row);
    QTEST(program.editor().text(), "expectedText");
    QTEST(QApplication::clipboard()->text(), "expectedClipboard");
}

void TestEditorCommands::selectAll() {
    StartedProgram program;
    program.editor().loadText(gbk("中文\r\nabc"));
    // Offset 3 lies between the two bytes of 文; selecting everything must start from 0 whatever
    // the caret was.
    program.editor().setSelectionStart(3);
    program.choose(Row::SelectAll);
    QCOMPARE(program.editor().selectionStart(), 0);
    // Four bytes of Chinese, two of CR LF and three letters.
    QCOMPARE(program.editor().selectionLength(), 9);
    QCOMPARE(program.editor().selectedText(), gbk("中文\r\nabc"));
}

void TestEditorCommands::undoRemovesTheTypedWord() {
    StartedProgram program;
    program.editor().loadText("say ");
    program.editor().setSelectionStart(4);
    QTest::keyClicks(program.runtime().editorWidget(), QStringLiteral("hello"));
    QCOMPARE(program.editor().text(), QByteArray("say hello"));
    // Five key presses are taken back by a single undo, while the loaded text stays.
    program.choose(Row::Undo);
    QCOMPARE(program.editor().text(), QByteArray("say "));
}

void TestEditorCommands::insertClock_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QList<QDateTime>>("readings");
    QTest::addColumn<QByteArray>("expected");
    auto at = [](int hour, int minute, int second) {
        return QDateTime(QDate(2026, 12, 13), QTime(hour, minute, second));
    };
    QTest::newRow("time without leading zeros")
        << Row::InsertTime << QList{at(9, 5, 7)} << gbk("[9时5分7秒]");
    QTest::newRow("time at midnight")
        << Row::InsertTime << QList{at(0, 0, 0)} << gbk("[0时0分0秒]");
    // Hour, minute and second are three readings; one straddling a minute is not corrected.
    QTest::newRow("time read three times")
        << Row::InsertTime << QList{at(9, 5, 59), at(9, 6, 0), at(9, 6, 0)} << gbk("[9时6分0秒]");
    // A list with a single reading answers any number of calls with it, so the rows need not say
    // how often the clock is read.
    QTest::newRow("date") << Row::InsertDate << QList{at(23, 59, 59)} << gbk("[2026年12月13日]");
}

void TestEditorCommands::insertClock() {
    QFETCH(int, row);
    QFETCH(QList<QDateTime>, readings);
    // The clock function may be copied, so its count of calls is shared between the copies.
    auto next = std::make_shared<qsizetype>(0);
    // Gives the readings in turn and then repeats the last. With 9:05:59, 9:06:00, 9:06:00 the
    // hour comes from the first call, the minute from the second and the second from the third:
    // 9时6分0秒.
    setEditorClock(
        [readings, next] { return readings.at(std::min((*next)++, readings.size() - 1)); });
    StartedProgram program;
    program.editor().loadText("[]");
    // With the caret between the brackets, the result shows both the inserted text and that it
    // went in at the caret.
    program.editor().setSelectionStart(1);
    program.choose(row);
    QTEST(program.editor().text(), "expected");
}

void TestEditorCommands::scriptConversion_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("to traditional") << Row::ToTraditional << gbk("简体中文") << gbk("簡體中文");
    QTest::newRow("to simplified") << Row::ToSimplified << gbk("簡體中文") << gbk("简体中文");
    QTest::newRow("empty to traditional") << Row::ToTraditional << QByteArray() << QByteArray();
    QTest::newRow("empty to simplified") << Row::ToSimplified << QByteArray() << QByteArray();
    // 0xFF is no GBK lead byte, and 0x81 is one whose second byte is absent at the end of the
    // text. Both have to pass through unchanged, with the text between them converted.
    QTest::newRow("bytes that are not GBK kept")
        << Row::ToTraditional << "\xFF" + gbk("简体\r\n") + "\x81"
        << "\xFF" + gbk("簡體\r\n") + "\x81";
}

void TestEditorCommands::scriptConversion() {
    QFETCH(int, row);
    QFETCH(QByteArray, text);
    StartedProgram program;
    program.editor().loadText(text);
    program.choose(row);
    QTEST(program.editor().text(), "expected");
    // The whole conversion is one edit.
    program.choose(Row::Undo);
    // Undoing once has to give back the exact bytes, also for the empty rows, where there was
    // nothing to convert.
    QCOMPARE(program.editor().text(), text);
}

namespace {

// Five megabytes of lines with phrases that convert, lines that stay, and the caret between.
QByteArray bigSimplifiedText() {
    // A unit is 29 bytes long and mixes CR LF with a lone LF, so a conversion done in pieces has
    // to keep both kinds of line end.
    const QByteArray lines = gbk("头发后来\r\nabc\r\n简体中文 ok\n\r\n");
    QByteArray text;
    while (text.size() < (5 << 20))
        text += lines;
    return text;
}

int threadCount() {
    // Linux lists one directory per thread here; the 2 taken off are the entries "." and "..",
    // which QDir counts too.
    return int(QDir(QStringLiteral("/proc/self/task")).count()) - 2;
}

} // namespace

// A document of megabytes is converted on worker threads: the event loop goes on meanwhile,
// and the result is one edit that undo takes back, the caret staying where it was.
void TestEditorCommands::bigConversionRunsBesideTheEventLoopAsOneEdit() {
    const QByteArray text = bigSimplifiedText();
    // The reference comes from calling the converter directly, so the test compares the menu
    // command with it and does not judge the conversion itself.
    const std::optional<QByteArray> expected = convertScript(text, ScriptConversion::ToTraditional);
    QVERIFY(expected);
    StartedProgram program;
    QVERIFY(QTest::qWaitForWindowExposed(program.session.mainWindow()));
    program.editor().loadText(text);
    program.editor().setSelectionStart(text.size() / 2);
    // Read back because the requested place is no plain one: 5242881 / 2 = 2621440 is 14 bytes
    // into a unit, between the CR and the LF behind abc.
    const qint64 caret = program.editor().selectionStart();
    int ticks = 0;
    QTimer ticking;
    connect(&ticking, &QTimer::timeout, this, [&] { ++ticks; });
    ticking.start(5);
    program.choose(Row::ToTraditional);
    ticking.stop();
    // The timer can tick only while an event loop runs, and between its start and stop there is
    // just the command; a tick thus shows that events were handled during the conversion.
    QVERIFY(ticks > 0);
    QVERIFY(program.editor().text() == *expected);
    QCOMPARE(program.editor().selectionStart(), caret);
    QVERIFY(program.editor().isModified());
    // A busy cursor set for the duration must have been taken off again.
    QVERIFY(!QApplication::overrideCursor());
    program.choose(Row::Undo);
    QVERIFY(program.editor().text() == text);
    QVERIFY(!program.editor().isModified());
}

void TestEditorCommands::closingTheWindowDuringAConversionKeepsTheText() {
    StartedProgram program;
    QWidget* window = program.session.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QByteArray text;
    // Each round adds 5242881 bytes, so seven rounds, about 36.7 million bytes, are needed to pass
    // 32 MiB. The size keeps the conversion running when the window closes.
    while (text.size() < (32 << 20))
        text += bigSimplifiedText();
    program.editor().loadText(text);
    // Counted before the conversion, so threads the program already has are part of the baseline.
    const int threads = threadCount();
    // Queued first, as the next call returns only when the conversion has ended; the close arrives
    // in the event loop running inside it.
    QTimer::singleShot(0, window, [window] { window->close(); });
    program.choose(Row::ToTraditional);
    QVERIFY(!window->isVisible());
    // The conversion is dropped as a whole: no part of its result may reach the document or mark
    // it modified.
    QVERIFY(program.editor().text() == text);
    QVERIFY(!program.editor().isModified());
    QVERIFY(!QApplication::overrideCursor());
    // Polled, because worker threads may take a moment to end after the command has returned.
    QTRY_COMPARE(threadCount(), threads);
}

void TestEditorCommands::setFont_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("confirmed") << QStringLiteral("确定");
    QTest::newRow("cancelled") << QStringLiteral("取消");
}

void TestEditorCommands::setFont() {
    QFETCH(QString, answer);
    StartedProgram program;
    const QFont before = program.editor().font();
    const QColor colorBefore = program.editor().textColor();
    QFont wanted(QStringLiteral("DejaVu Serif"), 16);
    wanted.setBold(true);
    wanted.setItalic(true);
    wanted.setUnderline(true);
    wanted.setStrikeOut(true);
    const QColor red(0xFF, 0, 0);

    QFont shown;
    testing::whenModalDialog([&](QWidget* dialog) {
        auto* fontPicker = dialog->findChild<QFontDialog*>();
        QVERIFY(fontPicker);
        fontPicker->setCurrentFont(wanted);
        // Read back from the picker, since it may show another face or size than was asked for;
        // the editor is later compared with what was shown.
        shown = fontPicker->currentFont();
        // The inner handler is armed before the colour button is clicked, because that click
        // returns only after the colour dialog has closed.
        testing::whenModalDialog([red](QWidget* colorDialog) {
            auto* picker = qobject_cast<QColorDialog*>(colorDialog);
            QVERIFY(picker);
            picker->setCurrentColor(red);
            picker->accept();
        });
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("颜色按钮")),
                          Qt::LeftButton);
        clickButton(dialog, answer);
    });
    program.choose(Row::SetFont);

    const QFont font = program.editor().font();
    // Cancelling must also drop the colour, although the inner colour dialog was itself accepted.
    if (answer == QStringLiteral("取消")) {
        QCOMPARE(font, before);
        QCOMPARE(program.editor().textColor(), colorBefore);
        return;
    }
    // What the dialog shows depends on the fonts installed; underline and strike-out do not.
    QVERIFY(shown.underline() && shown.strikeOut());
    QCOMPARE(font.family(), shown.family());
    QCOMPARE(font.pointSizeF(), shown.pointSizeF());
    QCOMPARE(font.bold(), shown.bold());
    QCOMPARE(font.italic(), shown.italic());
    QVERIFY(font.underline());
    QVERIFY(font.strikeOut());
    QCOMPARE(program.editor().textColor(), red);
}

void TestEditorCommands::fontDialogOpensOnTheEditorsFont_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QColor>("color");
    // The form's font face is often not installed: the dialog shows the face that stands in.
    QTest::newRow("the form's font") << QString() << 0 << QColor(Qt::black);
    QTest::newRow("an installed face, blue")
        << QStringLiteral("DejaVu Serif") << 20 << QColor(0, 0, 0xFF);
}

void TestEditorCommands::fontDialogOpensOnTheEditorsFont() {
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(QColor, color);
    StartedProgram program;
    // With an empty family the program's starting font is left alone, and the row's pixel size is
    // not used.
    if (!family.isEmpty()) {
        QFont font(family);
        font.setPixelSize(pixelSize);
        program.editor().setFont(font);
        program.editor().setTextColor(color);
    }
    const QFont before = program.editor().font();
    // QFont holds what was asked for, QFontInfo the face and size in fact used; the dialog is
    // expected to show the latter.
    const QFontInfo editorShows(before);

    QFont shown;
    bool visibleGrip = false;
    testing::whenModalDialog([&](QWidget* dialog) {
        auto* fontPicker = dialog->findChild<QFontDialog*>();
        QVERIFY(fontPicker);
        shown = fontPicker->currentFont();
        const QList<QSizeGrip*> grips = dialog->findChildren<QSizeGrip*>();
        for (QSizeGrip* grip : grips)
            visibleGrip = visibleGrip || grip->isVisible();
        clickButton(dialog, QStringLiteral("确定"));
    });
    program.choose(Row::SetFont);

    QCOMPARE(shown.family(), editorShows.family());
    // The size is compared in whole points, since converting pixels gives fractions on some
    // screens: 20 pixels are 15 points at 96 dots per inch, but 14.4 at 100.
    QCOMPARE(qRound(shown.pointSizeF()), qRound(editorShows.pointSizeF()));
    QVERIFY(!visibleGrip);
    // OK at once keeps the editor's font and colour.
    QCOMPARE(program.editor().font(), before);
    QCOMPARE(program.editor().textColor(), color);
}

void TestEditorCommands::fontDialogKeysAnswerTheWholeDialog_data() {
    QTest::addColumn<int>("field"); // the font picker's family, style and size fields
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("confirms");
    // The positions have to match the order in which the test finds the picker's fields, as the
    // index is used for both.
    const char* fields[] = {"family", "style", "size"};
    for (int field = 0; field < 3; ++field) {
        QTest::addRow("Esc in the %s field", fields[field])
            << field << int(Qt::Key_Escape) << false;
        QTest::addRow("Enter in the %s field", fields[field])
            << field << int(Qt::Key_Return) << true;
        QTest::addRow("keypad Enter in the %s field", fields[field])
            << field << int(Qt::Key_Enter) << true;
    }
}

void TestEditorCommands::fontDialogKeysAnswerTheWholeDialog() {
    QFETCH(int, field);
    QFETCH(int, key);
    QFETCH(bool, confirms);
    StartedProgram program;
    const QFont before = program.editor().font();
    const QColor colorBefore = program.editor().textColor();
    const QColor red(0xFF, 0, 0);

    // The handler only notes what it sees, and the checks follow once the dialog is closed: a
    // check failing inside would return with the dialog still open.
    QFont shown;
    bool keyInPicker = false;
    bool stayedOpen = false;
    bool listsShown = true;
    testing::whenModalDialog([&](QWidget* dialog) {
        auto* fontPicker = dialog->findChild<QFontDialog*>();
        // The family, style and size fields, in the picker's own order.
        const QList<QLineEdit*> fields =
            fontPicker ? fontPicker->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)
                       : QList<QLineEdit*>();
        // If the picker or one of its fields is not found, all of this is skipped and keyInPicker
        // stays false, which the check below reports.
        if (fields.size() == 3) {
            fontPicker->setCurrentFont(QFont(QStringLiteral("DejaVu Serif"), 16));
            shown = fontPicker->currentFont();
            testing::whenModalDialog([red](QWidget* colorDialog) {
                auto* picker = qobject_cast<QColorDialog*>(colorDialog);
                if (!picker) {
                    // An unexpected dialog is closed, so that the click that opened it can return.
                    colorDialog->close();
                    return;
                }
                picker->setCurrentColor(red);
                picker->accept();
            });
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("颜色按钮")),
                              Qt::LeftButton);
            QTest::mouseClick(fields[field], Qt::LeftButton);
            // The key goes to whatever widget has the focus after the click, as a typed key would;
            // it must lie inside the picker for the test to mean anything.
            QWidget* focused = dialog->focusWidget();
            keyInPicker = focused && fontPicker->isAncestorOf(focused);
            if (keyInPicker) {
                QTest::keyClick(focused, Qt::Key(key),
                                key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            }
        }
        // A key that answered the dialog has hidden it by now. If it is still open, it is
        // cancelled here so that choosing the menu row can return.
        if (dialog->isVisible()) {
            stayedOpen = true;
            // Tells two failures apart: the key did nothing, or it closed just the embedded picker
            // and left the dialog around it empty.
            listsShown = fontPicker && fontPicker->isVisible();
            clickButton(dialog, QStringLiteral("取消"));
        }
    });
    program.choose(Row::SetFont);

    QVERIFY2(keyInPicker, "no font picker with its fields, or the click left it without focus");
    QVERIFY2(!stayedOpen, listsShown ? "the key left the dialog open"
                                     : "the key left the dialog open without its font lists");
    const QFont font = program.editor().font();
    // Escape must discard the font and the colour chosen before, just as the cancel button does.
    if (!confirms) {
        QCOMPARE(font, before);
        QCOMPARE(program.editor().textColor(), colorBefore);
        return;
    }
    // Enter must take over both, the font as the picker showed it and the colour from the inner
    // dialog.
    QCOMPARE(font.family(), shown.family());
    QCOMPARE(font.pointSizeF(), shown.pointSizeF());
    QCOMPARE(program.editor().textColor(), red);
}

QTEST_MAIN(TestEditorCommands)
#include "test_editor_commands.moc"
