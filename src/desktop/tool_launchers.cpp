/*
 * Turns the caption of a launcher item into a running desktop program. A fixed table pairs each
 * caption with one Windows command and an ordered list of commands for other desktops. A launch
 * passes down through four steps: the caption finds its table row, the platform picks the commands
 * from that row, the first one found on disk wins, and that one is started detached. An unknown
 * caption yields an empty result at every step, so it ends as a plain false.
 */
#include "desktop/tool_launchers.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace toolLaunchers {

namespace {

// Stands for the user's home folder in an argument list; filled in when the command runs.
const QString homeFolder = QStringLiteral("~");

Command run(const char* program, QStringList arguments = {}) {
    return {QString::fromUtf8(program), std::move(arguments), {}};
}

// A text-mode tool shown in a terminal window.
Command inTerminal(const char* terminal, const char* tool) {
    // The tool is recorded in alsoNeeds as well as in the arguments, because finding the terminal
    // says nothing about whether the tool it is to run is installed.
    return {QString::fromUtf8(terminal),
            {QStringLiteral("-e"), QString::fromUtf8(tool)},
            QString::fromUtf8(tool)};
}

std::vector<Command> openHomeFolderWith(std::initializer_list<const char*> programs) {
    std::vector<Command> commands;
    for (const char* program : programs)
        commands.push_back(run(program, {homeFolder}));
    return commands;
}

std::vector<Command> runFirstOf(std::initializer_list<const char*> programs) {
    std::vector<Command> commands;
    for (const char* program : programs)
        commands.push_back(run(program));
    return commands;
}

} // namespace

// The table is built on the first call and lives until the program ends, so pointers into it stay
// valid.
const std::vector<Launcher>& launchers() {
    static const std::vector<Launcher> table{
        {QStringLiteral("画图板"), run("mspaint"),
         runFirstOf({"kolourpaint", "pinta", "mtpaint", "gimp"})},
        {QStringLiteral("计算器"), run("calc"),
         runFirstOf(
             {"gnome-calculator", "kcalc", "galculator", "mate-calc", "qalculate-gtk", "xcalc"})},
        {QStringLiteral("注册表"), run("regedit.exe"),
         runFirstOf({"dconf-editor", "gconf-editor"})},
        // The argument names the shell folder that lists the computer's drives.
        {QStringLiteral("我的电脑"),
         run("explorer.exe", {QStringLiteral("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}")}),
         openHomeFolderWith(
             {"xdg-open", "nautilus", "dolphin", "thunar", "pcmanfm", "caja", "nemo"})},
        {QStringLiteral("控制面板"), run("control"),
         runFirstOf({"gnome-control-center", "systemsettings", "xfce4-settings-manager",
                     "mate-control-center", "lxqt-config"})},
        {QStringLiteral("垃圾整理"), run("cleanmgr"),
         runFirstOf({"gnome-disks", "baobab", "filelight"})},
        {QStringLiteral("组件服务"), run("dcomcnfg"),
         runFirstOf({"systemd-manager", "systemadm", "gnome-system-monitor"})},
        {QStringLiteral("事件查看"), run("eventvwr"), runFirstOf({"gnome-logs", "ksystemlog"})},
        {QStringLiteral("磁盘检查"), run("chkdsk"),
         runFirstOf({"gnome-disks", "baobab", "filelight"})},
        {QStringLiteral("系统医生"), run("drwtsn32"),
         runFirstOf({"gnome-system-monitor", "plasma-systemmonitor", "ksysguard",
                     "xfce4-taskmanager", "mate-system-monitor", "lxtask"})},
        {QStringLiteral("DOS 界面"), run("CMD"),
         runFirstOf({"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal",
                     "mate-terminal", "lxterminal", "xterm"})},
        {QStringLiteral("音量调整"),
         run("Sndvol32"),
         {run("pavucontrol"), run("pavucontrol-qt"), run("kmix"), run("mate-volume-control"),
          inTerminal("x-terminal-emulator", "alsamixer"), inTerminal("xterm", "alsamixer")}},
    };
    return table;
}

// The match is exact, so a caption must be spelled here just as the menu has it, inner spaces
// included ("DOS 界面").
const Launcher* launcherFor(const QString& caption) {
    for (const Launcher& launcher : launchers()) {
        if (launcher.caption == caption)
            return &launcher;
    }
    return nullptr;
}

std::vector<Command> candidates(const QString& caption) {
    const Launcher* launcher = launcherFor(caption);
    if (!launcher)
        return {};
#ifdef Q_OS_WIN
    return {launcher->windowsTool};
#else
    // Works on a copy, so the shared table keeps its placeholder. The replacement is needed
    // because no shell is involved that would expand "~"; only an argument equal to it as a whole
    // is replaced.
    std::vector<Command> commands = launcher->desktopTools;
    for (Command& command : commands) {
        for (QString& argument : command.arguments) {
            if (argument == homeFolder)
                argument = QDir::homePath();
        }
    }
    return commands;
#endif
}

std::optional<Command> resolve(const QString& caption, const QStringList& searchPaths) {
    for (Command command : candidates(caption)) {
        const QString path = QStandardPaths::findExecutable(command.program, searchPaths);
        if (path.isEmpty())
            continue;
        // With xterm installed but not alsamixer, for example, the xterm entry is passed over
        // here.
        if (!command.alsoNeeds.isEmpty() &&
            QStandardPaths::findExecutable(command.alsoNeeds, searchPaths).isEmpty())
            continue;
        // The full path makes the launch use the very file found, even when searchPaths lies
        // outside PATH.
        command.program = path;
        return command;
    }
    return std::nullopt;
}

bool launch(const QString& caption, const QStringList& searchPaths) {
    const std::optional<Command> command = resolve(caption, searchPaths);
    // If the chosen program fails to start, the later candidates are not tried.
    return command && QProcess::startDetached(command->program, command->arguments);
}

} // namespace toolLaunchers
