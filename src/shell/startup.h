#pragma once

#include "app/program.h"

#include <QString>
#include <QStringList>

#include <memory>

class MainWindow;
class QCoreApplication;

// Main window events.
void onMainWindowCreated(Program& program);
bool onMainWindowCanClose(Program& program);
void onMainWindowDestroying(Program& program);
void onProgramExit(Program& program);

// The editor follows the main window's size (and the status bar, onStatusBarToggled).
void onMainWindowResized(Program& program);

// The running program: its state, its main window with menus and controls, and the bindings
// of the main window's events to their handlers.
class ProgramSession {
public:
    ProgramSession();
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    Program& program() { return *m_program; }
    WindowRuntime& runtime() { return *m_runtime; }
    EditorControl& editor();
    MainWindow* mainWindow();

    // Shows the main window and runs its created event.
    void start();
    // Ends the application's event loop once the main window has gone.
    void setQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }

    // The window holds one document: the first path opens here (behind the unsaved-changes
    // question, as File > 打开 would), and every further one in a new window of its own, by
    // starting the program set here with that path. With none set, only the first opens.
    void openFiles(const QStringList& paths);
    void setNewWindowProgram(const QString& program) { m_newWindowProgram = program; }

    // The desktop session is ending (QGuiApplication::commitDataRequest). Where the session
    // manager lets the program ask (mayInteract), the unsaved-changes question is asked: false
    // when the user cancels it (or the save it asked for fails), for the session manager to
    // cancel the logout. Where it does not, the journal of unsaved edits is written, synced
    // and kept now, for the next start to offer back. Either way the window then closes
    // without asking (again) as the session ends, unless the user edits the document first.
    bool endSession(bool mayInteract);

private:
    std::unique_ptr<WindowRuntime> m_runtime;
    std::unique_ptr<Program> m_program;
    bool m_quitWhenClosed = false;
    bool m_closeWithoutAsking = false;
    QString m_newWindowProgram;
};

// Installs Qt's Simplified Chinese catalogues found in `folder` (Qt's translations folder at
// start); returns how many. A missing one leaves Qt's own texts in English.
int loadQtTranslations(QCoreApplication& application, const QString& folder);

// The entry routine: runs the program until its main window closes; returns the exit code.
int runProgram(int argc, char** argv);
