#include "recent/recent_files.h"

#include "app/window_runtime.h"
#include "recent/recent_list.h"
#include "ui/menu_rows.h"

#include <QAction>

namespace {

// "&1. path": the digit is the item's access key. An "&" of the path itself is doubled so that
// the menu shows it rather than taking the next letter as a second access key.
QString recentCaption(int slot, const QString& path) {
    QString shownPath = path;
    shownPath.replace(u'&', QStringLiteral("&&"));
    return u'&' + QString::number(slot + 1) + QStringLiteral(". ") + shownPath;
}

void captionRecentItem(Program& program, int slot) {
    if (QAction* item = program.state.recentMenuItems[slot])
        item->setText(recentCaption(slot, program.state.recentPaths[slot]));
}

void showItem(const MenuItemRef& item) {
    if (item)
        item->setVisible(true);
}

} // namespace

void loadRecentFiles(Program& program) {
    program.state.recentPaths = recent::readStore(recent::storeFilePath());
}

void bindRecentItems(Program& program) {
    for (int slot = 0; slot < recent::slotCount; ++slot)
        program.state.recentMenuItems[slot] = program.runtime.menuItem(MenuRow::Recent1 + slot);
    for (int slot = 0; slot < recent::slotCount; ++slot)
        captionRecentItem(program, slot);
}

void showRecentItems(Program& program) {
    const auto& paths = program.state.recentPaths;
    if (paths[0].isEmpty())
        return;
    showItem(program.runtime.menuItem(MenuRow::RecentSeparator));
    showItem(program.state.recentMenuItems[0]);
    for (int slot = 1; slot < recent::slotCount; ++slot) {
        if (!paths[slot].isEmpty())
            showItem(program.state.recentMenuItems[slot]);
    }
}

void storeRecentFiles(Program& program) {
    // A store that cannot be written loses only this run's changes to the list; there is
    // nobody left to tell once the window is going.
    recent::writeStore(recent::storeFilePath(), program.state.recentPaths);
}

void addRecentFile(Program& program, const QString& path) {
    if (!recent::addPath(program.state.recentPaths, path))
        return;
    for (int slot = 0; slot < recent::slotCount; ++slot)
        captionRecentItem(program, slot);
    showRecentItems(program);
}

void routeRecentItemEvents(Program& program) {
    const int first = program.runtime.entryOf(program.state.recentMenuItems[0]);
    for (int slot = 1; slot < recent::slotCount; ++slot)
        program.runtime.routeMenuItem(program.runtime.entryOf(program.state.recentMenuItems[slot]),
                                      first);
}
