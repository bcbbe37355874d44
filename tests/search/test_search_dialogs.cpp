/*
 * Drives the find and replace dialogs through a complete program session and checks what they do
 * to the text, the selection and the shared search state. init starts a fresh session before each
 * row, and the helpers open a dialog, type into its boxes and click its buttons by name. A search
 * leaves its result in state().searchPos, counted from 1 with -1 for not found, and Replace later
 * acts on that position, whichever dialog did the search. Editor offsets are bytes of the GBK text
 * counted from 0, so a hit at searchPos 4 is selected from offset 3.
 */
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "search/search_commands.h"
#include "search/text_search.h"
#include "text/gbk_codec.h"
#include "shell/menu_tree.h"
#include "shell/startup.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QKeyEvent>
#include <QTest>
#include <QTextDocument>

#include <optional>

namespace {

// These names serve both to look a dialog up in the runtime and as the object name of its window,
// so they must match the program's.
const QString findDialog = QStringLiteral("FindDialog");
const QString replaceDialog = QStringLiteral("ReplaceDialog");

} // namespace

// Qt Test calls init before and cleanup after each data row, so no text, dialog or search state
// carries over between rows. The helpers read m_session and are valid only between the two calls.
class TestSearchDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void controlsStartAsTheFormsSay_data();
    void controlsStartAsTheFormsSay();
    void findBoxEnablesTheButtons_data();
    void findBoxEnablesTheButtons();
    void stepsThroughAbcabcWithoutWrapping();
    void findsWholeCharactersAndHonoursCase_data();
    void findsWholeCharactersAndHonoursCase();
    void findNextMenuItemOpensTheDialogOnly();
    void emptyFindTextOnlyFocusesTheEditor();
    void cancelDiscardsTheDialogsSettings();
    void replaceActsOnTheOccurrenceTheOtherDialogFound();
    void replaceAllCountsAndHonoursTheCheckBox_data();
    void replaceAllCountsAndHonoursTheCheckBox();
    void replaceWithAStaleSearchPositionChangesNothing_data();
    void replaceWithAStaleSearchPositionChangesNothing();
    void searchOverALongDocumentEqualsTheWholeTextSearch();
    void searchButtonsGiveTheKeyboardBackToTheEditor_data();
    void searchButtonsGiveTheKeyboardBackToTheEditor();
    void replaceAllLabelShowsItsWholeText_data();
    void replaceAllLabelShowsItsWholeText();
    void replaceAllOnABigDocumentShowsTheBusyCursor_data();
    void replaceAllOnABigDocumentShowsTheBusyCursor();
    void replaceAllOfABigDocumentIsTheWholeTextsOneEdit_data();
    void replaceAllOfABigDocumentIsTheWholeTextsOneEdit();
    void keysTypedWhileABigReplaceAllIsUndoneAreKept();
    void enterFindsAndEscCloses_data();
    void enterFindsAndEscCloses();
    void dialogsOpenApartAndComeForwardWithTheirText();

private:
    QWidget* control(const QString& window, const char* name) {
        return m_session->runtime().control(window, QString::fromUtf8(name));
    }
    // The cast gives null for a control that is no QLineEdit; type checks for that, while tests
    // that use box directly rely on the name being right.
    QLineEdit* box(const QString& window, const char* name) {
        return qobject_cast<QLineEdit*>(control(window, name));
    }
    void click(const QString& window, const char* name) {
        auto* button = qobject_cast<QAbstractButton*>(control(window, name));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    // Types as the keyboard would; Chinese arrives as committed text.
    void type(const QString& window, const char* name, const QString& text) {
        // Text is added at the box's cursor, and what the box holds is not cleared, so two calls
        // with Z and then Y leave ZY.
        QLineEdit* edit = box(window, name);
        QVERIFY(edit);
        for (QChar ch : text) {
            // keyClicks maps characters to keys and knows only ASCII, so other characters go as a
            // key event that has no key code and carries the character as its text.
            if (ch.unicode() < 0x80)
                QTest::keyClicks(edit, QString(ch));
            else
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch),
                                    Qt::NoModifier);
        }
    }
    void open(const QString& window) {
        // An open dialog is not made anew: triggering its menu item again brings the same widget
        // forward with its text kept.
        m_session->runtime().triggerMenuItem(window == findDialog ? MenuRow::Find
                                                                  : MenuRow::FindReplace);
        QVERIFY(m_session->runtime().window(window));
    }
    // Loads the text and puts the caret at byte offset 0.
    void setDocument(const QByteArray& bytes) {
        editor().loadText(bytes);
        select(0, 0);
    }
    void select(qint64 start, qint64 length) {
        // Offsets and lengths are in bytes, so one Chinese character counts 2. A length of 0
        // leaves a bare caret at start.
        editor().setSelectionStart(start);
        editor().setSelectionLength(length);
    }
    EditorControl& editor() { return m_session->editor(); }
    ProgramState& state() { return m_session->program().state; }
    QPair<qint64, qint64> selection() {
        return {editor().selectionStart(), editor().selectionLength()};
    }

    std::unique_ptr<testing::IsolatedHome> m_home;
    std::unique_ptr<ProgramSession> m_session;
};

void TestSearchDialogs::init() {
    // The home comes first and goes last, so that the session runs from start to end inside it.
    // Waiting for the window matters because the tests click and check focus.
    m_home = std::make_unique<testing::IsolatedHome>();
    m_session = std::make_unique<ProgramSession>();
    m_session->start();
    QVERIFY(QTest::qWaitForWindowExposed(m_session->mainWindow()));
}

void TestSearchDialogs::cleanup() {
    m_session.reset();
    m_home.reset();
}

void TestSearchDialogs::controlsStartAsTheFormsSay_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checked");
    // window is a reference, which holds because the rows bind it to the two constants above that
    // live as long as the program.
    struct Row {
        const QString& window;
        const char* name;
        const char* kind;
        QRect geometry;
        const char* caption;
        const char* parent;
        bool enabled;
        bool checked;
    };
    // A control inside the group box has its geometry relative to that box: 单选框1 at 10, 21 in a
    // box at 136, 45 stands at 146, 66 in the find dialog. Buttons that need a find text start
    // disabled.
    const Row rows[] = {
        {findDialog, "标签1", "QLabel", {16, 14, 48, 24}, "查找内容", "", true, false},
        {findDialog, "编辑框1", "QLineEdit", {71, 14, 185, 24}, "", "", true, false},
        {findDialog, "选择框1", "QCheckBox", {21, 60, 94, 24}, "不区分大小写", "", true, false},
        {findDialog, "分组框1", "QGroupBox", {136, 45, 120, 48}, "查找方向", "", true, false},
        {findDialog, "单选框1", "QRadioButton", {10, 21, 48, 16}, "向上", "分组框1", true, false},
        {findDialog, "单选框2", "QRadioButton", {64, 21, 48, 16}, "向下", "分组框1", true, true},
        {findDialog, "按钮1", "QPushButton", {38, 104, 80, 24}, "查找下一个", "", false, false},
        {findDialog, "按钮2", "QPushButton", {147, 104, 80, 24}, "取消", "", true, false},
        {replaceDialog, "标签1", "QLabel", {16, 14, 56, 24}, "查找内容：", "", true, false},
        {replaceDialog, "编辑框1", "QLineEdit", {75, 14, 185, 24}, "", "", true, false},
        {replaceDialog, "标签2", "QLabel", {16, 49, 56, 24}, "替换内容：", "", true, false},
        {replaceDialog, "编辑框2", "QLineEdit", {75, 49, 185, 24}, "", "", true, false},
        {replaceDialog, "选择框1", "QCheckBox", {16, 88, 94, 16}, "不区分大小写", "", true, false},
        {replaceDialog, "分组框1", "QGroupBox", {142, 85, 120, 48}, "查找方向", "", true, false},
        {replaceDialog,
         "单选框1",
         "QRadioButton",
         {10, 21, 48, 16},
         "向上",
         "分组框1",
         true,
         false},
        {replaceDialog, "单选框2", "QRadioButton", {64, 21, 48, 16}, "向下", "分组框1", true, true},
        {replaceDialog, "替换次数标签", "QLabel", {16, 112, 80, 16}, "", "", true, false},
        {replaceDialog, "按钮1", "QPushButton", {278, 15, 80, 24}, "查找下一个", "", false, false},
        {replaceDialog, "按钮3", "QPushButton", {278, 44, 80, 24}, "替换", "", false, false},
        {replaceDialog, "按钮4", "QPushButton", {278, 73, 80, 24}, "全部替换", "", false, false},
        {replaceDialog, "按钮2", "QPushButton", {278, 103, 80, 24}, "退出", "", true, false},
    };
    for (const Row& row : rows) {
        // The dialog is part of the row's tag because both dialogs have controls of the same name,
        // such as 标签1.
        QTest::addRow("%s %s", qPrintable(row.window), row.name)
            << row.window << QString::fromUtf8(row.name) << row.kind << row.geometry
            << QString::fromUtf8(row.caption) << QString::fromUtf8(row.parent) << row.enabled
            << row.checked;
    }
}

void TestSearchDialogs::controlsStartAsTheFormsSay() {
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, parent);
    QFETCH(bool, enabled);
    QFETCH(bool, checked);

    // Both dialogs open at once, each without a parent window.
    open(findDialog);
    open(replaceDialog);
    QWidget* dialog = m_session->runtime().window(window);
    QCOMPARE(dialog->parentWidget(), nullptr);
    QCOMPARE(dialog->windowTitle(), window == findDialog ? QStringLiteral("查找对话框")
                                                         : QStringLiteral("查找替换对话框"));
    QCOMPARE(dialog->frameGeometry().size(),
             window == findDialog ? QSize(279, 174) : QSize(382, 176));

    QWidget* widget = m_session->runtime().control(window, name);
    QVERIFY(widget);
    QCOMPARE(widget->metaObject()->className(), kind);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(m_session->runtime().controlText(window, name), caption);
    // An empty parent column means the dialog itself, whose object name is the window's name.
    QCOMPARE(widget->parentWidget()->objectName(), parent.isEmpty() ? window : parent);
    QCOMPARE(widget->isEnabled(), enabled);
    QVERIFY(widget->isVisible());
    // checked has a meaning only for buttons, check boxes and radio buttons; for the others the
    // column is ignored.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->isChecked(), checked);
    if (name == QStringLiteral("替换次数标签"))
        QCOMPARE(widget->palette().color(QPalette::WindowText), QColor(16, 52, 194));
}

void TestSearchDialogs::findBoxEnablesTheButtons_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("find dialog") << findDialog << QStringList{QStringLiteral("按钮1")};
    QTest::newRow("replace dialog")
        << replaceDialog
        << QStringList{QStringLiteral("按钮1"), QStringLiteral("按钮3"), QStringLiteral("按钮4")};
}

void TestSearchDialogs::findBoxEnablesTheButtons() {
    QFETCH(QString, window);
    QFETCH(QStringList, buttons);
    open(window);
    WindowRuntime& runtime = m_session->runtime();
    auto enabled = [&] {
        QList<bool> states;
        for (const QString& button : buttons)
            states << runtime.isControlEnabled(window, button);
        return states;
    };
    const QList<bool> allOff(buttons.size(), false), allOn(buttons.size(), true);

    // Text in the replacement box alone must not enable anything; only the find box decides.
    if (window == replaceDialog) {
        type(window, "编辑框2", QStringLiteral("x"));
        QCOMPARE(enabled(), allOff);
    }
    type(window, "编辑框1", QStringLiteral("a"));
    QCOMPARE(enabled(), allOn);
    QTest::keyClick(box(window, "编辑框1"), Qt::Key_Backspace);
    QCOMPARE(enabled(), allOff);
    QVERIFY(runtime.isControlEnabled(window, QStringLiteral("按钮2")));

    // The Find Next caption mirrors the direction buttons.
    click(window, "单选框1");
    QCOMPARE(runtime.controlText(window, QStringLiteral("按钮1")), QStringLiteral("查找上一个"));
    click(window, "单选框2");
    QCOMPARE(runtime.controlText(window, QStringLiteral("按钮1")), QStringLiteral("查找下一个"));
}

void TestSearchDialogs::stepsThroughAbcabcWithoutWrapping() {
    setDocument("abcabc");
    open(findDialog);
    type(findDialog, "编辑框1", QStringLiteral("abc"));

    // abc stands at offsets 0 and 3. The first click finds 0, which is searchPos 1, because the
    // caret is at 0 with nothing selected; the second must go on from that hit and select 3.
    click(findDialog, "按钮1");
    QCOMPARE(selection(), qMakePair(qint64(0), qint64(3)));
    QCOMPARE(state().searchPos, 1);
    QCOMPARE(m_session->mainWindow()->focusWidget(), m_session->runtime().editorWidget());
    click(findDialog, "按钮1");
    QCOMPARE(selection(), qMakePair(qint64(3), qint64(3)));

    // A search that fails leaves the selection alone and sets searchPos to -1. It runs twice
    // because the first failure must not make the next search start again from the top. The answer
    // is set up before the click, since the click does not return while the message box is open.
    for (int again = 0; again < 2; ++again) {
        auto message = testing::answerMessageBox(QStringLiteral("确定"));
        click(findDialog, "按钮1");
        QVERIFY(message->shown);
        QCOMPARE(message->text, QStringLiteral("已查完毕，没有找到文本“abc”！   "));
        QCOMPARE(message->title, QStringLiteral("错误"));
        QCOMPARE(selection(), qMakePair(qint64(3), qint64(3)));
        QCOMPARE(state().searchPos, -1);
    }

    // Upwards from the selected second occurrence to the first, then nothing is left.
    click(findDialog, "单选框1");
    // Going up from the hit at 3 must skip that hit itself and find the one at 0.
    click(findDialog, "按钮1");
    QCOMPARE(selection(), qMakePair(qint64(0), qint64(3)));
    auto message = testing::answerMessageBox(QStringLiteral("确定"));
    click(findDialog, "按钮1");
    QVERIFY(message->shown);
    QCOMPARE(selection(), qMakePair(qint64(0), qint64(3)));
}

void TestSearchDialogs::findsWholeCharactersAndHonoursCase_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("findText");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<bool>("up");
    QTest::addColumn<qint64>("start"); // -1: not found
    QTest::addColumn<qint64>("length");

    QTest::newRow("ABC is not abc") << QByteArray("ABC") << "abc" << false << false << -1LL << 0LL;
    QTest::newRow("ABC is abc, all three bytes selected")
        << QByteArray("xABC") << "abc" << true << false << 1LL << 3LL;
    QTest::newRow("two Chinese characters select 4 bytes")
        << testing::gbk("你好世界") << "世界" << false << false << 4LL << 4LL;
    QTest::newRow("upwards from the end of abcabc")
        << QByteArray("abcabc") << "abc" << false << true << 3LL << 3LL;
    // 丄 is the bytes 81 41: its trail byte is the letter A.
    QTest::newRow("the letter A, not the trail byte of 丄")
        << testing::gbk("丄丄A") << "A" << false << false << 4LL << 1LL;
    // Two 丄 are the bytes 81 41 81 41. A search byte by byte, ignoring case, would report a hit at
    // offset 1, in the middle of a character; in the row before, it would stop there and miss the
    // A at offset 4.
    QTest::newRow("no letter A at all but trail bytes")
        << testing::gbk("丄丄") << "a" << true << false << -1LL << 0LL;
}

void TestSearchDialogs::findsWholeCharactersAndHonoursCase() {
    QFETCH(QByteArray, text);
    QFETCH(QString, findText);
    QFETCH(bool, ignoreCase);
    QFETCH(bool, up);
    QFETCH(qint64, start);
    QFETCH(qint64, length);

    // The caret starts at 0, where an upward search has nothing in front of it, so those rows move
    // it behind the last byte, for example to 6 in abcabc.
    setDocument(text);
    if (up)
        select(text.size(), 0);
    open(findDialog);
    type(findDialog, "编辑框1", findText);
    if (ignoreCase)
        click(findDialog, "选择框1");
    if (up)
        click(findDialog, "单选框1");
    // An unanswered message box would block, so only an expected one is answered.
    std::shared_ptr<testing::DialogRecord> message;
    if (start == -1)
        message = testing::answerMessageBox(QStringLiteral("确定"));
    click(findDialog, "按钮1");
    if (start == -1)
        QVERIFY(message->shown);
    else
        QCOMPARE(selection(), qMakePair(start, length));
}

void TestSearchDialogs::findNextMenuItemOpensTheDialogOnly() {
    setDocument("abc abc");
    select(1, 0);
    // The state is ready for a search: from the caret at 1, abc would be found at offset 4. The
    // menu item must open the dialog and leave it at that, so the caret stays at 1 and searchPos
    // at 0.
    state().findText = "abc";
    state().searchDown = true;
    m_session->runtime().triggerMenuItem(MenuRow::FindNext);
    QVERIFY(m_session->runtime().window(findDialog));
    QCOMPARE(selection(), qMakePair(qint64(1), qint64(0)));
    QCOMPARE(state().searchPos, 0);
}

void TestSearchDialogs::emptyFindTextOnlyFocusesTheEditor() {
    setDocument("abc");
    select(1, 1);
    // 7 is a value that no search in a text of 3 bytes gives, so finding it unchanged shows that
    // no search ran. The main window takes the focus first, or the editor might already have it.
    // findNext is called directly because an empty find box disables the button.
    state().searchPos = 7;
    m_session->runtime().mainWindow()->setFocus();
    findNext(m_session->program());
    QCOMPARE(m_session->mainWindow()->focusWidget(), m_session->runtime().editorWidget());
    QCOMPARE(selection(), qMakePair(qint64(1), qint64(1)));
    QCOMPARE(state().searchPos, 7);
}

void TestSearchDialogs::cancelDiscardsTheDialogsSettings() {
    for (const QString& window : {findDialog, replaceDialog}) {
        open(window);
        type(window, "编辑框1", QStringLiteral("abc"));
        click(window, "选择框1");
        click(window, "单选框1");
        click(window, "按钮2");
        // The dialog may go away only once events are handled, hence the retry. Opening before it
        // is gone would bring the old one forward with its settings.
        QTRY_VERIFY(!m_session->runtime().window(window));

        open(window);
        WindowRuntime& runtime = m_session->runtime();
        QCOMPARE(box(window, "编辑框1")->text(), QString());
        QVERIFY(!runtime.isControlEnabled(window, QStringLiteral("按钮1")));
        QCOMPARE(runtime.controlText(window, QStringLiteral("按钮1")),
                 QStringLiteral("查找下一个"));
        QVERIFY(runtime.isControlChecked(window, QStringLiteral("单选框2")));
        QVERIFY(!runtime.isControlChecked(window, QStringLiteral("选择框1")));
    }
}

void TestSearchDialogs::replaceActsOnTheOccurrenceTheOtherDialogFound() {
    setDocument("xxxabcxx");
    open(findDialog);
    type(findDialog, "编辑框1", QStringLiteral("abc"));
    click(findDialog, "按钮1");
    QCOMPARE(state().searchPos, 4);

    // The user selects other text: it is only the go-ahead, the found occurrence is replaced.
    select(0, 2);
    open(replaceDialog);
    type(replaceDialog, "编辑框1", QStringLiteral("abc"));
    type(replaceDialog, "编辑框2", QStringLiteral("Z"));
    // Bytes 0 and 1 are selected, but searchPos 4 still points at abc, so offsets 3 to 5 become Z
    // and the xxx in front stays.
    click(replaceDialog, "按钮3");
    QCOMPARE(editor().text(), QByteArray("xxxZxx"));
    QCOMPARE(state().searchPos, 4);
    QVERIFY(editor().isModified());

    // Nothing selected: no go-ahead.
    setDocument("xxxabcxx");
    click(findDialog, "按钮1");
    select(2, 0);
    click(replaceDialog, "按钮3");
    QCOMPARE(editor().text(), QByteArray("xxxabcxx"));
}

void TestSearchDialogs::replaceAllCountsAndHonoursTheCheckBox_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("findText");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("label");

    // Hits do not overlap: in aaaa they are at 0 and 2, and the aa at 1 is not counted.
    QTest::newRow("aa by b in aaaa") << QByteArray("aaaa") << "aa"
                                     << "b" << false << QByteArray("bb") << "成功替换2处！";
    QTest::newRow("aa by b in aaa") << QByteArray("aaa") << "aa"
                                    << "b" << false << QByteArray("ba") << "成功替换1处！";
    // Text just put in is not searched again, otherwise this row would never end.
    QTest::newRow("a by aa in aaa") << QByteArray("aaa") << "a"
                                    << "aa" << false << QByteArray("aaaaaa") << "成功替换3处！";
    QTest::newRow("abc by x in ABCabc, checked")
        << QByteArray("ABCabc") << "abc"
        << "x" << true << QByteArray("xx") << "成功替换2处！";
    QTest::newRow("abc by x in ABCabc, not checked")
        << QByteArray("ABCabc") << "abc"
        << "x" << false << QByteArray("ABCx") << "成功替换1处！";
    QTest::newRow("no occurrence") << QByteArray("xyz") << "abc"
                                   << "x" << false << QByteArray("xyz") << "成功替换0处！";
    QTest::newRow("Chinese word, letters in trail bytes untouched")
        << testing::gbk("世界丄A世界") << "世界"
        << "你" << true << testing::gbk("你丄A你") << "成功替换2处！";
}

void TestSearchDialogs::replaceAllCountsAndHonoursTheCheckBox() {
    QFETCH(QByteArray, text);
    QFETCH(QString, findText);
    QFETCH(QString, replacement);
    QFETCH(bool, ignoreCase);
    QFETCH(QByteArray, result);
    QFETCH(QString, label);

    setDocument(text);
    open(replaceDialog);
    type(replaceDialog, "编辑框1", findText);
    type(replaceDialog, "编辑框2", replacement);
    if (ignoreCase)
        click(replaceDialog, "选择框1");
    click(replaceDialog, "单选框1"); // the direction plays no part
    click(replaceDialog, "按钮4");
    QCOMPARE(editor().text(), result);
    QCOMPARE(m_session->runtime().controlText(replaceDialog, QStringLiteral("替换次数标签")),
             label);
    QCOMPARE(state().searchPos, -1);
    // Mind the sense of this flag: it is true while the box 不区分大小写 is clear and false once it is
    // checked.
    QCOMPARE(state().caseInsensitive, !ignoreCase);
}

void TestSearchDialogs::replaceWithAStaleSearchPositionChangesNothing_data() {
    QTest::addColumn<QString>("afterTheSearch");
    QTest::newRow("a Replace All ran since") << "replace all";
    QTest::newRow("the text under searchPos was edited") << "edit";
    QTest::newRow("the find box now holds other text") << "other find text";
}

// Replace writes only where the last search's occurrence still stands; blindly writing at
// searchPos would overwrite unrelated bytes or cut a double-byte character in half.
void TestSearchDialogs::replaceWithAStaleSearchPositionChangesNothing() {
    QFETCH(QString, afterTheSearch);
    const QByteArray text = testing::gbk("abc你好abc");
    setDocument(text);
    open(replaceDialog);
    type(replaceDialog, "编辑框1", QStringLiteral("abc"));
    type(replaceDialog, "编辑框2", QStringLiteral("Z"));
    click(replaceDialog, "按钮1");
    QCOMPARE(state().searchPos, 1);

    QByteArray expected = text;
    if (afterTheSearch == QStringLiteral("replace all")) {
        // The box already holds Z and typing adds to it, so the replacement is ZY.
        type(replaceDialog, "编辑框2", QStringLiteral("Y"));
        click(replaceDialog, "按钮4");
        expected = testing::gbk("ZY你好ZY");
    } else if (afterTheSearch == QStringLiteral("edit")) {
        // Drops the selection of the found abc first, so that Delete takes the a alone.
        select(0, 0);
        QTest::keyClick(m_session->runtime().editorWidget(), Qt::Key_Delete);
        expected = testing::gbk("bc你好abc");
    } else {
        QTest::keyClick(box(replaceDialog, "编辑框1"), Qt::Key_Backspace);
        QTest::keyClicks(box(replaceDialog, "编辑框1"), QStringLiteral("d"));
    }
    QCOMPARE(editor().text(), expected);

    // Gives Replace its go-ahead, so only the check of the text can hold it back. After the edit,
    // for instance, searchPos 1 points at bc你: writing over three bytes there would take the first
    // byte of 你 and leave the second.
    select(0, 2);
    click(replaceDialog, "按钮3");
    QCOMPARE(editor().text(), expected);
}

// Find Next reads the document in growing pieces around the caret; whatever the pieces, it
// must select what a search over the whole text finds.
void TestSearchDialogs::searchOverALongDocumentEqualsTheWholeTextSearch() {
    QRandomGenerator random(4);
    const QByteArray word = testing::gbk("栖简记事");
    QByteArray text;
    while (text.size() < 600 * 1024) {
        // One chance in 400 per piece, with pieces of about 14 bytes, puts the word some 5.5 KB
        // apart on average, so a search often has to look well beyond the caret.
        if (random.bounded(400) == 0)
            text += word;
        text += random.bounded(2) ? testing::gbk("中文的一行，") : QByteArray("a line of text ");
        if (random.bounded(6) == 0)
            text += "\r\n";
    }
    setDocument(text);
    const QByteArray whole = editor().text();
    QCOMPARE(whole, text);

    ProgramState& s = state();
    s.findText = word;
    s.caseInsensitive = false;
    for (int round = 0; round < 24; ++round) {
        s.searchDown = round % 2 == 0;
        // A random offset may fall between the two bytes of a character. Going through positionAt
        // and byteOffsetAt gives an offset at which the caret can really stand, so that the editor
        // and the whole-text search start from the same place.
        const qint64 caret =
            editor().byteOffsetAt(editor().positionAt(random.bounded(int(text.size()))));
        select(caret, 0);
        // The text functions count from 1, hence caret + 1 here and expected - 1 in the comparison
        // of the selection.
        const int32_t expected = s.searchDown ? findInText(whole, word, caret + 1, false)
                                              : findLastInText(whole, word, caret + 1, false);
        std::shared_ptr<testing::DialogRecord> message;
        if (expected == -1)
            message = testing::answerMessageBox(QStringLiteral("确定"));
        findNext(m_session->program());
        QCOMPARE(s.searchPos, expected);
        if (expected == -1)
            QVERIFY(message->shown);
        else
            QCOMPARE(selection(), qMakePair(qint64(expected - 1), qint64(word.size())));
    }
}

// Find leaves the first a of aaa selected, and x typed over it leaves aa. With a replaced by aa,
// one Replace gives 2 + 1 + 1 = 4 letters and Replace All 2 * 3 = 6.
void TestSearchDialogs::searchButtonsGiveTheKeyboardBackToTheEditor_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("typed");
    // The text the button leaves, once the one typed x is taken out again: a found "a" is
    // replaced by the x, a replaced text gets it added.
    QTest::newRow("find: 查找下一个") << findDialog << "按钮1" << QByteArray("aa");
    QTest::newRow("replace: 查找下一个") << replaceDialog << "按钮1" << QByteArray("aa");
    QTest::newRow("replace: 替换") << replaceDialog << "按钮3" << QByteArray("aaaa");
    QTest::newRow("replace: 全部替换") << replaceDialog << "按钮4" << QByteArray("aaaaaa");
}

void TestSearchDialogs::searchButtonsGiveTheKeyboardBackToTheEditor() {
    QFETCH(QString, window);
    QFETCH(QString, button);
    QFETCH(QByteArray, typed);
    setDocument("aaa");
    open(window);
    QWidget* dialog = m_session->runtime().window(window);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    type(window, "编辑框1", QStringLiteral("a"));
    if (window == replaceDialog)
        type(window, "编辑框2", QStringLiteral("aa"));
    if (button == QStringLiteral("按钮3"))
        click(window, "按钮1"); // Replace acts on what a search found
    click(window, button.toUtf8().constData());

    QWidget* editorWidget = m_session->runtime().editorWidget();
    // QApplication::focusWidget() is the widget that gets the keys in the active window, a
    // stronger check than the main window's own focusWidget(), which can name the editor while a
    // dialog is active. Focus and activation arrive through events, hence the retries.
    QTRY_COMPARE(QApplication::focusWidget(), editorWidget);
    QTRY_VERIFY(editorWidget->isActiveWindow());
    QVERIFY(m_session->runtime().window(window)); // the dialog stays open behind it
    // A typed key lands in the editor, not on the button it would press again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    QByteArray after = editor().text();
    // Counted before the x is removed, because the replace below would also hide a second one or
    // none at all.
    QCOMPARE(after.count('x'), 1);
    QCOMPARE(after.replace('x', ""), typed);
}

void TestSearchDialogs::replaceAllLabelShowsItsWholeText_data() {
    QTest::addColumn<qint64>("count");
    QTest::newRow("0") << qint64(0);
    QTest::newRow("12, whose ！ was cut off") << qint64(12);
    QTest::newRow("123456") << qint64(123456);
    QTest::newRow("2^31-1") << qint64(2147483647);
}

void TestSearchDialogs::replaceAllLabelShowsItsWholeText() {
    QFETCH(qint64, count);
    open(replaceDialog);
    // Small counts come from a real Replace All; the largest only as its label text.
    if (count <= 12) {
        // The replacement box stays empty, so each a is deleted and counted: 12 letters give 12. A
        // count of 0 comes from an empty document.
        setDocument(QByteArray(count, 'a'));
        type(replaceDialog, "编辑框1", QStringLiteral("a"));
        click(replaceDialog, "按钮4");
    } else {
        m_session->runtime().setControlCaption(
            replaceDialog, QStringLiteral("替换次数标签"),
            joinTexts({u"成功替换", QString::number(count), u"处！"}));
    }
    auto* label = qobject_cast<QLabel*>(control(replaceDialog, "替换次数标签"));
    QVERIFY(label);
    const QString text = QStringLiteral("成功替换%1处！").arg(count);
    QCOMPARE(label->text(), text);
    QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(text) <= label->contentsRect().width(),
             qPrintable(QStringLiteral("%1 px of text in a %2 px label")
                            .arg(QFontMetrics(label->font()).horizontalAdvance(text))
                            .arg(label->width())));
    // 80 is the width the label starts with; it may grow but not shrink. From its start at x 16
    // there are 126 pixels to the direction box at 142, so longer texts may need a smaller font,
    // which the last check keeps at 7 pixels or more.
    QVERIFY(label->width() >= 80);
    // Whole, and clear of the direction box and inside the dialog.
    const QRect group = control(replaceDialog, "分组框1")->geometry();
    QVERIFY(!label->geometry().intersects(group));
    QVERIFY(label->parentWidget()->rect().contains(label->geometry()));
    QVERIFY(QFontInfo(label->font()).pixelSize() >= 7);
}

void TestSearchDialogs::replaceAllOnABigDocumentShowsTheBusyCursor_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("busy");
    QTest::newRow("a few kilobytes") << qint64(4096) << false;
    QTest::newRow("five megabytes") << qint64(5 << 20) << true;
}

// The cursor the program shows while Replace All lays in its result, and none left behind.
void TestSearchDialogs::replaceAllOnABigDocumentShowsTheBusyCursor() {
    QFETCH(qint64, bytes);
    QFETCH(bool, busy);
    QByteArray text;
    while (text.size() < bytes)
        text += "word ab\r\n";
    editor().loadText(text, EditorControl::Loading::Direct);
    open(replaceDialog);
    type(replaceDialog, "编辑框1", QStringLiteral("ab"));
    type(replaceDialog, "编辑框2", QStringLiteral("xy"));
    // The window over the document is laid out anew with the result, in place of the old one.
    std::optional<Qt::CursorShape> shown;
    // The old document is destroyed when the result takes its place, which makes this the moment
    // to read the cursor. shown stays empty if that does not happen. The lambda refers to locals,
    // so it is disconnected before they go.
    const QMetaObject::Connection watch =
        connect(editor().widget()->document(), &QObject::destroyed, this, [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            shown = cursor ? cursor->shape() : Qt::ArrowCursor;
        });
    click(replaceDialog, "按钮4");
    disconnect(watch);
    QVERIFY(shown);
    QCOMPARE(*shown, busy ? Qt::WaitCursor : Qt::ArrowCursor);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(editor().text().endsWith("word xy\r\n"));
}

void TestSearchDialogs::replaceAllOfABigDocumentIsTheWholeTextsOneEdit_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("findText");
    QTest::newRow("a few kilobytes, a word") << qint64(4096) << QStringLiteral("ab");
    QTest::newRow("a few kilobytes, Chinese and ASCII") << qint64(4096) << QStringLiteral("界 a");
    QTest::newRow("five megabytes, a word") << qint64(5 << 20) << QStringLiteral("ab");
    QTest::newRow("five megabytes, Chinese and ASCII") << qint64(5 << 20) << QStringLiteral("界 a");
}

// A big document is searched on worker threads; what the user sees afterwards is what a small
// one shows: the text of one replace over the whole, the count, the caret, one undo step.
void TestSearchDialogs::replaceAllOfABigDocumentIsTheWholeTextsOneEdit() {
    QFETCH(qint64, bytes);
    QFETCH(QString, findText);
    const QByteArray pattern = gbk::encode(findText);
    QByteArray text;
    // Two lines in three hold 世界 ab, the third 丄Ab. The latter must stay as it is, because Ab
    // differs from ab in case and the trail byte of 丄 is the letter A.
    for (int i = 0; text.size() < bytes; ++i)
        text += testing::gbk(i % 3 ? "世界 ab\r\n" : "丄Ab\r\n");
    setDocument(text);
    select(text.size() / 2, 0);
    // The middle may fall inside a character, so the caret is read back from the editor instead of
    // being assumed.
    const qint64 caret = editor().selectionStart();
    open(replaceDialog);
    type(replaceDialog, "编辑框1", findText);
    type(replaceDialog, "编辑框2", QStringLiteral("Z"));
    click(replaceDialog, "按钮4");
    // The check box is not checked: case counts.
    const QByteArray expected = replaceAllInText(text, pattern, "Z", 1, true);
    QVERIFY(editor().text() == expected);
    QCOMPARE(m_session->runtime().controlText(replaceDialog, QStringLiteral("替换次数标签")),
             QStringLiteral("成功替换%1处！").arg(countInText(text, pattern, 1, false)));
    // The caret moved with the text in front of it.
    OccurrenceList occurrences(pattern, true);
    for (const qint64 offset : occurrencesInText(text, pattern, true))
        occurrences.add(offset);
    // 1 is the length of Z. Each hit in front of the caret moves it back by the length difference,
    // so by 1 byte for ab and by 3 for 界 a, which is 4 bytes.
    QCOMPARE(editor().selectionStart(), occurrences.offsetAfterReplacing(caret, 1));
    QVERIFY(editor().isModified());
    // One undo must bring back the whole text and the unmodified state, whatever number of hits
    // was replaced.
    editor().undo();
    QVERIFY(editor().text() == text);
    QVERIFY(!editor().isModified());
}

// A Replace All of a big document is made while the window repaints, input held back; its undo
// runs where it is asked for, so that a key typed behind Ctrl+Z (Ctrl+S, say) is not lost.
void TestSearchDialogs::keysTypedWhileABigReplaceAllIsUndoneAreKept() {
    QByteArray text;
    while (text.size() < (5 << 20))
        text += "word ab\r\n";
    setDocument(text);
    open(replaceDialog);
    type(replaceDialog, "编辑框1", QStringLiteral("ab"));
    type(replaceDialog, "编辑框2", QStringLiteral("xyz"));
    click(replaceDialog, "按钮4");
    QVERIFY(editor().text().endsWith("word xyz\r\n"));
    // The key is queued before the undo and delivered by processEvents after it. If the undo
    // handled events with input held back, the key would be lost. postEvent takes ownership of the
    // event, so it must come from new.
    QCoreApplication::postEvent(editor().widget(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier,
                                              QStringLiteral("q")));
    editor().undo();
    QCoreApplication::processEvents();
    // The text as it was, and the letter typed where the undo left the caret.
    const QByteArray after = editor().text();
    QCOMPARE(after.size(), text.size() + 1);
    // No line of the text has a q, so the one found is the typed letter; without it the text must
    // equal the original.
    const qsizetype typed = after.indexOf('q');
    QVERIFY(typed >= 0);
    QVERIFY(after.left(typed) + after.mid(typed + 1) == text);
}

void TestSearchDialogs::enterFindsAndEscCloses_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("findText");
    QTest::addColumn<int>("key");
    QTest::addColumn<QPair<qint64, qint64>>("selection");
    QTest::addColumn<bool>("open");
    for (const QString& window : {findDialog, replaceDialog}) {
        const QByteArray name = window.toUtf8();
        // In abc the b is at offset 1 with length 1. Return and the keypad's Enter are different
        // key codes, and the rows use both.
        QTest::addRow("%s: Enter finds", name.constData())
            << window << "b" << int(Qt::Key_Return) << qMakePair(1LL, 1LL) << true;
        QTest::addRow("%s: Enter with an empty box does nothing", name.constData())
            << window << "" << int(Qt::Key_Enter) << qMakePair(0LL, 0LL) << true;
        QTest::addRow("%s: Esc closes", name.constData())
            << window << "b" << int(Qt::Key_Escape) << qMakePair(0LL, 0LL) << false;
    }
}

void TestSearchDialogs::enterFindsAndEscCloses() {
    QFETCH(QString, window);
    QFETCH(QString, findText);
    QFETCH(int, key);
    QFETCH(bool, open);
    setDocument("abc");
    // The fetched bool open hides the method of that name, hence this->. QTEST compares with the
    // column directly, which avoids a local that would hide selection() in the same way.
    this->open(window);
    QVERIFY(QTest::qWaitForWindowActive(m_session->runtime().window(window)));
    type(window, "编辑框1", findText);
    QTest::keyClick(box(window, "编辑框1"), Qt::Key(key));
    QTEST(selection(), "selection");
    QTRY_COMPARE(m_session->runtime().window(window) != nullptr, open);
}

void TestSearchDialogs::dialogsOpenApartAndComeForwardWithTheirText() {
    open(findDialog);
    open(replaceDialog);
    WindowRuntime& runtime = m_session->runtime();
    QWidget* find = runtime.window(findDialog);
    QWidget* replace = runtime.window(replaceDialog);
    QVERIFY(find->pos() != replace->pos());

    type(findDialog, "编辑框1", QStringLiteral("abc"));
    // The replace dialog was opened last. Waiting until it is active makes the check below mean
    // that the find dialog really came forward.
    QVERIFY(QTest::qWaitForWindowActive(replace));
    open(findDialog); // Ctrl+F again while the dialog is open
    QCOMPARE(runtime.window(findDialog), find);
    QTRY_VERIFY(find->isActiveWindow());
    QTRY_COMPARE(QApplication::focusWidget(), box(findDialog, "编辑框1"));
    // Selected text means that the next typing replaces the old search word.
    QTRY_COMPARE(box(findDialog, "编辑框1")->selectedText(), QStringLiteral("abc"));
}

QTEST_MAIN(TestSearchDialogs)
#include "test_search_dialogs.moc"
