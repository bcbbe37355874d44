// Search and replace on a 100 MB GBK document: the Replace All primitive against a plain
// memmem scan of the same bytes, and Find Next and Replace All clicks through the real
// handlers. Run with QT_QPA_PLATFORM=offscreen; prints medians in milliseconds.

#include "app/editor_control.h"
#include "text/gbk_codec.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "search/search_commands.h"
#include "search/text_search.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// Exactly 104,857,600 bytes; generateText stops at the first line end at or past this size.
constexpr qsizetype documentSize = 100 * 1024 * 1024;

// Lines of about 80 bytes mixing Chinese words and ASCII words, with CR LF endings.
QByteArray generateText(qsizetype size) {
    const char* chineseWords[] = {"我们", "数据", "中国", "文本", "编辑", "搜索", "替换",
                                  "天气", "今天", "工作", "学习", "时间", "问题", "发展",
                                  "的",   "了",   "是",   "在",   "和",   "中"};
    const char* asciiWords[] = {"the ",  "text ", "search ", "GBK ",    "file ",
                                "line ", "2024 ", "value ",  "editor ", "Qt "};
    // Encoded once up front, so the loop below only appends ready GBK bytes.
    std::vector<QByteArray> chinese;
    for (const char* word : chineseWords)
        chinese.push_back(gbk::encode(QString::fromUtf8(word)));
    // A fixed seed gives the same document on each run of the program, so figures from two runs
    // can be compared.
    QRandomGenerator random(936);
    QByteArray text;
    // The spare 128 bytes cover the last line's overshoot: started one byte short of size, it can
    // reach 82 bytes, take a 7-byte word and then CR LF, 91 bytes in all, without a reallocation.
    text.reserve(size + 128);
    while (text.size() < size) {
        // The target is 76 to 83 bytes. Words go in whole, so a line may pass its target by a few
        // bytes but never ends inside a two-byte character.
        const qsizetype lineEnd = text.size() + 76 + random.bounded(8);
        while (text.size() < lineEnd) {
            if (random.bounded(10) < 7)
                text.append(chinese[random.bounded(int(chinese.size()))]);
            else
                text.append(asciiWords[random.bounded(int(std::size(asciiWords)))]);
        }
        text.append("\r\n");
    }
    return text;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. Five
// values give index 2, three give index 1; an even count gives the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The clock adds up all threads of the process, so work spread over several cores can show more
// CPU time than wall time.
double cpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall-clock and CPU time; the CPU time stays meaningful on a machine busy with other work.
struct Timing {
    double wall;
    double cpu;
};

// Calls before() ahead of each run and outside both clocks, so resetting state costs nothing in
// the figures. runs must be at least 1. The two medians are taken separately and may come from
// different runs.
Timing medianOf(int runs, const std::function<void()>& before, const std::function<void()>& work) {
    std::vector<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
        before();
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuMilliseconds();
        work();
        cpus.push_back(cpuMilliseconds() - cpuStart);
        walls.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return {median(walls), median(cpus)};
}

// With a single run, both medians are simply that run's own figures.
Timing once(const std::function<void()>& work) {
    return medianOf(
        1, [] {}, work);
}

void print(const char* what, Timing t) {
    std::printf("%-56s %9.1f ms wall %9.1f ms cpu\n", what, t.wall, t.cpu);
}

// Counts matches that do not overlap, by stepping past each hit. It compares raw bytes and knows
// nothing of character boundaries. The needle must not be empty: memmem would then match at p
// forever.
qsizetype memmemCount(const QByteArray& text, const QByteArray& needle) {
    qsizetype count = 0;
    const char* p = text.constData();
    const char* end = p + text.size();
    while (const void* found = memmem(p, size_t(end - p), needle.constData(), needle.size())) {
        ++count;
        p = static_cast<const char*>(found) + needle.size();
    }
    return count;
}

// The name must lead to an existing line edit, as the cast's result is used at once.
void setBox(WindowRuntime& runtime, const char* window, const char* box, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(
        runtime.control(QString::fromUtf8(window), QString::fromUtf8(box)));
    edit->setText(text);
}

// Cast to QAbstractButton, so that radio buttons work as well as push buttons. Handlers connected
// directly run inside click(), which is why timing the call times their work.
void click(WindowRuntime& runtime, const char* window, const char* button) {
    qobject_cast<QAbstractButton*>(
        runtime.control(QString::fromUtf8(window), QString::fromUtf8(button)))
        ->click();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show up as they are measured
    // "--primitives": only the pure functions, without loading the document into the editor.
    const bool primitivesOnly = application.arguments().contains(QStringLiteral("--primitives"));
    const int runs = 5;
    auto nothing = [] {};

    // Unique words at the very start and the very end, for the long searches.
    QByteArray text = gbk::encode(u"始栖") + generateText(documentSize) + gbk::encode(u"栖简");
    // This character stands in the word list both alone and inside a longer word, so matches are
    // dense. Its replacement is also two bytes in GBK, so replacing keeps the document's length.
    const QByteArray word = gbk::encode(u"中");
    const QByteArray replacement = gbk::encode(u"华");
    std::printf("document: %lld bytes, %lld occurrences of the two-byte word\n",
                qlonglong(text.size()), qlonglong(countInText(text, word, 1, false)));

    // Collects the results and decides the exit status, so the compiler cannot drop the measured
    // calls as unused.
    qsizetype sink = 0;
    const Timing scan = medianOf(runs, nothing, [&] { sink += memmemCount(text, word); });
    print("memmem scan of the two-byte word", scan);
    print("countInText",
          medianOf(runs, nothing, [&] { sink += countInText(text, word, 1, false); }));
    const Timing primitive = medianOf(
        runs, nothing, [&] { sink += replaceAllInText(text, word, replacement, 1, true).size(); });
    print("replaceAllInText of the two-byte word", primitive);
    std::printf("  ratio to the memmem scan: %.2f wall, %.2f cpu\n", primitive.wall / scan.wall,
                primitive.cpu / scan.cpu);
    print("replaceAllInText ignoring case (ASCII word \"text\")", medianOf(runs, nothing, [&] {
              sink += replaceAllInText(text, "text", "TEXT", 1, false).size();
          }));
    print("findInText from the top to the end", medianOf(runs, nothing, [&] {
              sink += findInText(text, gbk::encode(u"栖简"), 1, false);
          }));
    print("findLastInText from the end to the top", medianOf(runs, nothing, [&] {
              sink += findLastInText(text, gbk::encode(u"始栖"), text.size() + 1, false);
          }));
    if (primitivesOnly)
        return sink == 42 ? 1 : 0;

    // Declared after the QApplication and therefore destroyed before it. The references below
    // borrow from the session.
    ProgramSession session;
    session.start();
    Program& program = session.program();
    WindowRuntime& runtime = session.runtime();
    EditorControl& editor = session.editor();
    print("editor.loadText (once)", once([&] { editor.loadText(text); }));
    print("editor.text()", medianOf(runs, nothing, [&] { sink += editor.text().size(); }));

    onFindCommand(program);
    // Builds the untimed step that puts the caret back before each click; otherwise the second
    // click would start from the match of the first. The inner lambda copies offset because it
    // outlives this call.
    auto caretTo = [&](qint64 offset) {
        return [&editor, offset] {
            editor.setSelectionStart(offset);
            editor.setSelectionLength(0);
        };
    };
    setBox(runtime, "FindDialog", "编辑框1", QStringLiteral("栖简"));
    print("Find Next click, top to the match at the end",
          medianOf(runs, caretTo(0), [&] { click(runtime, "FindDialog", "按钮1"); }));
    std::printf("  found at %lld\n", program.state.searchPos);
    setBox(runtime, "FindDialog", "编辑框1", QStringLiteral("中"));
    print("Find Next click, a match on the first lines",
          medianOf(runs, caretTo(0), [&] { click(runtime, "FindDialog", "按钮1"); }));
    // Switches the search direction to upwards for the click measured below.
    click(runtime, "FindDialog", "单选框1");
    setBox(runtime, "FindDialog", "编辑框1", QStringLiteral("始栖"));
    print("Find Next click upwards, end to the match at the top",
          medianOf(runs, caretTo(text.size()), [&] { click(runtime, "FindDialog", "按钮1"); }));
    std::printf("  found at %lld\n", program.state.searchPos);

    onFindReplaceCommand(program);
    bool forth = true;
    // Swaps the two words before each click so that each has something to replace: 中 to 栖, back to
    // 中, then to 栖 again. With fixed boxes the second click would find nothing.
    auto swapBoxes = [&] {
        setBox(runtime, "ReplaceDialog", "编辑框1",
               forth ? QStringLiteral("中") : QStringLiteral("栖"));
        setBox(runtime, "ReplaceDialog", "编辑框2",
               forth ? QStringLiteral("栖") : QStringLiteral("中"));
        forth = !forth;
    };
    print("Replace All click (read, count, replace, set text)",
          medianOf(3, swapBoxes, [&] { click(runtime, "ReplaceDialog", "按钮4"); }));
    std::printf("  label: %s\n", qPrintable(runtime.controlText(QStringLiteral("ReplaceDialog"),
                                                                QStringLiteral("替换次数标签"))));
    // Its two routines, one by one, on the same document, and the editor's part of the second.
    program.state.findText = word;
    program.state.replaceText = replacement;
    program.state.caseInsensitive = true;
    // Both routines receive only program, so the search and replacement words must already be in
    // its state.
    print("  countOccurrences (read the text, count)",
          once([&] { sink += countOccurrences(program); }));
    print("  replaceAll (read the text, replace, set it)", once([&] { replaceAll(program); }));
    const QByteArray current = editor.text();
    const QByteArray back = replaceAllInText(current, replacement, word, 1, true);
    print("  editor.setText alone", once([&] { editor.setText(back); }));
    return sink == 42 ? 1 : 0;
}
