/*
 * Tests the tool items from the menu's side: that the menu and the launcher table list the same
 * captions, that triggering an item starts the program found on PATH, and that a missing tool
 * passes silently. PATH is replaced before the session starts and put back when the test function
 * ends, so a temporary folder decides what is installed.
 */
#include "app/main_window.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "desktop/desktop_commands.h"
#include "desktop/tool_launchers.h"
#include "test_support.h"
#include "shell/menu_tree.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// PATH holds only `folder` while it lives, so the test decides which tools are installed.
class ControlledPath {
public:
    // The old value is saved before it is replaced. Restoring it in the destructor also covers
    // tests that leave early through a failed check.
    explicit ControlledPath(const QString& folder) : m_old(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(folder));
    }
    ~ControlledPath() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

int visibleTopLevelWindows() {
    int count = 0;
    // The list includes hidden windows too, so each one is asked whether it is visible.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        count += window->isVisible();
    return count;
}

} // namespace

class TestToolsMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyLauncherItemHasItsTools();
    void clickingAnItemStartsTheInstalledTool();
    void aMissingToolShowsNothing();
};

void TestToolsMenu::everyLauncherItemHasItsTools() {
    QStringList menuItems;
    for (const MenuEntry& entry : menuTree()) {
        // Items are recognised by their handler function, not by their place in the menu.
        if (entry.handler == onLaunchTool)
            menuItems << QString::fromUtf8(entry.caption);
    }
    QStringList tableItems;
    for (const toolLaunchers::Launcher& launcher : toolLaunchers::launchers())
        tableItems << launcher.caption;
    // Without a fixed count, two empty lists would pass the comparison below, which also requires
    // the same order.
    QCOMPARE(menuItems.size(), 12);
    QCOMPARE(menuItems, tableItems);
}

void TestToolsMenu::clickingAnItemStartsTheInstalledTool() {
#ifdef Q_OS_WIN
    QSKIP("uses a shell script as the stand-in calculator");
#endif
    testing::IsolatedHome home;
    QTemporaryDir bin;
    const QString calculator = bin.filePath(QStringLiteral("kcalc"));
    // The script uses only what is built into the shell, because PATH holds nothing but bin while
    // it runs.
    testing::writeFile(calculator, "#!/bin/sh\n: > \"$0.ran\"\n");
    QFile::setPermissions(calculator, QFile::permissions(calculator) | QFileDevice::ExeOwner);
    ControlledPath path(bin.path());

    ProgramSession session;
    session.start();
    session.runtime().triggerMenuItem(40); // 工具 > 计算器
    // The marker file comes from a separate process, so the test waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(calculator + QStringLiteral(".ran")), 10000);
    QVERIFY(session.mainWindow()->isVisible());
}

void TestToolsMenu::aMissingToolShowsNothing() {
    testing::IsolatedHome home;
    QTemporaryDir emptyBin;
    ControlledPath path(emptyBin.path());

    ProgramSession session;
    session.start();
    // Counted after the start, so that the program's own windows are part of the baseline.
    const int windows = visibleTopLevelWindows();
    // The row numbers of twelve items, as many as the first test expects to find in the menu.
    for (int entry : {39, 40, 41, 43, 44, 46, 47, 48, 49, 50, 51, 53}) {
        session.runtime().triggerMenuItem(entry);
        QVERIFY(!QApplication::activeModalWidget());
    }
    // Catches a window that is not modal, which the check inside the loop would not notice.
    QCOMPARE(visibleTopLevelWindows(), windows);
}

QTEST_MAIN(TestToolsMenu)
#include "test_tools_menu.moc"
