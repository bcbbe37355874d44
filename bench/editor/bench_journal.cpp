// Times keystrokes with the journal of unsaved edits on and off, and the recovery of a journal
// against the open of its file.
//
//   bench_journal [megabytes]        (default 8; 16 and more puts the document in the piece store)
//   bench_journal --recovery [--megabytes 100] [--edits 10000] [--runs 3]
//
// The first form opens a mixed Chinese/ASCII GBK file in a whole program (offscreen unless a
// platform is set), types in a line in its middle, and prints the median and the slowest time
// of each kind of keystroke, with the events processed after it (the journal's timers among
// them), once with the journal off (QIJIAN_NO_RECOVERY=1) and once with it on, twice each.
//
// The second writes a GBK file of 80-byte lines and a journal of edits spread over it (bursts
// of typing, Enter, Backspace and Delete, and a few pastes of many lines), then times, each run
// in a fresh program of its own as the bench_bigfiles children are, the open of the file
// through openDocument to the first paint, and the recovery of the journal (the way a window
// started to take a journal back recovers it, without the question) to the first paint; it
// prints the medians, their ratio, and checks the recovered text against the edits applied
// one by one.

#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "document/document_commands.h"
#include "document/document_journal.h"
#include "shell/startup.h"
#include "support/bench_inputs.h"
#include "text/byte_store.h"
#include "text/edit_journal.h"
#include "text/gbk_codec.h"
#include "text/huge_pages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

// Edits as typing leaves them in a journal: bursts at places spread over the text, each of
// letters, Chinese characters, Enter, Backspace and Delete one key a record, and now and then a
// paste of many lines. Offsets are those of the text as the edits before left it.
std::vector<editjournal::Edit> spreadEdits(qint64 size, int count) {
    QRandomGenerator random(2016);
    const QByteArray chinese[] = {gbk::encode(u"字"), gbk::encode(u"记"), gbk::encode(u"本")};
    std::vector<editjournal::Edit> edits;
    edits.reserve(size_t(count));
    const int pasteEvery = std::max(count / 8, 1);
    while (int(edits.size()) < count) {
        qint64 at = qint64(random.bounded(quint64(size)));
        const int burst = 5 + int(random.bounded(40));
        for (int i = 0; i < burst && int(edits.size()) < count; ++i) {
            const int kind = int(random.bounded(100));
            if (int(edits.size()) % pasteEvery == pasteEvery - 1) {
                const QByteArray lines = bench::generateGbk(4096 + random.bounded(60000), 80);
                edits.push_back({at, 0, lines});
                at += lines.size();
                size += lines.size();
            } else if (kind < 55) {
                edits.push_back({at, 0, QByteArray(1, char('a' + random.bounded(26)))});
                at += 1;
                size += 1;
            } else if (kind < 75) {
                edits.push_back({at, 0, chinese[random.bounded(3)]});
                at += 2;
                size += 2;
            } else if (kind < 80) {
                edits.push_back({at, 0, "\r\n"});
                at += 2;
                size += 2;
            } else if (kind < 95) {
                if (at == 0)
                    continue;
                edits.push_back({at - 1, 1, {}});
                at -= 1;
                size -= 1;
            } else {
                const qint64 removed = std::min<qint64>(1 + random.bounded(8), size - at);
                if (removed <= 0)
                    continue;
                edits.push_back({at, removed, {}});
                size -= removed;
            }
        }
    }
    return edits;
}

double processCpuMs() {
    timespec time;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return time.tv_sec * 1e3 + time.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sets a flag when the widget paints.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// One run in a program of its own: the open of `file`, or (journal given) the recovery of the
// journal; prints "figure WALL CPU" in milliseconds. The recovered text is checked against
// the journal's edits applied one at a time to a piece store.
int runChild(const QString& file, const QString& journal) {
    ProgramSession session;
    session.start();
    Program& program = session.program();
    EditorControl& editor = session.editor();
    if (!QTest::qWaitForWindowExposed(session.mainWindow()))
        std::fprintf(stderr, "the main window was not shown\n");
    QTest::qWait(200);
    PaintWatch paints;
    editor.widget()->viewport()->installEventFilter(&paints);
    editjournal::Contents contents;
    if (!journal.isEmpty()) {
        QFile in(journal);
        if (in.open(QIODevice::ReadOnly))
            contents = editjournal::decode(in.readAll());
        // How a window started to take one journal back is handed it.
        qputenv("QIJIAN_RECOVER_JOURNAL", journal.toLocal8Bit());
    }
    QElapsedTimer wall;
    const double cpu = processCpuMs();
    wall.start();
    if (journal.isEmpty())
        openDocument(program, file);
    else
        offerJournals(program, QString());
    paints.painted = false;
    while (!paints.painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    std::printf("figure %.3f %.3f\n", wall.nsecsElapsed() / 1e6, processCpuMs() - cpu);
    std::fflush(stdout);
    if (journal.isEmpty())
        return editor.byteLength() == QFileInfo(file).size() ? 0 : 1;
    ByteStore expected;
    {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        expected.append(in.readAll());
    }
    for (const editjournal::Edit& edit : contents.edits)
        expected.replace(edit.offset, edit.offset + edit.removed, edit.inserted);
    if (contents.edits.empty() || !editor.isModified() || editor.text() != expected.toByteArray()) {
        std::fprintf(stderr, "the recovered text is not the file with the journal's edits\n");
        return 1;
    }
    editor.clearModified();
    discardJournal(program);
    return 0;
}

// The median figure of `runs` children.
std::vector<double> runChildren(const QString& file, const QString& journalTemplate,
                                const QString& stateFolder, int runs) {
    std::vector<double> figures;
    for (int run = 0; run < runs; ++run) {
        QStringList arguments{QStringLiteral("--child"), file};
        // Each recovery takes its journal over: a fresh copy for every run, and none for an
        // open, which would offer it.
        const QString journal = stateFolder + QStringLiteral("/bench.journal");
        QFile::remove(journal);
        if (!journalTemplate.isEmpty()) {
            if (!QFile::copy(journalTemplate, journal))
                std::fprintf(stderr, "cannot copy the journal\n");
            QFile::setPermissions(journal, QFile::ReadOwner | QFile::WriteOwner);
            arguments << journal;
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::fprintf(stderr, "a run failed\n");
            continue;
        }
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 3 && fields[0] == "figure")
                figures.push_back(fields[1].toDouble());
        }
    }
    return figures;
}

int benchRecovery(const QStringList& arguments, const QTemporaryDir& home) {
    qint64 megabytes = 100;
    int count = 10000;
    int runs = 3;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--megabytes"))
            megabytes = arguments[++i].toLongLong();
        else if (arguments[i] == QLatin1String("--edits"))
            count = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--runs"))
            runs = arguments[++i].toInt();
    }
    const QString file = home.filePath(QStringLiteral("document.txt"));
    const QByteArray bytes = bench::generateGbk(megabytes << 20, 80);
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    const std::vector<editjournal::Edit> edits = spreadEdits(bytes.size(), count);
    const QString stateFolder = editjournal::stateFolder();
    const QString journalTemplate = home.filePath(QStringLiteral("template.journal"));
    {
        editjournal::Appender appender;
        for (const editjournal::Edit& edit : edits)
            appender.add(edit);
        if (!appender.create(stateFolder, editjournal::headerFor(file, QStringLiteral("GBK"))) ||
            !appender.write()) {
            std::fprintf(stderr, "cannot write the journal\n");
            return 1;
        }
        QFile::copy(appender.path(), journalTemplate);
        appender.remove();
    }
    qint64 pasted = 0;
    for (const editjournal::Edit& edit : edits)
        pasted += edit.inserted.size() > 1000 ? 1 : 0;
    std::printf("recovery: %lld MiB GBK file, %zu edits (%lld pastes of many lines), journal of "
                "%lld bytes, %d runs each in a program of its own\n",
                static_cast<long long>(megabytes), edits.size(), static_cast<long long>(pasted),
                static_cast<long long>(QFileInfo(journalTemplate).size()), runs);
    std::vector<double> open, recovery;
    // Interleaved, so that a busy spell of the machine weighs on both alike.
    for (int run = 0; run < runs; ++run) {
        for (double figure : runChildren(file, {}, stateFolder, 1))
            open.push_back(figure);
        for (double figure : runChildren(file, journalTemplate, stateFolder, 1))
            recovery.push_back(figure);
    }
    if (open.empty() || recovery.empty())
        return 1;
    const double ratio = median(recovery) / median(open);
    std::printf("  open to first paint        %8.1f ms (median)\n", median(open));
    std::printf("  recovery to first paint    %8.1f ms (median)\n", median(recovery));
    std::printf("  recovery / open            %8.2f    (target <= 1.5)  %s\n", ratio,
                ratio <= 1.5 ? "met" : "MISSED");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && QByteArray(argv[1]) == "--child") {
        // As the program does, and the bench_bigfiles children.
        restartWithHugePageHeap(argv);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]),
                        argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::keepOutOfTheUsersFolders(home);
    if (argc > 1 && QByteArray(argv[1]) == "--recovery") {
        QCoreApplication application(argc, argv);
        return benchRecovery(application.arguments(), home);
    }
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
