#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The programs behind the Tools menu's launcher items. On Windows each item runs the system
// tool it is named after; elsewhere it runs the first installed of the desktop programs that
// do the same job.
namespace toolLaunchers {

struct Command {
    QString program;
    QStringList arguments;
    // Another program the command needs, such as the mixer a terminal is asked to run.
    QString alsoNeeds;
};

struct Launcher {
    QString caption; // the Tools menu item
    Command windowsTool;
    std::vector<Command> desktopTools; // tried in this order
};

const std::vector<Launcher>& launchers();
const Launcher* launcherFor(const QString& caption);

// The commands this platform tries for an item, in order.
std::vector<Command> candidates(const QString& caption);

// The first candidate that is installed, with its program as a full path. Programs are looked
// up in searchPaths, or in PATH when it is empty.
std::optional<Command> resolve(const QString& caption, const QStringList& searchPaths = {});

// Starts the item's program without a shell and without waiting; false when none is
// installed or it could not be started.
bool launch(const QString& caption, const QStringList& searchPaths = {});

} // namespace toolLaunchers
