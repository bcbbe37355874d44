#include "desktop/desktop_commands.h"

#include "app/main_window.h"
#include "app/window_runtime.h"
#include "ui/about_window.h"
#include "ui/icons.h"
#include "ui/menu_rows.h"

#include <QCursor>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

constexpr int trayRetryInterval = 2000; // milliseconds

// Action codes of the tray icon's mouse event.
constexpr int primaryClick = 1;
constexpr int secondaryClick = 3;

int trayCode(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return primaryClick;
    case QSystemTrayIcon::Context:
        return secondaryClick;
    default:
        return 0;
    }
}

} // namespace

void putTrayIcon(Program& program) {
    MainWindow* window = program.runtime.mainWindow();
    // Without a tray on the desktop the program runs as usual, and looks again now and then:
    // a tray that starts later gets the icon. (Showing the icon with no tray at all would
    // start a desktop bus of its own.) Once shown, Qt moves it into a tray that restarts.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QTimer::singleShot(trayRetryInterval, window, [&program] { putTrayIcon(program); });
        return;
    }
    // The 16-pixel picture, with larger renderings of the same drawing for trays that show
    // bigger icons, so the tray never has to blow up the small one.
    auto* icon = new QSystemTrayIcon(programIcon(), window);
    icon->setObjectName(QStringLiteral("托盘图标"));
    icon->setToolTip(programTitle);
    QObject::connect(icon, &QSystemTrayIcon::activated, window,
                     [&program](QSystemTrayIcon::ActivationReason reason) {
                         onTrayEvent(program, trayCode(reason));
                     });
    icon->show();
}

void onTrayEvent(Program& program, int code) {
    if (code == primaryClick)
        program.runtime.popupMenu(MenuRow::ToolsTitle, QCursor::pos());
    else if (code == secondaryClick)
        program.runtime.popupMenu(MenuRow::TrayTitle, QCursor::pos());
}

void onTrayAbout(Program& program) {
    onAboutCommand(program);
}

void onTrayExit(Program& program) {
    program.runtime.mainWindow()->close();
}
