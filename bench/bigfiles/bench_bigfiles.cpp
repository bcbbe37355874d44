// End-to-end figures for big documents: open, type, status tick, find, replace, save.
//
//   bench_bigfiles [--sizes 1,10,100] [--runs 3] [--long-lines 10,200] [--no-long-line]
//                  [--no-utf8]
//                  [--open document|file] [--no-huge-heap] [--open-only]
//   bench_bigfiles --child FILE --open document|file [--open-only]
//   bench_bigfiles --generate FILE MB [--one-line]
//   bench_bigfiles --loading [--sizes 100,1000] [--runs 3]
//
// The second form is one run on FILE (--open-only stops after the open, and in the first form
// has every run do so: `--sizes 3000 --runs 1 --no-utf8 --no-long-line --open-only` gives the
// open and the peak memory of a file of 3 GB); the third writes the GBK input of MB megabytes
// to FILE. Together they give a profiler the open alone:
//   bench_bigfiles --generate big.txt 100
//   perf record -g bench_bigfiles --child big.txt --open document --open-only
//
// Each child starts itself again with huge pages for the allocator, as the program does
// (restartWithHugePageHeap); --no-huge-heap runs the children without them.
//
// Generates its inputs in a temporary folder: mixed Chinese and ASCII GBK text with lines of
// about 80 bytes, of each size in megabytes, the same texts in UTF-8 (about 1.38 times the
// bytes), and files that are a single line of each size in --long-lines (10 MB unless told);
// each ends with a marker that occurs
// nowhere else. Every run is a fresh child process that starts
// the whole program (offscreen unless a platform is set), so that peak memory figures do not
// mix. It opens the file through openDocument (--open file: EditorControl::loadFile) and
// times, to the end of the repaint each one causes:
//   open       from the call to the first paint of the document
//   preview    from the call to the first paint of the first lines shown while a big file is
//              still read (files of a megabyte or more)
//   block      the longest time the event loop did not run during the open
//   keystroke  a letter typed in the middle of the document
//   tick       refreshStatusBar
//   resize     the editor made 40 pixels wider or narrower
//   find       Find Next from the top to the marker at the end
//   replace    Replace All of a two-byte word (countOccurrences and replaceAll, as the click),
//              and the longest time the event loop did not run meanwhile (replace-block)
//   convert    简体>繁体 through its menu handler, to idle, and the longest time the event loop
//              did not run meanwhile (convert-block); then undone (convert-undo)
//   opencc     OpenCC alone converting the same text to Traditional on one thread, in the same
//              run: the figure the conversion is held against
//   save       saveDocument to a new file, which must then hold the bytes of the one opened
//              (the letters typed are deleted again, the Replace Alls undo each other, and
//              the conversions are undone)
//   detect     what finding out the encoding adds to an open: the file (in the page cache)
//              read into a piece store as the loader does, detecting, less the same read told
//              the encoding
//   decode     that read told the encoding
//   paste      a single line of 2 MB pasted at the end
//   open-line  a document of just that line loaded (on the calling thread), for comparison
//   memmem     every occurrence of Replace All's word found with memmem over the file's bytes:
//              the floor Replace All is held against
//
// --loading says where the time of an open goes, for each size (in megabytes) of the same text
// in GBK and in UTF-8: the file read into a piece store alone (storefile::load, in a child of
// its own, split into its phases where the loader tells them), then saved back; the whole
// program opening it, to its first paint and to idle; the program started without a file;
// and beside them, timed in the same run, `cat FILE > /dev/null` and a plain line count of
// the file with read() and memchr(). Then the targets of the open against those.
//
// Prints the median wall time of each, with the process's CPU time beside it (the figure to
// compare on a machine that is busy with other work), and the peak resident memory (VmHWM).
// Then each target with its figure and ratio: the open against `iconv` decoding the same file
// to UTF-16LE (timed in the same run, output to /dev/null), the peak memory at the end against
// twice the file plus the empty editor of the same runs, and the fixed limits.

#include "app/editor_control.h"
#include "app/main_window.h"
#include "document/document_commands.h"
#include "editor/editor_commands.h"
#include "search/search_commands.h"
#include "shell/startup.h"
#include "support/bench_inputs.h"
#include "text/gbk_codec.h"
#include "text/huge_pages.h"
#include "text/store_file.h"
#include "text/text_encoding.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <opencc/opencc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

using bench::generateGbk;
using bench::marker;

double processCpuMs() {
    timespec time;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return time.tv_sec * 1e3 + time.tv_nsec / 1e6;
}

double peakMegabytes() {
    return bench::statusMegabytes("VmHWM:");
}
double currentMegabytes() {
    return bench::statusMegabytes("VmRSS:");
}

// One figure of the child: wall and CPU milliseconds.
void report(const char* name, const std::function<void()>& work) {
    QElapsedTimer wall;
    const double cpu = processCpuMs();
    wall.start();
    work();
    std::printf("figure %s %.3f %.3f\n", name, wall.nsecsElapsed() / 1e6, processCpuMs() - cpu);
    std::fflush(stdout);
}

// Whether two files hold the same bytes, compared piece by piece.
bool sameFiles(const QString& a, const QString& b) {
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 20) != second.read(1 << 20))
            return false;
    }
    return true;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// loadLikeAnOpen in milliseconds; complains when the encoding is not the one expected.
double loadMilliseconds(const QString& path, std::optional<TextEncoding> told,
                        TextEncoding expected) {
    QElapsedTimer wall;
    wall.start();
    TextEncoding encoding = TextEncoding::Gbk;
    if (bench::loadLikeAnOpen(path, told, encoding) < 0 || encoding != expected)
        std::fprintf(stderr, "reading into a store found another encoding\n");
    return wall.nsecsElapsed() / 1e6;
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

// Calls back at the first paint of any widget whose parent has the given object name.
class FirstPaintOf : public QObject {
public:
    FirstPaintOf(QString parentName, std::function<void()> painted)
        : m_parentName(std::move(parentName)), m_painted(std::move(painted)) {
        qApp->installEventFilter(this);
    }
    ~FirstPaintOf() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->parent() &&
            watched->parent()->objectName() == m_parentName)
            m_painted();
        return false;
    }

private:
    QString m_parentName;
    std::function<void()> m_painted;
};

// The longest time the event loop did not run while it watched: a timer ticks every 2 ms on
// the GUI thread whenever the loop is free, and the biggest gap between ticks is the block.
class BlockWatch {
public:
    BlockWatch() {
        m_monitor.setTimerType(Qt::PreciseTimer);
        m_monitor.setInterval(2);
        QObject::connect(&m_monitor, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_monitor.start();
    }
    // Milliseconds, counting the gap up to now.
    double longestMs() {
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return m_longest / 1e6;
    }

private:
    QElapsedTimer m_clock;
    QTimer m_monitor;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs the event loop until it finds nothing to do.
void runUntilIdle() {
    while (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) {
    }
}

// OpenCC alone converting the GBK text to Traditional on this thread, as UTF-8 in pieces of
// about a megabyte cut at line ends (the figure the program's conversion is held against):
// milliseconds, not counting the decoding to UTF-8.
double openccAloneMs(const QByteArray& gbkText) {
    const opencc_t converter = opencc_open(OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD);
    if (converter == opencc_t(-1)) {
        std::fprintf(stderr, "OpenCC cannot be loaded\n");
        return 0;
    }
    const QByteArray utf8 = gbk::decode(gbkText).toUtf8();
    QElapsedTimer wall;
    wall.start();
    for (qsizetype at = 0; at < utf8.size();) {
        qsizetype end = utf8.indexOf('\n', std::min(utf8.size() - 1, at + (1 << 20)));
        end = end < 0 ? utf8.size() : end + 1;
        char* converted = opencc_convert_utf8(converter, utf8.constData() + at, size_t(end - at));
        opencc_convert_utf8_free(converted);
        at = end;
    }
    const double ms = wall.nsecsElapsed() / 1e6;
    opencc_close(converter);
    return ms;
}

int runChild(const QString& path, bool openThroughEditor, bool openOnly) {
    ProgramSession session;
    session.start();
    Program& program = session.program();
    EditorControl& editor = session.editor();
    QPlainTextEdit* widget = editor.widget();
    if (!QTest::qWaitForWindowExposed(session.mainWindow()))
        std::fprintf(stderr, "the main window was not shown\n");
    QTest::qWait(200);
    std::printf("memory baseline %.1f\n", currentMegabytes());

    PaintWatch paints;
    widget->viewport()->installEventFilter(&paints);
    // The first lines of a big file show over the editor while the rest is read.
    QElapsedTimer sinceOpen;
    double previewMs = -1;
    FirstPaintOf preview(QStringLiteral("打开预览"), [&] {
        if (previewMs < 0)
            previewMs = sinceOpen.nsecsElapsed() / 1e6;
    });
    bool opened = false;
    double blockMs = 0;
    {
        BlockWatch blocks;
        sinceOpen.start();
        report("open", [&] {
            opened = openThroughEditor ? editor.loadFile(path) : openDocument(program, path);
            paints.painted = false;
            while (!paints.painted)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        });
        // Idle: from the open on, until the event loop first finds nothing to do, whatever the
        // program still had to finish after the first paint.
        runUntilIdle();
        blockMs = blocks.longestMs();
    }
    std::printf("figure idle %.3f 0\n", sinceOpen.nsecsElapsed() / 1e6);
    if (previewMs >= 0)
        std::printf("figure preview %.3f 0\n", previewMs);
    std::printf("figure block %.3f 0\n", blockMs);
    const double openPeak = peakMegabytes();
    std::printf("memory open %.1f\n", openPeak);
    std::printf("lines %lld\n", editor.lineCount());
    std::printf("encoding %s\n", qPrintable(textencoding::name(editor.encoding())));
    if (openOnly)
        return opened ? 0 : 1;
    // A GBK document counts the bytes of its file; a UTF-8 one is checked by the save below.
    if (!opened ||
        (editor.encoding() == TextEncoding::Gbk && editor.byteLength() != QFileInfo(path).size())) {
        std::fprintf(stderr, "the file was not opened whole\n");
        return 1;
    }
    {
        QFile file(path);
        const QByteArray whole = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // What finding out the encoding adds to an open: the loader's read of the file into
        // a piece store (from the page cache here) that detects the encoding, against the
        // same read told the encoding.
        const TextEncoding encodingOpened = editor.encoding();
        std::vector<double> detecting, told;
        for (int i = 0; i < 3; ++i) {
            detecting.push_back(loadMilliseconds(path, std::nullopt, encodingOpened));
            told.push_back(loadMilliseconds(path, encodingOpened, encodingOpened));
        }
        std::printf("figure detect %.3f 0\n", median(detecting) - median(told));
        std::printf("figure decode %.3f 0\n", median(told));
        // The two words Replace All swaps below, in the bytes the document counts.
        const QByteArray word = gbk::encode(u"文");
        const QByteArray haystack =
            editor.encoding() == TextEncoding::Gbk ? whole : gbk::encode(QString::fromUtf8(whole));
        qsizetype found = 0;
        for (int i = 0; i < 3; ++i) {
            report("memmem", [&] {
                found = 0;
                const char* at = haystack.constData();
                const char* const end = at + haystack.size();
                while (const void* hit = memmem(at, end - at, word.constData(), word.size())) {
                    ++found;
                    at = static_cast<const char*>(hit) + word.size();
                }
            });
        }
        std::printf("occurrences %lld\n", static_cast<long long>(found));
    }
    // The copies of the file made for the figures above are the benchmark's, not the
    // program's: the peak from here on is counted afresh, and the end figure is the larger of
    // it and the open's.
    bench::resetPeakMemory();
    QTest::qWait(100);

    auto settle = [] {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    };
    editor.setFocus();
    editor.setSelectionStart(editor.byteLength() / 2);
    settle();
    for (int i = 0; i < 40; ++i) {
        report("keystroke", [&] {
            QTest::keyClick(widget, char('a' + i % 26));
            QCoreApplication::processEvents();
        });
    }
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(widget, Qt::Key_Backspace); // the text as it was
    for (int i = 0; i < 200; ++i)
        report("tick", [&] { refreshStatusBar(program); });
    // A new width makes the widget visit every block (as a resized window does).
    for (int i = 0; i < 4; ++i) {
        settle();
        report("resize", [&] {
            editor.setWidth(editor.width() + (i % 2 ? -40 : 40));
            QCoreApplication::processEvents();
        });
    }

    const QByteArray markerBytes = gbk::encode(marker);
    for (int i = 0; i < 5; ++i) {
        editor.setSelectionStart(0);
        settle();
        program.state.findText = markerBytes;
        program.state.caseInsensitive = false;
        program.state.searchDown = true;
        report("find", [&] {
            findNext(program);
            QCoreApplication::processEvents();
        });
        if (editor.selectedText() != markerBytes)
            std::fprintf(stderr, "Find Next did not select the marker\n");
    }

    // 文 -> 字 and back: the same work both ways, and the text as it was afterwards.
    const QByteArray words[] = {gbk::encode(u"文"), gbk::encode(u"字")};
    for (int i = 0; i < 2; ++i) {
        settle();
        program.state.findText = words[i];
        program.state.replaceText = words[1 - i];
        program.state.caseInsensitive = true; // Replace All's sense: case counts
        BlockWatch blocks;
        report("replace", [&] {
            program.state.replaceCount = countOccurrences(program);
            replaceAll(program);
            QCoreApplication::processEvents();
        });
        std::printf("figure replace-block %.3f 0\n", blocks.longestMs());
    }

    QTemporaryDir folder;
    for (int i = 0; i < 3; ++i) {
        settle();
        const QString target = folder.filePath(QStringLiteral("saved%1.txt").arg(i));
        report("save", [&] { saveDocument(program, target, true); });
        if (!sameFiles(target, path))
            std::fprintf(stderr, "the saved file differs from the one opened\n");
    }
    std::printf("memory end %.1f\n", std::max(openPeak, peakMegabytes()));

    // 简体>繁体 from the menu handler to idle, then undone; OpenCC alone on the same text. After
    // the saves, which check the text against the file, and with the peak counted afresh.
    bench::resetPeakMemory();
    for (int i = 0; i < 2; ++i) {
        settle();
        const QByteArray before = editor.text();
        BlockWatch blocks;
        report("convert", [&] {
            onToTraditional(program);
            runUntilIdle();
        });
        std::printf("figure convert-block %.3f 0\n", blocks.longestMs());
        if (editor.text() == before)
            std::fprintf(stderr, "简体>繁体 changed nothing\n");
        settle();
        report("convert-undo", [&] {
            editor.undo();
            runUntilIdle();
        });
        if (editor.text() != before)
            std::fprintf(stderr, "undo did not give back the text before 简体>繁体\n");
        if (i == 0)
            std::printf("memory convert %.1f\n", peakMegabytes());
        std::printf("figure opencc %.3f 0\n", openccAloneMs(before));
    }


    // A line of 2 MB pasted at the end, against a document of that line loaded, each to the
    // end of its repaint: the paste is cut for display as the load is.
    const QByteArray line = generateGbk(2 << 20, 0);
    QApplication::clipboard()->setText(gbk::decode(line));
    editor.setSelectionStart(editor.byteLength());
    settle();
    report("paste", [&] {
        editor.paste();
        paints.painted = false;
        while (!paints.painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    });
    if (!editor.text().endsWith(line))
        std::fprintf(stderr, "the pasted line is not in the document\n");
    settle();
    report("open-line", [&] {
        editor.loadText(line, EditorControl::Loading::Direct);
        paints.painted = false;
        while (!paints.painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    });
    return 0;
}

struct Figures {
    std::map<QString, std::vector<double>> wall, cpu, memory;
    qint64 lines = 0;
    QString encoding;
};

bool runParentOnce(const QString& path, const QString& open, bool hugeHeap, bool openOnly,
                   Figures& figures) {
    QProcess child;
    if (!hugeHeap) {
        // A setting of its own keeps the child from choosing one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                           QStringLiteral("glibc.malloc.hugetlb=0"));
        child.setProcessEnvironment(environment);
    }
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--child"), path, QStringLiteral("--open"), open};
    if (openOnly)
        arguments << QStringLiteral("--open-only");
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "a run failed\n");
        return false;
    }
    std::map<QString, std::vector<double>> runWall, runCpu;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 4 && fields[0] == "figure") {
            runWall[fields[1]].push_back(fields[2].toDouble());
            runCpu[fields[1]].push_back(fields[3].toDouble());
        } else if (fields.size() == 3 && fields[0] == "memory") {
            figures.memory[fields[1]].push_back(fields[2].toDouble());
        } else if (fields.size() == 2 && fields[0] == "lines") {
            figures.lines = fields[1].toLongLong();
        } else if (fields.size() >= 2 && fields[0] == "encoding") {
            figures.encoding = QString::fromUtf8(line.mid(9));
        }
    }
    // Within a run, the median of its repetitions; across runs, all of those.
    for (const auto& [name, values] : runWall)
        figures.wall[name].push_back(median(values));
    for (const auto& [name, values] : runCpu)
        figures.cpu[name].push_back(median(values));
    return true;
}

void printFigures(const char* title, qint64 bytes, const Figures& f) {
    const double megabytes = bytes / double(1 << 20);
    std::printf("\n%s: %.1f MB, %lld lines, opened as %s, %zu runs\n", title, megabytes, f.lines,
                qPrintable(f.encoding), f.wall.count("open") ? f.wall.at("open").size() : 0);
    const char* names[] = {"open",          "block",   "keystroke",     "tick",
                           "resize",        "find",    "replace",       "replace-block",
                           "convert",       "convert-block", "convert-undo", "opencc",
                           "save",          "detect",  "decode",        "memmem",
                           "paste",         "open-line"};
    for (const char* name : names) {
        if (!f.wall.count(name))
            continue;
        if (QByteArray(name).endsWith("block") || QByteArray(name) == "detect" ||
            QByteArray(name) == "decode" || QByteArray(name) == "opencc")
            std::printf("  %-10s %10.2f ms\n", name, median(f.wall.at(name)));
        else
            std::printf("  %-10s %10.2f ms   (CPU %.2f ms)\n", name, median(f.wall.at(name)),
                        median(f.cpu.at(name)));
    }
    const double baseline =
        median(f.memory.count("baseline") ? f.memory.at("baseline") : std::vector<double>{});
    const double open =
        median(f.memory.count("open") ? f.memory.at("open") : std::vector<double>{});
    const double end = median(f.memory.count("end") ? f.memory.at("end") : std::vector<double>{});
    if (f.memory.count("convert"))
        std::printf("  peak RSS while converting and undoing 简体>繁体 %.0f MB\n",
                    median(f.memory.at("convert")));
    std::printf("  peak RSS after open %.0f MB (%.1f x file; %.1f x without the %.0f MB of an "
                "empty editor), at the end %.0f MB\n",
                open, open / megabytes, (open - baseline) / megabytes, baseline, end);
}

// The wall time of `iconv -f <from> -t UTF-16LE file > /dev/null`, median of the runs: the
// floor an open is held against, measured on this machine now.
double iconvMilliseconds(const QString& path, const QString& from, int runs) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QProcess iconv;
        iconv.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer wall;
        wall.start();
        iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), from, QStringLiteral("-t"),
                                              QStringLiteral("UTF-16LE"), path});
        if (!iconv.waitForFinished(120000) || iconv.exitStatus() != QProcess::NormalExit ||
            iconv.exitCode() != 0) {
            std::fprintf(stderr, "iconv -f %s failed\n", qPrintable(from));
            return 0;
        }
        times.push_back(wall.nsecsElapsed() / 1e6);
    }
    return median(times);
}

// One target: the figure, the ratio the target is set on, that ratio's limit and whether it
// is met.
void printTarget(const char* name, double figure, const char* unit, double ratio,
                 const QString& ratioName, double limit) {
    std::printf("  %-24s %9.2f %-2s  %-28s %6.2f  (target <= %g)  %s\n", name, figure, unit,
                qPrintable(ratioName), ratio, limit, ratio <= limit ? "met" : "MISSED");
}

// gbk: for a UTF-8 input, the figures of the same text in GBK from this run.
void printTargets(qint64 bytes, const Figures& f, double iconvMs, const QString& from,
                  const Figures* gbk) {
    const auto wall = [&](const char* name) {
        return f.wall.count(name) ? median(f.wall.at(name)) : 0.0;
    };
    const auto memory = [&](const char* name) {
        return f.memory.count(name) ? median(f.memory.at(name)) : 0.0;
    };
    const auto ratio = [](double figure, double base) { return base > 0 ? figure / base : 0.0; };
    const double megabytes = bytes / double(1 << 20);
    std::printf("  targets (iconv -f %s -t UTF-16LE of the same file in this run: %.2f ms; "
                "memmem scan %.2f ms; empty editor %.0f MB):\n",
                qPrintable(from), iconvMs, wall("memmem"), memory("baseline"));
    printTarget("open to first paint", wall("open"), "ms", ratio(wall("open"), iconvMs),
                QStringLiteral("open / iconv"), 4);
    printTarget("peak memory at the end", memory("end"), "MB",
                ratio(memory("end") - memory("baseline"), megabytes),
                QStringLiteral("(peak - empty) / file"), 2);
    printTarget("keystroke", wall("keystroke"), "ms", wall("keystroke"), QStringLiteral("in ms"),
                2);
    printTarget("status-bar tick", wall("tick"), "ms", wall("tick"), QStringLiteral("in ms"), 1);
    printTarget("Replace All", wall("replace"), "ms", ratio(wall("replace"), wall("memmem")),
                QStringLiteral("Replace All / memmem"), 3);
    printTarget("save", wall("save"), "ms", wall("save") / 1000, QStringLiteral("in s"), 1);
    printTarget("简体>繁体 to idle", wall("convert"), "ms", ratio(wall("convert"), wall("opencc")),
                QStringLiteral("/ OpenCC alone"), 0.7);
    printTarget("简体>繁体 longest block", wall("convert-block"), "ms", wall("convert-block"),
                QStringLiteral("in ms"), 50);
    printTarget("Replace All longest block", wall("replace-block"), "ms", wall("replace-block"),
                QStringLiteral("in ms"), 50);
    if (gbk) {
        const auto gbkWall = [&](const char* name) {
            return gbk->wall.count(name) ? median(gbk->wall.at(name)) : 0.0;
        };
        printTarget("detection in the open", wall("detect"), "ms", wall("detect"),
                    QStringLiteral("in ms"), 150);
        printTarget("open against GBK", wall("open"), "ms", ratio(wall("open"), gbkWall("open")),
                    QStringLiteral("open / GBK open"), 1.25);
        printTarget("save against GBK", wall("save"), "ms", ratio(wall("save"), gbkWall("save")),
                    QStringLiteral("save / GBK save"), 1.25);
    }
}

int runParent(const QStringList& arguments) {
    QList<int> sizes{1, 10, 100};
    int runs = 3;
    QList<int> longLines{10};
    bool utf8 = true;
    bool hugeHeap = true;
    bool openOnly = false;
    QString open = QStringLiteral("document");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--sizes" && i + 1 < arguments.size()) {
            sizes.clear();
            for (const QString& size : arguments[++i].split(u','))
                sizes << size.toInt();
        } else if (arguments[i] == "--runs" && i + 1 < arguments.size()) {
            runs = arguments[++i].toInt();
        } else if (arguments[i] == "--no-long-line") {
            longLines.clear();
        } else if (arguments[i] == "--long-lines" && i + 1 < arguments.size()) {
            longLines.clear();
            for (const QString& size : arguments[++i].split(u','))
                longLines << size.toInt();
        } else if (arguments[i] == "--no-utf8") {
            utf8 = false;
        } else if (arguments[i] == "--no-huge-heap") {
            hugeHeap = false;
        } else if (arguments[i] == "--open-only") {
            openOnly = true;
        } else if (arguments[i] == "--open" && i + 1 < arguments.size()) {
            open = arguments[++i];
        }
    }
    std::printf("bench_bigfiles: %s, %d cores, Qt %s, platform %s, open through %s, %s\n",
                qPrintable(QSysInfo::prettyProductName()), QThread::idealThreadCount(), qVersion(),
                qgetenv("QT_QPA_PLATFORM").constData(),
                open == "file" ? "EditorControl::loadFile" : "openDocument",
                hugeHeap ? "huge-page heap as the program sets it" : "no huge-page heap");
    QTemporaryDir folder;
    struct Input {
        QString title;
        qint64 bytes;
        int lineBytes;
        bool utf8 = false;
    };
    std::vector<Input> inputs;
    for (int size : sizes) {
        inputs.push_back(
            {QStringLiteral("%1 MB of 80-byte lines").arg(size), qint64(size) << 20, 80});
        if (utf8)
            inputs.push_back({QStringLiteral("%1 MB of 80-byte lines in UTF-8").arg(size),
                              qint64(size) << 20, 80, true});
    }
    for (int size : longLines)
        inputs.push_back({QStringLiteral("one line of %1 MB").arg(size), qint64(size) << 20, 0});
    std::map<qint64, Figures> gbkFigures; // by size, for the UTF-8 inputs that follow
    for (const Input& input : inputs) {
        const QString path = folder.filePath(QStringLiteral("input.txt"));
        QByteArray bytes = generateGbk(input.bytes, input.lineBytes);
        if (input.utf8)
            bytes = gbk::decode(bytes).toUtf8();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        file.close();
        Figures figures;
        for (int run = 0; run < runs; ++run) {
            if (!runParentOnce(path, open, hugeHeap, openOnly, figures))
                return 1;
        }
        printFigures(qPrintable(input.title), bytes.size(), figures);
        const QString from = input.utf8 ? QStringLiteral("UTF-8") : QStringLiteral("GBK");
        if (openOnly) { // the other targets have no figures
            const double iconvMs = iconvMilliseconds(path, from, std::max(runs, 3));
            printTarget("open to first paint", median(figures.wall["open"]), "ms",
                        iconvMs > 0 ? median(figures.wall["open"]) / iconvMs : 0.0,
                        QStringLiteral("open / iconv"), 4);
            continue;
        }
        if (!input.utf8 && input.lineBytes > 0)
            gbkFigures[input.bytes] = figures;
        const Figures* gbk =
            input.utf8 && gbkFigures.count(input.bytes) ? &gbkFigures.at(input.bytes) : nullptr;
        printTargets(bytes.size(), figures, iconvMilliseconds(path, from, std::max(runs, 3)), from,
                     gbk);
    }
    return 0;
}

// The piece store alone: the file read in (its phases where the loader tells them), then
// written back in its encoding to a file beside it, which is removed again.
int runStoreChild(const QString& path) {
    const double baseline = currentMegabytes();
    ByteStore store;
    storefile::LoadResult result;
    report("load", [&] { result = storefile::load(path, store); });
    std::printf("figure read %.3f 0\n", result.times.readMs);
    std::printf("figure count %.3f 0\n", result.times.countMs);
    if (result.times.convertMs > 0)
        std::printf("figure convert %.3f 0\n", result.times.convertMs);
    std::printf("memory baseline %.1f\n", baseline);
    std::printf("memory open %.1f\n", peakMegabytes());
    std::printf("lines %lld\n", store.lineCount());
    std::printf("encoding %s\n", qPrintable(textencoding::name(result.encoding)));
    if (result.outcome != storefile::Outcome::Loaded)
        return 1;
    const QString target = path + QStringLiteral(".saved");
    bool written = false;
    report("save",
           [&] { written = textfile::write(target, storefile::pieces(store, result.encoding)); });
    const bool same = QFileInfo(target).size() == QFileInfo(path).size();
    QFile::remove(target);
    if (!written || !same) {
        std::fprintf(stderr, "the store did not save the file as it was\n");
        return 1;
    }
    return 0;
}

// The program started and shown, without a file.
int runStartChild() {
    ProgramSession session;
    session.start();
    return QTest::qWaitForWindowExposed(session.mainWindow()) ? 0 : 1;
}

// Wall milliseconds of a command whose output goes to /dev/null.
double commandMilliseconds(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer wall;
    wall.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return 0;
    }
    return wall.nsecsElapsed() / 1e6;
}

// The lines of a file counted as `wc -l` does: read() into one buffer, memchr() for each LF.
double memchrLineCountMilliseconds(const QString& path, qint64& lines) {
    QElapsedTimer wall;
    wall.start();
    lines = 0;
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (file < 0)
        return 0;
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; (n = ::read(file, buffer.data(), buffer.size())) > 0;) {
        const char* at = buffer.data();
        const char* const end = at + n;
        while ((at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at))))) {
            ++lines;
            ++at;
        }
    }
    ::close(file);
    return wall.nsecsElapsed() / 1e6;
}

// Runs a child with these arguments and gathers its figures; false when it failed.
bool runLoadingChild(const QStringList& arguments, Figures& figures) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "a run of %s failed\n", qPrintable(arguments.join(u' ')));
        return false;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 4 && fields[0] == "figure") {
            figures.wall[QString::fromLatin1(fields[1])].push_back(fields[2].toDouble());
            figures.cpu[QString::fromLatin1(fields[1])].push_back(fields[3].toDouble());
        } else if (fields.size() == 3 && fields[0] == "memory") {
            figures.memory[QString::fromLatin1(fields[1])].push_back(fields[2].toDouble());
        } else if (fields.size() == 2 && fields[0] == "lines") {
            figures.lines = fields[1].toLongLong();
        } else if (fields.size() >= 2 && fields[0] == "encoding") {
            figures.encoding = QString::fromUtf8(line.mid(9));
        }
    }
    return true;
}

int runLoading(const QStringList& arguments) {
    QList<int> sizes{100, 1000};
    int runs = 3;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--sizes") {
            sizes.clear();
            for (const QString& size : arguments[++i].split(u','))
                sizes << size.toInt();
        } else if (arguments[i] == "--runs") {
            runs = arguments[++i].toInt();
        }
    }
    std::printf("bench_bigfiles --loading: %s, %d cores, Qt %s, %d runs, medians\n",
                qPrintable(QSysInfo::prettyProductName()), QThread::idealThreadCount(), qVersion(),
                runs);
    QTemporaryDir folder;
    const auto middle = [](const std::map<QString, std::vector<double>>& map, const char* name) {
        const auto it = map.find(QString::fromLatin1(name));
        return it == map.end() ? 0.0 : median(it->second);
    };
    Figures start;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer wall;
        wall.start();
        if (!runLoadingChild({QStringLiteral("--child-start")}, start))
            return 1;
        start.wall[QStringLiteral("start")].push_back(wall.nsecsElapsed() / 1e6);
    }
    const double startMs = middle(start.wall, "start");
    std::printf("program start without a file (to the window shown, and exit): %.1f ms\n", startMs);
    for (const int size : sizes) {
        const QString gbkPath = folder.filePath(QStringLiteral("gbk.txt"));
        const QString utf8Path = folder.filePath(QStringLiteral("utf8.txt"));
        {
            const QByteArray gbkText = generateGbk(qint64(size) << 20, 80);
            QFile gbkFile(gbkPath);
            if (!gbkFile.open(QIODevice::WriteOnly) || gbkFile.write(gbkText) != gbkText.size())
                return 1;
            const QByteArray utf8Text = gbk::decode(gbkText).toUtf8();
            QFile utf8File(utf8Path);
            if (!utf8File.open(QIODevice::WriteOnly) || utf8File.write(utf8Text) != utf8Text.size())
                return 1;
        }
        struct Input {
            const char* name;
            QString path;
            Figures store, program;
            std::vector<double> cat, count;
            qint64 lines = 0;
        };
        Input inputs[] = {{"GBK", gbkPath, {}, {}, {}, {}}, {"UTF-8", utf8Path, {}, {}, {}, {}}};
        for (int run = 0; run < runs; ++run) {
            for (Input& input : inputs) {
                input.cat.push_back(commandMilliseconds(QStringLiteral("cat"), {input.path}));
                input.count.push_back(memchrLineCountMilliseconds(input.path, input.lines));
                if (!runLoadingChild({QStringLiteral("--child-store"), input.path}, input.store) ||
                    !runLoadingChild({QStringLiteral("--child"), input.path,
                                      QStringLiteral("--open"), QStringLiteral("document"),
                                      QStringLiteral("--open-only")},
                                     input.program))
                    return 1;
            }
        }
        for (Input& input : inputs) {
            const double fileMb = QFileInfo(input.path).size() / double(1 << 20);
            const double baseline = middle(input.program.memory, "baseline");
            std::printf("\n%d MB of text in %s: %.1f MB file, %lld lines, read as %s\n", size,
                        input.name, fileMb, input.store.lines, qPrintable(input.store.encoding));
            std::printf("  cat FILE > /dev/null        %9.1f ms\n", median(input.cat));
            std::printf("  memchr line count           %9.1f ms  (%lld lines)\n",
                        median(input.count), input.lines);
            std::printf("  store: load                 %9.1f ms  (CPU %.1f ms)\n",
                        middle(input.store.wall, "load"), middle(input.store.cpu, "load"));
            for (const char* phase : {"read", "count", "convert"}) {
                if (input.store.wall.count(QString::fromLatin1(phase)))
                    std::printf("    %-26s%9.1f ms  (thread time over all threads)\n", phase,
                                middle(input.store.wall, phase));
            }
            std::printf("  store: save                 %9.1f ms\n",
                        middle(input.store.wall, "save"));
            std::printf(
                "  store: peak memory          %9.1f MB  (%.2f x the file above the %.0f MB "
                "before)\n",
                middle(input.store.memory, "open"),
                (middle(input.store.memory, "open") - middle(input.store.memory, "baseline")) /
                    fileMb,
                middle(input.store.memory, "baseline"));
            if (input.program.wall.count(QStringLiteral("preview")))
                std::printf("  program: open to first lines%9.1f ms  (shown while it reads)\n",
                            middle(input.program.wall, "preview"));
            std::printf("  program: open to first paint%9.1f ms\n",
                        middle(input.program.wall, "open"));
            std::printf("  program: open to idle       %9.1f ms\n",
                        middle(input.program.wall, "idle"));
            std::printf("  program: peak memory        %9.1f MB  (%.2f x the file above the empty "
                        "editor's %.0f MB)\n",
                        middle(input.program.memory, "open"),
                        (middle(input.program.memory, "open") - baseline) / fileMb, baseline);
        }
        Input& gbk = inputs[0];
        Input& utf8 = inputs[1];
        const double gbkIdle = middle(gbk.program.wall, "idle");
        const double gbkFileMb = QFileInfo(gbk.path).size() / double(1 << 20);
        std::printf("  targets:\n");
        printTarget("GBK open to idle", gbkIdle, "ms", gbkIdle / median(gbk.count),
                    QStringLiteral("/ memchr line count"), 4);
        printTarget("GBK open to idle", gbkIdle, "ms", gbkIdle / (2 * median(gbk.cat) + startMs),
                    QStringLiteral("/ (2 x cat + start)"), 1);
        if (gbk.program.wall.count(QStringLiteral("preview")))
            printTarget("GBK first lines on screen", middle(gbk.program.wall, "preview"), "ms",
                        middle(gbk.program.wall, "preview") / 1000, QStringLiteral("in s"), 0.5);
        printTarget("GBK peak memory", middle(gbk.program.memory, "open"), "MB",
                    (middle(gbk.program.memory, "open") - middle(gbk.program.memory, "baseline")) /
                        gbkFileMb,
                    QStringLiteral("(peak - empty) / file"), 1.1);
        printTarget("UTF-8 store load", middle(utf8.store.wall, "load"), "ms",
                    middle(utf8.store.wall, "load") / middle(gbk.store.wall, "load"),
                    QStringLiteral("/ GBK store load"), 1.5);
        printTarget("UTF-8 open to idle", middle(utf8.program.wall, "idle"), "ms",
                    middle(utf8.program.wall, "idle") / gbkIdle, QStringLiteral("/ GBK open"), 1.5);
        printTarget("UTF-8 save", middle(utf8.store.wall, "save"), "ms",
                    middle(utf8.store.wall, "save") / middle(gbk.store.wall, "save"),
                    QStringLiteral("/ GBK save"), 1.5);
        std::fflush(stdout);
        QFile::remove(gbkPath);
        QFile::remove(utf8Path);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && QByteArray(argv[1]) == "--child-store") {
        restartWithHugePageHeap(argv);
        QCoreApplication application(argc, argv);
        return runStoreChild(QString::fromLocal8Bit(argv[2]));
    }
    if (argc > 1 && QByteArray(argv[1]) == "--child-start") {
        restartWithHugePageHeap(argv);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QTemporaryDir home;
        bench::keepOutOfTheUsersFolders(home);
        QApplication application(argc, argv);
        return runStartChild();
    }
    if (argc > 2 && QByteArray(argv[1]) == "--child") {
        restartWithHugePageHeap(argv);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QTemporaryDir home;
        bench::keepOutOfTheUsersFolders(home);
        QApplication application(argc, argv);
        const bool throughEditor = argc > 4 && QByteArray(argv[4]) == "file";
        const bool openOnly = argc > 5 && QByteArray(argv[5]) == "--open-only";
        return runChild(QString::fromLocal8Bit(argv[2]), throughEditor, openOnly);
    }
    if ((argc == 4 || argc == 5) && QByteArray(argv[1]) == "--generate") {
        QFile file(QString::fromLocal8Bit(argv[2]));
        const bool oneLine = argc == 5 && QByteArray(argv[4]) == "--one-line";
        const QByteArray bytes =
            generateGbk(qint64(QByteArray(argv[3]).toInt()) << 20, oneLine ? 0 : 80);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? 0 : 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    if (application.arguments().contains(QStringLiteral("--loading")))
        return runLoading(application.arguments());
    return runParent(application.arguments());
}
