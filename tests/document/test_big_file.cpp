/*
 * Writes a numbered GBK file of 2.24 GB, opens it in a running program, types a character at both
 * ends, jumps to a line past 2 GiB, searches on to the end and saves. The lines are 64 bytes long,
 * so offsets, status texts and search positions can be worked out by arithmetic. The same
 * generator runs twice, once to write the input and once to hash what the saved file must hold, so
 * the test itself never holds the whole text. Too little free memory or disk skips the test.
 */
#include "app/editor_control.h"
#include "app/window_runtime.h"
#include "document/document_commands.h"
#include "editor/editor_commands.h"
#include "search/search_commands.h"
#include "shell/startup.h"
#include "text/text_file.h"
#include "ui/menu_rows.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using testing::DialogScript;
using testing::gbk;

namespace {

// A GBK file of numbered lines of 64 bytes each, larger than 2 GiB: every offset and count
// of the whole document passes what an int holds.
constexpr qint64 lineBytes = 64;
constexpr qint64 lineCount = 35'000'000;
constexpr qint64 fileBytes = lineBytes * lineCount; // 2,240,000,000
static_assert(fileBytes > (qint64(1) << 31));

// Gives the file's bytes in blocks of 64K lines: line n (1-based) starts with n in ten digits.
class NumberedLines {
public:
    NumberedLines() {
        QByteArray line = gbk("：大文件中的一行中文文字，GBK 编码");
        line.prepend("0000000000 ");
        // The GBK text takes 34 bytes and the number with its space 11, so 18 dots and the line
        // break fill the line to 64.
        line.append(QByteArray(lineBytes - 1 - line.size(), '.'));
        line.append('\n');
        Q_ASSERT(line.size() == lineBytes);
        m_block = line.repeated(linesPerBlock);
    }
    // The next block, empty at the end.
    QByteArrayView next() {
        // 35,000,000 lines make 534 full blocks and a last one of 3776 lines; after that the count
        // is 0 and the empty view ends the callers' loops.
        const qint64 lines = std::min<qint64>(linesPerBlock, lineCount - m_done);
        // The digits are rewritten inside the one buffer, so a view from an earlier call must be
        // used up before the next call.
        for (qint64 i = 0; i < lines; ++i) {
            qint64 number = m_done + i + 1;
            char* digits = m_block.data() + i * lineBytes;
            for (int d = 9; d >= 0; --d, number /= 10)
                digits[d] = char('0' + number % 10);
        }
        m_done += lines;
        return QByteArrayView(m_block).first(lines * lineBytes);
    }

private:
    static constexpr qint64 linesPerBlock = 65536;
    QByteArray m_block;
    qint64 m_done = 0;
};

// In bytes; /proc/meminfo counts in kB, hence the factor 1024. If the entry can't be read the
// result is 0, which makes the test skip.
qint64 availableMemory() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    // Ends on an empty read, since files under /proc report a size of 0 and atEnd() can't be
    // relied on for them.
    for (QByteArray line = meminfo.readLine(); !line.isEmpty(); line = meminfo.readLine()) {
        if (line.startsWith("MemAvailable:"))
            return line.sliced(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// VmHWM is the highest resident memory the process has had so far, kept as text with its unit; the
// string is null if it can't be read.
QString peakMemory() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmHWM:"))
            return QString::fromLatin1(line.sliced(6).trimmed());
    }
    return {};
}

} // namespace

class TestBigFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fileLargerThanTwoGibibytesOpensEditsAndSaves();
};

void TestBigFile::fileLargerThanTwoGibibytesOpensEditsAndSaves() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The store takes about 1.2 times the file; the save writes a second file beside it.
    if (availableMemory() < 2 * fileBytes + (qint64(1) << 30))
        QSKIP("this machine has too little free memory for a document of 2.24 GB");
    if (QStorageInfo(dir.path()).bytesAvailable() < 2 * fileBytes + (qint64(1) << 30))
        QSKIP("the temporary folder has too little free disk for two files of 2.24 GB");

    const QString path = dir.filePath(QStringLiteral("大文件.txt"));
    {
        // The scope closes the file, which flushes its buffer, before the program opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        NumberedLines lines;
        for (QByteArrayView block = lines.next(); !block.isEmpty(); block = lines.next())
            QCOMPARE(file.write(block.data(), block.size()), block.size());
    }

    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    Program& program = session.program();
    EditorControl& editor = session.editor();
    WindowRuntime& runtime = session.runtime();
    DialogScript noDialogs;
    QVERIFY(openDocument(program, path));
    QVERIFY(editor.document().isWindowed());
    QCOMPARE(editor.byteLength(), fileBytes);
    // The file ends with a line break, so an empty line follows the 35,000,000 written ones. The
    // macro keeps events running until the panel has caught up.
    QTRY_COMPARE(runtime.statusPanelText(1), QStringLiteral(" 35000001行"));
    // This panel shows half the byte count, 2,240,000,000 / 2.
    QCOMPARE(runtime.statusPanelText(3), QStringLiteral(" 1120000000字"));

    // Typed at both ends of the document.
    QWidget* widget = runtime.editorWidget();
    QTest::keyClick(widget, Qt::Key_Home, Qt::ControlModifier);
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QStringLiteral("首"),
                        Qt::NoModifier);
    QTest::keyClick(widget, Qt::Key_End, Qt::ControlModifier);
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QStringLiteral("尾"),
                        Qt::NoModifier);
    // Two GBK characters of two bytes each.
    QCOMPARE(editor.byteLength(), fileBytes + 4);
    QTRY_COMPARE(runtime.statusPanelText(3), QStringLiteral(" 1120000002字"));
    QCOMPARE(runtime.statusPanelText(1), QStringLiteral(" 35000001行"));
    QCOMPARE(runtime.statusPanelText(5), QStringLiteral(" 2240000004字符"));

    // 转到行 to a line that starts past 2 GiB, through the dialog's own box and button.
    constexpr qint64 line = 33'600'000;
    // The 2 is the character typed at the start: 2 + 33,599,999 * 64 = 2,150,399,938, just above
    // 2^31 = 2,147,483,648.
    constexpr qint64 lineStart = 2 + (line - 1) * lineBytes;
    static_assert(lineStart > (qint64(1) << 31));
    onGoToLineCommand(program);
    auto* box = qobject_cast<QLineEdit*>(
        runtime.control(QStringLiteral("GoToLineDialog"), QStringLiteral("编辑框1")));
    QVERIFY(box);
    QTest::keyClicks(box, QString::number(line));
    QTest::mouseClick(runtime.control(QStringLiteral("GoToLineDialog"), QStringLiteral("按钮1")),
                      Qt::LeftButton);
    QCOMPARE(editor.selectionStart(), lineStart);
    QCOMPARE(editor.document().bytes(lineStart, lineStart + 10), QByteArray("0033600000"));
    QTRY_COMPARE(runtime.statusPanelText(5), QStringLiteral(" 2150399938字符"));
    runtime.destroyWindow(QStringLiteral("GoToLineDialog"));

    // Find goes on from there to the character typed at the end.
    program.state.findText = gbk("尾");
    program.state.searchDown = true;
    findNext(program);
    // The character found starts at offset fileBytes + 2, behind the first one and the lines;
    // searchPos counts from 1 and so is one higher.
    QCOMPARE(program.state.searchPos, fileBytes + 3);
    QCOMPARE(editor.selectionStart(), fileBytes + 2);
    QCOMPARE(editor.selectionLength(), 2);

    runtime.triggerMenuItem(MenuRow::Save);
    QVERIFY(!editor.isModified());
    QCOMPARE(noDialogs.seen().size(), 0u);
    QCOMPARE(noDialogs.unexpected(), 0);

    // The saved file, hashed as it streams by, against the same lines made again.
    QCryptographicHash expected(QCryptographicHash::Sha256);
    expected.addData(gbk("首"));
    // A fresh generator, because the one that wrote the file has run to its end.
    NumberedLines lines;
    for (QByteArrayView block = lines.next(); !block.isEmpty(); block = lines.next())
        expected.addData(block);
    expected.addData(gbk("尾"));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.size(), fileBytes + 4);
    QCryptographicHash actual(QCryptographicHash::Sha256);
    QVERIFY(actual.addData(&saved));
    QCOMPARE(actual.result().toHex(), expected.result().toHex());
    qInfo("peak memory of the process: %s", qPrintable(peakMemory()));
}

QTEST_MAIN(TestBigFile)
#include "test_big_file.moc"
