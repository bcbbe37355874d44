/*
 * Starts a whole program session in an isolated home, then checks that its main window comes up
 * maximised with its title and edit box, and that loaded text is measured in bytes.
 */
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/window_runtime.h"
#include "test_support.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsMaximisedWithItsControls();
};

void TestMainWindow::startsMaximisedWithItsControls() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    QVERIFY(QTest::qWaitForWindowExposed(session.mainWindow()));
    QCOMPARE(session.mainWindow()->windowTitle(), QStringLiteral("栖简记事本 V3.0"));
    QVERIFY(session.mainWindow()->isMaximized());
    QVERIFY(session.mainWindow()->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1")));
    session.editor().loadText(testing::gbk("中文\r\nabc"));
    // Two bytes for each GBK character, two for CR LF and three for abc: 4 + 2 + 3 = 9.
    QCOMPARE(session.editor().byteLength(), 9);
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
