/*
 * Checks the window for choosing the editor's background colour: its layout as built from its
 * form, and the effect of picks on the editor. The tests open it through the menu row and then
 * look it up in the runtime by name, where it is found while open and gone once closed. Picks must
 * reach the editor at once, outlast either way of closing, and leave the text, its colour and the
 * modified flag alone.
 */
#include "ui/menu_rows.h"
#include "app/color_picker.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "test_support.h"

#include <QPushButton>
#include <QTest>

namespace {

// The name the runtime knows the window by; menu row and lookup have to lead to the same window.
const QString windowName = QStringLiteral("BackgroundColorWindow");

} // namespace

class TestBackgroundColorWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensFromItsForm();
    void picksApplyAtOnceAndLast_data();
    void picksApplyAtOnceAndLast();
};

void TestBackgroundColorWindow::opensFromItsForm() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    session.runtime().triggerMenuItem(MenuRow::SetBackground);
    QWidget* window = session.runtime().window(windowName);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // The leading space belongs to the title.
    QCOMPARE(window->windowTitle(), QStringLiteral(" 更改文本背景色"));
    QCOMPARE(window->parentWidget(), session.mainWindow());
    // The size is that of the whole frame, while the child geometries below are relative to the
    // window's inside.
    QCOMPARE(window->frameGeometry().size(), QSize(231, 72));
    auto* picker = window->findChild<ColorPicker*>(QStringLiteral("颜色选择器1"));
    QVERIFY(picker);
    QCOMPARE(picker->geometry(), QRect(12, 8, 130, 24));
    auto* close = window->findChild<QPushButton*>(QStringLiteral("按钮1"));
    QVERIFY(close);
    QCOMPARE(close->text(), QStringLiteral("关闭"));
    QCOMPARE(close->geometry(), QRect(160, 10, 50, 20));
}

// The closing button and the title bar are separate ways out, so a pick is followed by each of
// them; the last row closes without a pick.
void TestBackgroundColorWindow::picksApplyAtOnceAndLast_data() {
    QTest::addColumn<bool>("pick");
    QTest::addColumn<bool>("closeButton");
    QTest::newRow("picks, closed with 关闭") << true << true;
    QTest::newRow("picks, closed from the title bar") << true << false;
    QTest::newRow("no pick") << false << true;
}

void TestBackgroundColorWindow::picksApplyAtOnceAndLast() {
    QFETCH(bool, pick);
    QFETCH(bool, closeButton);
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    EditorControl& editor = session.editor();
    // An unusual text colour, so that a pick wrongly applied to the text, or a reset to a default,
    // would be noticed.
    const QColor textColor(0x12, 0x34, 0x56);
    editor.setTextColor(textColor);
    editor.loadText(testing::gbk("中文"));
    session.runtime().triggerMenuItem(MenuRow::SetBackground);
    QWidget* window = session.runtime().window(windowName);
    QVERIFY(window);
    auto* picker = window->findChild<ColorPicker*>(QStringLiteral("颜色选择器1"));

    // Without a pick, the editor has to keep the white background it started with.
    QColor expected(Qt::white);
    if (pick) {
        // Nothing is confirmed in between: the editor is compared directly after the pick, with
        // the window still open.
        picker->pick(QColor(0xFF, 0, 0));
        QCOMPARE(editor.backgroundColor(), QColor(0xFF, 0, 0));
        // The next entry of the list after 红色 is 绿色.
        QTest::keyClick(picker, Qt::Key_Down);
        expected = QColor(0x00, 0x80, 0x00);
        QCOMPARE(editor.backgroundColor(), expected);
        QVERIFY(window->isVisible());
    }
    if (closeButton)
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
    else
        window->close();
    // Polled, since the runtime may drop the window some time after the close request returns.
    QTRY_VERIFY(!session.runtime().window(windowName));
    QCOMPARE(editor.backgroundColor(), expected);
    QCOMPARE(editor.textColor(), textColor);
    QCOMPARE(editor.text(), testing::gbk("中文"));
    QVERIFY(!editor.isModified());

    // A new window starts afresh; the editor keeps its colour until a pick.
    session.runtime().triggerMenuItem(MenuRow::SetBackground);
    QTRY_VERIFY(session.runtime().window(windowName));
    // After a pick the two differ on purpose: the new picker shows white while the editor stays
    // green.
    QCOMPARE(session.runtime().pickerColor(windowName, QStringLiteral("颜色选择器1")),
             QColor(Qt::white));
    QCOMPARE(editor.backgroundColor(), expected);
}

QTEST_MAIN(TestBackgroundColorWindow)
#include "test_background_color_window.moc"
