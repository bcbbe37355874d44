// Times the status-bar tick and keystrokes on a large document.
//
//   bench_editor [megabytes]        (default 100)
//
// Builds a mixed Chinese/ASCII GBK document in a whole program (offscreen unless a platform
// is set) and prints the median and the slowest time of each kind of event. A keystroke is
// timed with the layout and paint work it causes (the events processed after it).

#include "app/editor_control.h"
#include "support/bench_inputs.h"
#include "text/gbk_codec.h"
#include "app/main_window.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "editor/editor_commands.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString englishLine = bench::mixedEnglishLine;

qint64 timed(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

void print(const char* what, std::vector<qint64> samples) {
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    std::printf("%-46s median %8.3f ms   slowest %8.3f ms   (%zu runs)\n", what,
                samples[samples.size() / 2] / 1e6, samples.back() / 1e6, samples.size());
}

struct Keystrokes {
    std::vector<qint64> letter, chinese, backspace, enter, join, ticks;

    void print(const char* heading) const {
        std::printf("%s\n", heading);
        ::print("  letter", letter);
        ::print("  Chinese character", chinese);
        ::print("  Backspace (one character)", backspace);
        ::print("  Enter (splits the line)", enter);
        ::print("  Backspace (joins the lines)", join);
        ::print("  status tick after each of them", ticks);
    }
};

// Caret at a character position inside the first English line from a fraction of the document.
void placeCaretInEnglishLine(QPlainTextEdit* widget, double fraction) {
    QTextDocument* document = widget->document();
    QTextBlock block = document->findBlockByNumber(int(document->blockCount() * fraction));
    while (block.isValid() && block.text() != englishLine)
        block = block.next();
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + 10);
    widget->setTextCursor(cursor);
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::keepOutOfTheUsersFolders(home);
    QApplication application(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;

    ProgramSession session;
    session.start();
    Program& program = session.program();
    EditorControl& editor = session.editor();
    QPlainTextEdit* widget = session.runtime().editorWidget();
    if (!QTest::qWaitForWindowExposed(session.mainWindow()))
        std::fprintf(stderr, "the main window was not shown\n");

    const QByteArray document = bench::mixedDocument(megabytes * 1024 * 1024);
    const qint64 loadNs = timed([&] { editor.loadText(document); });
    std::printf("document: %lld bytes, %lld lines, loaded in %.0f ms\n",
                static_cast<long long>(editor.byteLength()), editor.lineCount(), loadNs / 1e6);
    widget->setFocus();

    auto tick = [&] { refreshStatusBar(program); };
    auto typeRounds = [&](int rounds, bool withTicks) {
        Keystrokes k;
        auto record = [&](std::vector<qint64>& samples, const std::function<void()>& key) {
            samples.push_back(timed([&] {
                key();
                QCoreApplication::processEvents();
            }));
            if (withTicks)
                k.ticks.push_back(timed(tick));
        };
        // Each round leaves the line as it was.
        for (int i = 0; i < rounds; ++i) {
            record(k.letter, [&] { QTest::keyClick(widget, char('a' + i % 26)); });
            record(k.chinese, [&] {
                QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QStringLiteral("中"),
                                    Qt::NoModifier);
            });
            record(k.backspace, [&] { QTest::keyClick(widget, Qt::Key_Backspace); });
            record(k.backspace, [&] { QTest::keyClick(widget, Qt::Key_Backspace); });
            record(k.enter, [&] { QTest::keyClick(widget, Qt::Key_Return); });
            record(k.join, [&] { QTest::keyClick(widget, Qt::Key_Backspace); });
        }
        return k;
    };

    placeCaretInEnglishLine(widget, 0.5);
    const QTextCursor middle = widget->textCursor(); // follows later edits
    tick();
    std::vector<qint64> idleTicks;
    for (int i = 0; i < 1000; ++i)
        idleTicks.push_back(timed(tick));
    print("status tick, nothing changed", idleTicks);

    // Shrinking the widest line laid out so far makes QPlainTextDocumentLayout measure every
    // line of the document again to find the new widest one. Done first, so that the line
    // typed in below never becomes the widest.
    placeCaretInEnglishLine(widget, 0.75);
    for (int i = 0; i < 120; ++i)
        QTest::keyClick(widget, 'w');
    QCoreApplication::processEvents();
    typeRounds(20, true).print("typing in the widest line of the document:");

    // After an edit near the top, the line offsets up to a far caret are summed again, once.
    std::vector<qint64> ticksAfterJump;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(widget, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(widget, 'x');
        QCoreApplication::processEvents();
        tick();
        QTest::keyClick(widget, Qt::Key_End, Qt::ControlModifier);
        QCoreApplication::processEvents();
        ticksAfterJump.push_back(timed(tick));
    }
    print("status tick after an edit at the top, caret at the end", ticksAfterJump);

    widget->setTextCursor(middle);
    QCoreApplication::processEvents();
    typeRounds(200, true).print("typing in an ordinary line in the middle:");

    // The same keystrokes in the same line without EditorControl's bookkeeping:
    // Qt's own share. The byte index is stale from here on, so this comes last.
    session.runtime().timer()->stop();
    QObject::disconnect(widget->document(), nullptr, &editor, nullptr);
    widget->setTextCursor(middle);
    QCoreApplication::processEvents();
    typeRounds(200, false).print("the ordinary line again, without EditorControl's bookkeeping:");
    return 0;
}
