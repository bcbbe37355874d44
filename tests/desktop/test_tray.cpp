/*
 * Tests the tray icon on a real X display: its placement, the menus it pops up, and the about and
 * exit items of the tray menu. Clicks are sent to the icon's own window in one test, while others
 * hand a code straight to onTrayEvent, which separates the choice of menu from the delivery of the
 * mouse event. Menus and windows may appear a little later than the call that asks for them, so
 * the checks poll for them. The exit tests use an isolated home folder, where files in the
 * settings folder show that the close went through.
 */
#include "app/editor_control.h"
#include "app/main_window.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "desktop/desktop_commands.h"
#include "test_support.h"
#include "shell/menu_tree.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

namespace {


QSystemTrayIcon* trayIcon(ProgramSession& session) {
    return session.mainWindow()->findChild<QSystemTrayIcon*>();
}

// The window the tray host shows for the icon.
QWidget* trayIconWindow() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        // The class is private to Qt, so it can only be recognised by its name. The result is null
        // when no such window exists, and the caller keeps asking until there is one.
        if (window->inherits("QSystemTrayIconSys"))
            return window;
    }
    return nullptr;
}

bool hasFiles(const QString& folder) {
    // True as soon as one file is found at any depth; empty folders do not count.
    return QDirIterator(folder, QDir::Files, QDirIterator::Subdirectories).hasNext();
}

} // namespace

// Runs in an X server with a tray host (run_with_tray.sh).
class TestTray : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void iconSitsInTheTray();
    void clickingTheIconPopsUpItsMenu_data();
    void clickingTheIconPopsUpItsMenu();
    void trayCodesPopUpTheirMenus_data();
    void trayCodesPopUpTheirMenus();
    void aboutItemOpensTheAboutWindow();
    void exitItemAsksAboutUnsavedText_data();
    void exitItemAsksAboutUnsavedText();
};

void TestTray::initTestCase() {
    // The icon window looked up by class name belongs to Qt's X11 tray support, so the tests make
    // no sense on another platform plugin.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The tray host is a separate program and may still be starting.
    QTRY_VERIFY2_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(),
                              "no system tray came up on the test display", 10000);
}

void TestTray::iconSitsInTheTray() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    QSystemTrayIcon* icon = trayIcon(session);
    QVERIFY(icon);
    QVERIFY(icon->isVisible());
    QCOMPARE(icon->toolTip(), QStringLiteral("栖简记事本 V3.0"));
    QVERIFY(!icon->icon().pixmap(16, 16).isNull());
    // Once the tray has taken the icon in, it has a place on the screen inside the tray.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // An icon at (0, 0) is treated as not yet placed, even if it already has a size, so the wait
    // goes on until the tray has moved it.
    QTRY_VERIFY_WITH_TIMEOUT(!icon->geometry().isEmpty() &&
                                 icon->geometry().topLeft() != QPoint() &&
                                 screen.contains(icon->geometry()),
                             10000);
}

void TestTray::clickingTheIconPopsUpItsMenu_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("menuEntry");
    QTest::newRow("left button: the Tools menu") << Qt::LeftButton << int(MenuRow::ToolsTitle);
    QTest::newRow("right button: the tray menu") << Qt::RightButton << int(MenuRow::TrayTitle);
}

void TestTray::clickingTheIconPopsUpItsMenu() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, menuEntry);
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    QWidget* iconWindow = nullptr;
    // The lookup sits inside the condition because the macro evaluates it again on each try, which
    // leaves iconWindow set to the window that was finally found.
    QTRY_VERIFY_WITH_TIMEOUT((iconWindow = trayIconWindow()) && iconWindow->isVisible(), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(iconWindow));

    QTest::mouseClick(iconWindow, button, {}, iconWindow->rect().center());
    QMenu* expected = session.runtime().menu(menuEntry);
    QTRY_COMPARE(QApplication::activePopupWidget(), expected);
    // Closes the popup so that it is not still open when the session ends and the next row begins.
    expected->close();
}

void TestTray::trayCodesPopUpTheirMenus_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("menuEntry"); // 0: no menu
    QTest::newRow("1, primary click: the Tools menu") << 1 << int(MenuRow::ToolsTitle);
    QTest::newRow("3, secondary click: the tray menu") << 3 << int(MenuRow::TrayTitle);
    QTest::newRow("2: nothing") << 2 << 0;
    QTest::newRow("0: nothing") << 0 << 0;
    QTest::newRow("9: nothing") << 9 << 0;
}

void TestTray::trayCodesPopUpTheirMenus() {
    QFETCH(int, code);
    QFETCH(int, menuEntry);
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    QVERIFY(QTest::qWaitForWindowExposed(session.mainWindow()));

    onTrayEvent(session.program(), code);
    if (menuEntry == 0) {
        // Gives a menu that was opened with a delay time to appear; checking at once could pass
        // too early.
        QTest::qWait(100);
        QVERIFY(!QApplication::activePopupWidget());
        return;
    }
    QMenu* expected = session.runtime().menu(menuEntry);
    QTRY_COMPARE(QApplication::activePopupWidget(), expected);
    QVERIFY(expected->isVisible());
    // The menu comes up where the mouse pointer is.
    QVERIFY(expected->geometry().adjusted(-2, -2, 2, 2).contains(QCursor::pos()) ||
            !QGuiApplication::primaryScreen()->geometry().contains(QCursor::pos()));
    expected->close();
}

void TestTray::aboutItemOpensTheAboutWindow() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    onTrayEvent(session.program(), 3);
    QMenu* trayMenu = session.runtime().menu(MenuRow::TrayTitle);
    // The menu has to be on screen before the click, which is aimed at the item's place within it.
    QTRY_VERIFY(trayMenu->isVisible());
    // Choosing 关于软件 in the popped-up menu, as the user does.
    QAction* about = session.runtime().menuItem(MenuRow::TrayAbout);
    QTest::mouseClick(trayMenu, Qt::LeftButton, {}, trayMenu->actionGeometry(about).center());
    QTRY_VERIFY(session.runtime().window(QStringLiteral("AboutWindow")));
    QVERIFY(session.runtime().window(QStringLiteral("AboutWindow"))->isVisible());
}

void TestTray::exitItemAsksAboutUnsavedText_data() {
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QString>("answer"); // "" when no question is expected
    QTest::addColumn<bool>("closes");
    // The last column tells whether the main window should be gone afterwards. The answer 否 closes
    // the program as well, so only 取消 keeps it running.
    QTest::newRow("unmodified: closes without a question") << false << "" << true;
    QTest::newRow("modified, 取消: the program keeps running") << true << "取消" << false;
    QTest::newRow("modified, 否: closes without saving") << true << "否" << true;
}

void TestTray::exitItemAsksAboutUnsavedText() {
    QFETCH(bool, modified);
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    if (modified)
        session.editor().insertText(testing::gbk("未保存的文字"));
    // Confirms the starting state, since the exit question depends on this flag.
    QCOMPARE(session.editor().isModified(), modified);

    // Stays null when no question is expected. Otherwise the answer is arranged before the exit
    // item is triggered, because the message box is modal.
    std::shared_ptr<testing::DialogRecord> question;
    if (!answer.isEmpty())
        question = testing::answerMessageBox(answer);
    session.runtime().triggerMenuItem(MenuRow::TrayExit);

    if (question)
        QVERIFY(question->shown);
    else
        QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(!session.mainWindow()->isVisible(), closes);
    // A close that went through stored the recent-file list in the settings store.
    QCOMPARE(hasFiles(home.configPath()), closes);
    // After 取消 the unsaved text must still be in the editor, byte for byte in GBK.
    if (!closes)
        QCOMPARE(session.editor().text(), testing::gbk("未保存的文字"));
}

QTEST_MAIN(TestTray)
#include "test_tray.moc"
