#include "shell/startup.h"

#include "app/dialogs.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "desktop/desktop_commands.h"
#include "document/document_commands.h"
#include "document/document_journal.h"
#include "document/encoding_commands.h"
#include "editor/editor_commands.h"
#include "recent/recent_files.h"
#include "shell/extra_keys.h"
#include "shell/main_window_form.h"
#include "shell/menu_tree.h"
#include "ui/icons.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSessionManager>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <cstdlib>

void onMainWindowCreated(Program& program) {
    // The platform's own style is the themed look; nothing to switch on.
    program.runtime.maximizeMainWindow();
    putTrayIcon(program);
    loadRecentFiles(program);
    bindRecentItems(program);
    routeRecentItemEvents(program);
    showRecentItems(program);
}

bool onMainWindowCanClose(Program& program) {
    return queryUnsavedChanges(program) == 0;
}

void onMainWindowDestroying(Program& program) {
    closeJournal(program);
    storeRecentFiles(program);
}

void onProgramExit(Program& program) {
    ProgramState& state = program.state;
    state.recentMenuItems = {};
    state.recentPaths = {};
    state.currentFileName.clear();
    state.findText.clear();
    state.replaceText.clear();
}

void onMainWindowResized(Program& program) {
    const QSize outer = program.runtime.mainWindow()->frameGeometry().size();
    program.editor.setWidth(outer.width() - 9);
    program.editor.setHeight(outer.height() - 70);
}

// Qt's own dialogs (file, print, font, colour) and questions in Simplified Chinese, as the
// program's own texts are, whatever the locale. A catalogue that is not installed leaves
// those texts in English and changes nothing else.
int loadQtTranslations(QCoreApplication& application, const QString& folder) {
    int loaded = 0;
    for (const char* catalogue : {"qtbase_zh_CN", "qtmultimedia_zh_CN"}) {
        auto* translator = new QTranslator(&application);
        if (translator->load(QString::fromLatin1(catalogue), folder))
            loaded += QCoreApplication::installTranslator(translator) ? 1 : 0;
        else
            delete translator;
    }
    return loaded;
}

ProgramSession::ProgramSession()
    : m_runtime(std::make_unique<WindowRuntime>(mainWindowForm(), menuTree(), programIcon())) {
    m_program.reset(new Program{ProgramState{}, *m_runtime, m_runtime->editor()});
    m_runtime->bind(m_program.get());

    Program& program = *m_program;
    program.fileOpenedOrSaved = [&program](const QString& path) { addRecentFile(program, path); };
    MainWindow* window = m_runtime->mainWindow();
    window->onCloseQuery = [this, &program] {
        return m_closeWithoutAsking || onMainWindowCanClose(program);
    };
    window->onDestroying = [this, &program] {
        onMainWindowDestroying(program);
        if (m_quitWhenClosed)
            QCoreApplication::quit();
    };
    window->onResized = [&program] { onMainWindowResized(program); };
    window->onActivated = [&program] { onMainWindowActivated(program); };
    window->onFilesDropped = [this](const QStringList& paths) { openFiles(paths); };
    window->onZoomWheel = [&program](int steps) {
        for (int i = 0; i < std::abs(steps); ++i)
            (steps > 0 ? onZoomInCommand : onZoomOutCommand)(program);
    };
    m_runtime->addExtraKeys(extraKeys());
    QObject::connect(m_runtime->timer(), &QTimer::timeout, window,
                     [&program] { refreshStatusBar(program); });
    bindEncodingPanel(program);
    startJournal(program);
    // Only a document with unsaved changes asks the session manager for a turn to ask.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, window,
                     [this, &program](QSessionManager& manager) {
                         const bool mayInteract =
                             program.editor.isModified() && manager.allowsInteraction();
                         const bool goOn = endSession(mayInteract);
                         if (mayInteract)
                             manager.release();
                         if (!goOn)
                             manager.cancel();
                     });
    // Once the user edits again, the session went on: closing asks again.
    QObject::connect(program.editor.widget(), &QPlainTextEdit::textChanged, window,
                     [this] { m_closeWithoutAsking = false; });
}

bool ProgramSession::endSession(bool mayInteract) {
    Program& program = *m_program;
    if (mayInteract) {
        if (queryUnsavedChanges(program) == 1)
            return false;
        // 否 stands for the close that ends the session too: it asks no second time.
        m_closeWithoutAsking = true;
        return true;
    }
    // Nobody can answer a question now: the edits go to the disk for the next start.
    m_closeWithoutAsking = keepJournal(program);
    return true;
}

ProgramSession::~ProgramSession() {
    onProgramExit(*m_program);
}

EditorControl& ProgramSession::editor() {
    return m_runtime->editor();
}

MainWindow* ProgramSession::mainWindow() {
    return m_runtime->mainWindow();
}

void ProgramSession::openFiles(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    // The others are started first: opening the first may wait in the unsaved-changes question
    // or an error message, and they have nothing to wait for.
    for (qsizetype i = 1; i < paths.size() && !m_newWindowProgram.isEmpty(); ++i) {
        // No shell: the path goes to the program as one argument, whatever it holds, and "--"
        // keeps a name that starts with "-" from reading as an option.
        QProcess::startDetached(m_newWindowProgram, {QStringLiteral("--"), paths[i]});
    }
    onFileDropped(*m_program, paths.constFirst());
}

void ProgramSession::start() {
    m_runtime->timer()->start();
    m_runtime->mainWindow()->show();
    onMainWindowCreated(*m_program);
}

namespace {

// The command line: -h/--help, -v/--version and an optional file. Single-dash words are read
// as long options, so Qt's own options (-platform, -reverse, -style, ...) never read as -h or -v.
void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("栖简记事本 V3.0：GBK 纯文本编辑器"));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示本帮助并退出")});
    parser.addOption(
        {{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("显示版本并退出")});
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("要打开的文本文件；第一个在本窗口打开，其余的各开一个新窗口"),
        QStringLiteral("[FILE...]"));
}

// --help and --version answer on the terminal before QApplication exists: it needs a display
// and aborts without one. Errors are left to the parse after it, which alone knows Qt's options.
void answerTerminalRequests(int argc, char** argv) {
    QCoreApplication terminal(argc, argv);
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp();
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
}

} // namespace

int runProgram(int argc, char** argv) {
#ifdef SIGXFSZ
    // Under a file-size limit a write past it would end the program, unsaved text and all;
    // ignored, the write fails instead and the save says so.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QCoreApplication::setApplicationName(QStringLiteral("qijian-notepad"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QIJIAN_VERSION));
    answerTerminalRequests(argc, argv);

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString());
    QApplication::setDesktopFileName(QStringLiteral("qijian-notepad"));
    QApplication::setWindowIcon(programIcon());
    keepDialogHistoryForSession();

    loadQtTranslations(application, QLibraryInfo::path(QLibraryInfo::TranslationsPath));

    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(application);

    ProgramSession session;
    session.setQuitWhenClosed(true);
    session.setNewWindowProgram(QCoreApplication::applicationFilePath());
    session.start();
    QStringList files;
    for (const QString& file : parser.positionalArguments())
        files << QFileInfo(file).absoluteFilePath();
    session.openFiles(files);
    offerJournals(session.program(), QCoreApplication::applicationFilePath());
    application.exec();
    return 0;
}
