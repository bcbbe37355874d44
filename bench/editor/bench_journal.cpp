// Times keystrokes with the journal of unsaved edits on and off.
//
//   bench_journal [megabytes]        (default 8; 16 and more puts the document in the piece store)
//
// Opens a mixed Chinese/ASCII GBK file in a whole program (offscreen unless a platform is set),
// types in a line in its middle, and prints the median and the slowest time of each kind of
// keystroke, with the events processed after it (the journal's timers among them), once with
// the journal off (QIJIAN_NO_RECOVERY=1) and once with it on, twice each.

#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "document/document_commands.h"
#include "document/document_journal.h"
#include "shell/startup.h"
#include "support/bench_inputs.h"
#include "text/gbk_codec.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

qint64 timed(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

void print(const char* what, std::vector<qint64> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("  %-28s median %8.3f ms   slowest %8.3f ms   (%zu runs)\n", what,
                samples[samples.size() / 2] / 1e6, samples.back() / 1e6, samples.size());
}

void typeIn(const QString& file, bool journal) {
    if (journal)
        qunsetenv("QIJIAN_NO_RECOVERY");
    else
        qputenv("QIJIAN_NO_RECOVERY", "1");
    ProgramSession session;
    session.start();
    Program& program = session.program();
    QPlainTextEdit* widget = session.runtime().editorWidget();
    if (!QTest::qWaitForWindowExposed(session.mainWindow()))
        std::fprintf(stderr, "the main window was not shown\n");
    openDocument(program, file);
    widget->setFocus();
    QTextCursor cursor(widget->document()->findBlockByNumber(widget->document()->blockCount() / 2));
    cursor.movePosition(QTextCursor::EndOfBlock);
    widget->setTextCursor(cursor);
    QCoreApplication::processEvents();

    std::vector<qint64> letter, chinese, backspace, enter;
    auto record = [&](std::vector<qint64>& samples, const std::function<void()>& key) {
        samples.push_back(timed([&] {
            key();
            QCoreApplication::processEvents();
        }));
    };
    for (int i = 0; i < 300; ++i) {
        record(letter, [&] { QTest::keyClick(widget, char('a' + i % 26)); });
        record(chinese, [&] {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QStringLiteral("中"),
                                Qt::NoModifier);
        });
        record(backspace, [&] { QTest::keyClick(widget, Qt::Key_Backspace); });
        record(enter, [&] { QTest::keyClick(widget, Qt::Key_Return); });
        // A pause now and then, so that the journal is written while the typing goes on.
        if (i % 50 == 49)
            QTest::qWait(400);
    }
    std::printf("journal %s:\n", journal ? "on" : "off");
    print("letter", letter);
    print("Chinese character", chinese);
    print("Backspace", backspace);
    print("Enter (splits the line)", enter);
    if (journal) {
        const QString path = journalPath(program);
        std::printf("  journal: %lld bytes after %zu keystrokes\n",
                    static_cast<long long>(QFile(path).size()),
                    letter.size() + chinese.size() + backspace.size() + enter.size());
    }
    session.editor().clearModified();
    discardJournal(program);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::keepOutOfTheUsersFolders(home);
    QApplication application(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 8;
    const QString file = home.filePath(QStringLiteral("document.txt"));
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bench::mixedDocument(megabytes * 1024 * 1024));
    }
    std::printf("document: %lld MiB\n", static_cast<long long>(megabytes));
    typeIn(file, false);
    typeIn(file, true);
    typeIn(file, false);
    typeIn(file, true);
    return 0;
}
