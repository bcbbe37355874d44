/*
 * Checks the table of system tool launchers and how a menu caption becomes a running program. The
 * table is first tested for commands that need no shell, then resolve() is given temporary folders
 * filled with fake programs and its choice is compared with the expected path and arguments. The
 * last test really launches one fake program, which writes its arguments to a file that the test
 * reads back. Search folders are passed in explicitly, so the tools installed on the machine do
 * not affect the result.
 */
#include "desktop/tool_launchers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Puts a program called `name` into `folder` that records its arguments, one a line, in
// "<name>.args" beside itself.
QString installFakeProgram(const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // printf repeats its format for each argument, giving one line apiece. The list is written
    // under a temporary name and then renamed, so once "<name>.args" exists it is complete and a
    // waiting test cannot read half of it.
    file.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\"\nmv \"$0.args.part\" "
               "\"$0.args\"\n");
    // Closing writes out the buffered script, and the system may refuse to run a file that is
    // still open for writing.
    file.close();
    // A newly created file has no execute permission, and without it the program would not count
    // as installed.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}

} // namespace

class TestToolLaunchers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandsAreProgramsWithSeparateArguments();
    void runsTheFirstInstalledTool_data();
    void runsTheFirstInstalledTool();
    void startsTheProgramWithoutAShell();
};

void TestToolLaunchers::commandsAreProgramsWithSeparateArguments() {
    // A program name with a blank in it could only be run by splitting it in a shell.
    const QRegularExpression blank(QStringLiteral("\\s"));
    for (const toolLaunchers::Launcher& launcher : toolLaunchers::launchers()) {
        // A copy of the desktop list with the Windows command added, so one loop checks both kinds
        // whatever system the test runs on.
        std::vector<toolLaunchers::Command> commands = launcher.desktopTools;
        commands.push_back(launcher.windowsTool);
        QVERIFY2(!launcher.desktopTools.empty(), qPrintable(launcher.caption));
        for (const toolLaunchers::Command& command : commands) {
            QVERIFY2(!command.program.isEmpty() && !command.program.contains(blank),
                     qPrintable(launcher.caption + u':' + command.program));
            for (const QString& argument : command.arguments)
                QVERIFY2(!argument.contains(blank), qPrintable(launcher.caption + u':' + argument));
        }
    }
    const toolLaunchers::Launcher* computer =
        toolLaunchers::launcherFor(QStringLiteral("我的电脑"));
    // Stops the test before the null pointer would be followed if the caption were missing from
    // the table.
    QVERIFY(computer);
    QCOMPARE(computer->windowsTool.program, QStringLiteral("explorer.exe"));
    // Comparing whole lists also requires that there is exactly one argument.
    QCOMPARE(computer->windowsTool.arguments,
             QStringList{QStringLiteral("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}")});
}

void TestToolLaunchers::runsTheFirstInstalledTool_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("expectedProgram"); // "" when nothing runs
    QTest::addColumn<QStringList>("expectedArguments");

    // A placeholder that the test replaces with the real home folder when it compares arguments.
    const QString home = QStringLiteral("<home>");
    // The installed names are deliberately not in order of preference: xcalc is listed before
    // kcalc, yet kcalc is expected, so the launcher's own order must decide.
    QTest::newRow("计算器: the first of the list that is installed")
        << "计算器" << QStringList{"xcalc", "kcalc", "galculator"} << "kcalc" << QStringList{};
    QTest::newRow("计算器: none installed, nothing runs")
        << "计算器" << QStringList{"kolourpaint"} << "" << QStringList{};
    QTest::newRow("画图板: the last choice when it is the only one")
        << "画图板" << QStringList{"gimp"} << "gimp" << QStringList{};
    QTest::newRow("我的电脑: the home folder in the desktop's own file manager")
        << "我的电脑" << QStringList{"thunar", "xdg-open"} << "xdg-open" << QStringList{home};
    QTest::newRow("我的电脑: a file manager when xdg-open is missing")
        << "我的电脑" << QStringList{"pcmanfm", "dolphin"} << "dolphin" << QStringList{home};
    QTest::newRow("音量调整: a graphical mixer before the terminal one")
        << "音量调整" << QStringList{"xterm", "alsamixer", "kmix"} << "kmix" << QStringList{};
    // Here the program and the tool differ: xterm is what runs and alsamixer is its argument, so
    // both must be installed. The next row takes alsamixer away and expects nothing.
    QTest::newRow("音量调整: alsamixer in a terminal when both are there")
        << "音量调整" << QStringList{"xterm", "alsamixer"} << "xterm"
        << QStringList{"-e", "alsamixer"};
    QTest::newRow("音量调整: a terminal alone is no mixer")
        << "音量调整" << QStringList{"xterm", "x-terminal-emulator"} << "" << QStringList{};
    QTest::newRow("DOS 界面: the terminal the system chose comes first")
        << "DOS 界面" << QStringList{"xterm", "konsole", "x-terminal-emulator"}
        << "x-terminal-emulator" << QStringList{};
    QTest::newRow("系统医生: a task manager stands in for the crash doctor")
        << "系统医生" << QStringList{"xfce4-taskmanager"} << "xfce4-taskmanager" << QStringList{};
    QTest::newRow("an item that is no launcher runs nothing")
        << "新建" << QStringList{"xterm", "gimp"} << "" << QStringList{};
}

void TestToolLaunchers::runsTheFirstInstalledTool() {
#ifdef Q_OS_WIN
    QSKIP("Windows runs the system tools themselves");
#endif
    QFETCH(QString, caption);
    QFETCH(QStringList, installed);
    QFETCH(QString, expectedProgram);
    QFETCH(QStringList, expectedArguments);

    QTemporaryDir bin;
    for (const QString& name : installed)
        installFakeProgram(bin.path(), name);
    // A folder with a program of the same name that is not executable must not count.
    QTemporaryDir other;
    // The temporary QFile creates an empty file and closes it again at the end of the statement.
    // Its folder is passed ahead of bin, so a search by name alone would meet this file first.
    QFile(other.filePath(QStringLiteral("gnome-calculator"))).open(QIODevice::WriteOnly);

    const std::optional<toolLaunchers::Command> command =
        toolLaunchers::resolve(caption, {other.path(), bin.path()});
    // With nothing to run, resolve() must be empty and launch() must report false. Returning here
    // also keeps the checks below from reading an empty optional.
    if (expectedProgram.isEmpty()) {
        QVERIFY(!command);
        QVERIFY(!toolLaunchers::launch(caption, {bin.path()}));
        return;
    }
    QVERIFY(command);
    // The result carries the full path in bin, not the bare name.
    QCOMPARE(command->program, QDir(bin.path()).filePath(expectedProgram));
    expectedArguments.replaceInStrings(QStringLiteral("<home>"), QDir::homePath());
    QCOMPARE(command->arguments, expectedArguments);
}

void TestToolLaunchers::startsTheProgramWithoutAShell() {
#ifdef Q_OS_WIN
    QSKIP("uses a shell script as the stand-in program");
#endif
    // A home folder whose name a shell would split and expand reaches the program whole.
    QTemporaryDir root;
    // A shell would split this at the blanks, expand $HOME and take the semicolon as the end of
    // the command.
    const QString home = root.filePath(QStringLiteral("my home $HOME; echo x"));
    QVERIFY(QDir().mkpath(home));
    const QByteArray oldHome = qgetenv("HOME");
    // QDir::homePath() reads HOME on Unix, so this changes the argument that the launcher passes.
    qputenv("HOME", QFile::encodeName(home));
    const QString program = installFakeProgram(root.path(), QStringLiteral("xdg-open"));

    const bool started = toolLaunchers::launch(QStringLiteral("我的电脑"), {root.path()});
    // Restored before the result is checked, because a failing QVERIFY returns at once and would
    // leave the changed HOME to the rest of the process.
    qputenv("HOME", oldHome);
    QVERIFY(started);

    QFile args(program + QStringLiteral(".args"));
    // The program runs as a separate process, so its output may appear some time after launch()
    // returns.
    QTRY_VERIFY_WITH_TIMEOUT(args.exists(), 10000);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // One argument makes one line. Had the name been split, the file would hold several.
    QCOMPARE(QString::fromLocal8Bit(args.readAll()), home + u'\n');
}

// No widgets are used, so a core application is enough and the test needs no display.
QTEST_GUILESS_MAIN(TestToolLaunchers)
#include "test_tool_launchers.moc"
