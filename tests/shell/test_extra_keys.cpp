/*
 * Drives the running program through its extra keyboard shortcuts and compares the editor's bytes,
 * caret and font with what each key should leave. Every test, and every data row, gets a fresh
 * home and program session from init() and gives them up in cleanup(), so no state passes from one
 * to the next. Keys go to the editor widget as simulated events; the results are read back through
 * the session's editor and window runtime. Message and file dialogs are answered by a
 * DialogScript, which has to exist before the event that opens them.
 */
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "shell/extra_keys.h"
#include "shell/menu_tree.h"
#include "shell/startup.h"
#include "test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

using testing::gbk;

namespace {

const QString goToLineDialog = QStringLiteral("GoToLineDialog");

// 200 lines "第N行" with the given ending: line N starts at (N - 1) * (bytes of one line).
QByteArray numberedLines(const QByteArray& ending) {
    QByteArray text;
    for (int i = 1; i <= 200; ++i)
        text += gbk("第") + QByteArray::number(i % 10) + gbk("行") + ending;
    return text;
}

} // namespace

// Qt Test runs each private slot as a test, with init() and cleanup() around it; a slot ending in
// _data only supplies the rows for the slot it is named after.
class TestExtraKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void noKeyIsAMenuShortcut();
    void usageWindowListsEveryKey();
    void redoKeys_data();
    void redoKeys();
    void saveAsKey();
    void zoomKeysAndWheelThenCtrl0();
    void goToLine_data();
    void goToLine();
    void goToLineRefusesALineThatIsNotThere_data();
    void goToLineRefusesALineThatIsNotThere();
    void goToLineButtonFollowsTheBox();

private:
    QPlainTextEdit* editorWidget() { return m_session->editor().widget(); }
    WindowRuntime& runtime() { return m_session->runtime(); }
    void press(QKeyCombination keys) {
        QTest::keyClick(editorWidget(), keys.key(), keys.keyboardModifiers());
    }
    // Gives nullptr both when the key opened no window and when the window did not show in time,
    // so callers must check the result before using the dialog.
    QWidget* openGoToLine() {
        press(Qt::ControlModifier | Qt::Key_G);
        QWidget* dialog = runtime().window(goToLineDialog);
        return dialog && QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
    }
    // Replaces what the box holds. An empty text only clears it, which is how
    // goToLineButtonFollowsTheBox() empties the box again. A failed QVERIFY in here returns from
    // this helper only, and the calling test runs on.
    void typeLine(const QString& text) {
        auto* box =
            qobject_cast<QLineEdit*>(runtime().control(goToLineDialog, QStringLiteral("编辑框1")));
        QVERIFY(box);
        box->clear();
        // QTest types ASCII only; an input method hands the box whole characters.
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            QTest::keyClicks(box, text);
        else
            box->insert(text);
    }

    // Declared before the session, so that the home also outlives it when the members are
    // destroyed in reverse order.
    std::unique_ptr<testing::IsolatedHome> m_home;
    std::unique_ptr<ProgramSession> m_session;
};

// The home must exist before the session starts. Qt runs window shortcuts only in the active
// window, so the main window is activated and the editor focused before any key is sent.
void TestExtraKeys::init() {
    m_home = std::make_unique<testing::IsolatedHome>();
    m_session = std::make_unique<ProgramSession>();
    m_session->start();
    QVERIFY(QTest::qWaitForWindowExposed(m_session->mainWindow()));
    QApplication::setActiveWindow(m_session->mainWindow());
    editorWidget()->setFocus();
}

// Tests leave typed text behind, so the modified mark is taken off before the session ends. The
// session goes before the home it ran in.
void TestExtraKeys::cleanup() {
    m_session->editor().clearModified();
    m_session.reset();
    m_home.reset();
}

// A key of the table that a menu entry also had would run one of the two handlers at random
// (Qt reports the clash as ambiguous and runs neither); two rows with one key likewise.
void TestExtraKeys::noKeyIsAMenuShortcut() {
    // Starts with the menu's shortcuts and grows by each key that passes, so a single lookup
    // catches a clash with the menu as well as one between two rows of the table.
    QList<QKeySequence> taken;
    for (const MenuEntry& entry : menuTree()) {
        if (entry.shortcut != 0)
            taken << shortcutForCode(entry.shortcut);
    }
    // Guards against an empty or nearly empty list, with which the lookups below would pass
    // without testing anything.
    QVERIFY(taken.size() >= 16);
    for (const ExtraKey& key : extraKeys()) {
        const QList<QKeySequence> sequences =
            QKeySequence::listFromString(QString::fromUtf8(key.keys));
        QVERIFY2(!sequences.isEmpty(), key.keys);
        for (const QKeySequence& sequence : sequences) {
            // A count of 1 means one key combination; a chord of two strokes, one after the other,
            // would count 2.
            QVERIFY2(!sequence.isEmpty() && sequence.count() == 1, key.keys);
            QVERIFY2(!taken.contains(sequence), qPrintable(sequence.toString()));
            taken << sequence;
        }
    }
}

void TestExtraKeys::usageWindowListsEveryKey() {
    runtime().triggerMenuItem(MenuRow::Usage);
    const QString usage =
        runtime().controlText(QStringLiteral("UsageWindow"), QStringLiteral("标签1"));
    for (const ExtraKey& key : extraKeys()) {
        QVERIFY2(usage.contains(QString::fromUtf8(key.command)), key.command);
        for (const QKeySequence& sequence :
             QKeySequence::listFromString(QString::fromUtf8(key.keys)))
            QVERIFY2(usage.contains(sequence.toString(QKeySequence::NativeText)), key.keys);
    }
    // The wheel is no key sequence and so can't come from the loop above; its text is looked for
    // separately.
    QVERIFY(usage.contains(QStringLiteral("Ctrl+滚轮")));
}

void TestExtraKeys::redoKeys_data() {
    QTest::addColumn<QKeyCombination>("keys");
    QTest::newRow("Ctrl+Y") << (Qt::ControlModifier | Qt::Key_Y);
    QTest::newRow("Ctrl+Shift+Z") << (Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z);
}

// One undo has to take back all four typed letters. The empty text in between proves that the last
// comparison sees the work of the redo key and not the typing.
void TestExtraKeys::redoKeys() {
    QFETCH(QKeyCombination, keys);
    QTest::keyClicks(editorWidget(), QStringLiteral("redo"));
    QCOMPARE(m_session->editor().text(), QByteArray("redo"));
    runtime().triggerMenuItem(MenuRow::Undo);
    QCOMPARE(m_session->editor().text(), QByteArray());
    press(keys);
    QCOMPARE(m_session->editor().text(), QByteArray("redo"));
}

void TestExtraKeys::saveAsKey() {
    const QString path = m_home->path() + QStringLiteral("/另存.txt");
    m_session->editor().setText(gbk("另存为的内容\r\n"));
    // Set up before the key press because the file dialog is opened and answered during that
    // press; the counts below are read as soon as it returns.
    testing::DialogScript script({testing::DialogScript::file(path)});
    press(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_S);
    QCOMPARE(script.seen().size(), size_t(1));
    QCOMPARE(script.unexpected(), 0);
    QCOMPARE(testing::readFile(path), gbk("另存为的内容\r\n"));
    QCOMPARE(m_session->program().state.currentFileName, path);
}

// Follows one running size: 14 at the start, 15 and 16 by the two enlarging keys, 15 by
// Ctrl+Minus, 17 and then 16 by the wheel, and back to the chosen font with Ctrl+0. Each step
// relies on the size the one before it left.
void TestExtraKeys::zoomKeysAndWheelThenCtrl0() {
    const QFont chosen = m_session->editor().font();
    QCOMPARE(chosen.pixelSize(), 14);
    auto size = [this] { return m_session->editor().font().pixelSize(); };

    press(Qt::ControlModifier | Qt::Key_Equal);
    QCOMPARE(size(), 15);
    press(Qt::ControlModifier | Qt::Key_Plus);
    QCOMPARE(size(), 16);
    press(Qt::ControlModifier | Qt::Key_Minus);
    QCOMPARE(size(), 15);

    QWidget* viewport = editorWidget()->viewport();
    // Sends the event straight to the viewport, and the event is handled before the call returns.
    // The delta is an angle, where 120 is one notch, so 240 makes two steps: 15 becomes 17.
    auto wheel = [viewport](int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at = viewport->rect().center();
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    wheel(240, Qt::ControlModifier);
    QCOMPARE(size(), 17);
    // A touchpad's small deltas make a step only once they add up to a notch.
    wheel(-60, Qt::ControlModifier);
    QCOMPARE(size(), 17);
    wheel(-60, Qt::ControlModifier);
    QCOMPARE(size(), 16);
    // Without Ctrl the wheel scrolls as before and leaves the font alone.
    wheel(-120, Qt::NoModifier);
    QCOMPARE(size(), 16);
    QCOMPARE(m_session->editor().font().family(), chosen.family());

    press(Qt::ControlModifier | Qt::Key_0);
    QCOMPARE(m_session->editor().font(), chosen);
}

void TestExtraKeys::goToLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("offset");
    const qint64 lf = numberedLines("\n").size() / 200;
    const qint64 crlf = numberedLines("\r\n").size() / 200;
    QTest::newRow("first line") << numberedLines("\n") << QStringLiteral("1") << qint64(0);
    QTest::newRow("LF, far down") << numberedLines("\n") << QStringLiteral("150") << 149 * lf;
    QTest::newRow("CR LF, last line")
        << numberedLines("\r\n") << QStringLiteral("200") << 199 * crlf;
    QTest::newRow("empty line after the last ending")
        << numberedLines("\r\n") << QStringLiteral("201") << 200 * crlf;
    QTest::newRow("lone CR endings") << numberedLines("\r") << QStringLiteral("120") << 119 * lf;
    QTest::newRow("full-width digits") << numberedLines("\n") << QStringLiteral("１２") << 11 * lf;
    QTest::newRow("blanks around") << numberedLines("\n") << QStringLiteral(" 3 ") << 2 * lf;
}

// The caret lands at the start of the line, the line is in view and the editor has the focus.
void TestExtraKeys::goToLine() {
    QFETCH(QByteArray, text);
    QFETCH(QString, typed);
    QFETCH(qint64, offset);
    m_session->editor().loadText(text);
    m_session->editor().setSelectionStart(5);
    QWidget* dialog = openGoToLine();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("转到行"));
    typeLine(typed);
    QTest::keyClick(runtime().control(goToLineDialog, QStringLiteral("编辑框1")), Qt::Key_Return);
    QCOMPARE(m_session->editor().selectionStart(), offset);
    QCOMPARE(m_session->editor().selectionLength(), 0);
    QVERIFY(editorWidget()->viewport()->rect().contains(editorWidget()->cursorRect()));
    // Activation comes from the window system and may arrive late, so it is waited for.
    QTRY_VERIFY(m_session->mainWindow()->isActiveWindow());
    QCOMPARE(m_session->mainWindow()->focusWidget(), editorWidget());
    // The dialog stays, like the Find dialog, for the next line; Esc closes it.
    QVERIFY(runtime().window(goToLineDialog));
    QTest::keyClick(runtime().control(goToLineDialog, QStringLiteral("编辑框1")), Qt::Key_Escape);
    QTRY_VERIFY(!runtime().window(goToLineDialog));
}

void TestExtraKeys::goToLineRefusesALineThatIsNotThere_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("line 0") << QStringLiteral("0");
    // The text has 200 ended lines and the empty one after them, so 201 is still accepted and 202
    // is the first number too high.
    QTest::newRow("one past the end") << QStringLiteral("202");
    QTest::newRow("negative") << QStringLiteral("-4");
    QTest::newRow("not a number") << QStringLiteral("十");
    QTest::newRow("beyond 32 bits") << QStringLiteral("4294967297");
}

void TestExtraKeys::goToLineRefusesALineThatIsNotThere() {
    QFETCH(QString, typed);
    m_session->editor().loadText(numberedLines("\n"));
    m_session->editor().setSelectionStart(8);
    QVERIFY(openGoToLine());
    typeLine(typed);
    testing::DialogScript script({testing::DialogScript::button(QStringLiteral("确定"))});
    QTest::mouseClick(
        qobject_cast<QPushButton*>(runtime().control(goToLineDialog, QStringLiteral("按钮1"))),
        Qt::LeftButton);
    QCOMPARE(script.seen().size(), size_t(1));
    QCOMPARE(script.seen()[0].title, QStringLiteral("错误"));
    QCOMPARE(script.seen()[0].text, QStringLiteral("行号超出范围：请输入 1 到 201 之间的行号。"));
    QCOMPARE(m_session->editor().selectionStart(), 8);
}

// The button is off for an empty box, on once a digit is typed and off again when the box is
// cleared. The second button closes the dialog without a jump.
void TestExtraKeys::goToLineButtonFollowsTheBox() {
    QVERIFY(openGoToLine());
    const QString button = QStringLiteral("按钮1");
    QVERIFY(!runtime().isControlEnabled(goToLineDialog, button));
    typeLine(QStringLiteral("3"));
    QVERIFY(runtime().isControlEnabled(goToLineDialog, button));
    typeLine(QString());
    QVERIFY(!runtime().isControlEnabled(goToLineDialog, button));
    QTest::mouseClick(
        qobject_cast<QPushButton*>(runtime().control(goToLineDialog, QStringLiteral("按钮2"))),
        Qt::LeftButton);
    QTRY_VERIFY(!runtime().window(goToLineDialog));
}

// Supplies main() with a QApplication. The moc include after it is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_MAIN(TestExtraKeys)
#include "test_extra_keys.moc"
