/*
 * Checks printing from the Print menu row to the PDF that comes out, by driving the real modal
 * print dialog. A test starts a session, loads bytes into the editor and arms answerPrintDialog
 * before triggering the menu row, because the handler must be waiting when the dialog opens. With
 * a path, the dialog prints to that file, and pdfText turns the PDF back into text for checking
 * words, their order and the page count. With an empty path the dialog is rejected, and the test
 * checks that the document and the printer's output file name are unchanged.
 */
#include "ui/menu_rows.h"
#include "app/editor_control.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {


// Answers the print dialog as a user printing to a PDF file does: the file printer, the
// file's name, then 打印. An empty path cancels the dialog.
std::shared_ptr<testing::DialogRecord> answerPrintDialog(const QString& pdfPath) {
    // The path is captured by value, since the handler runs after this function has returned.
    return testing::whenModalDialog([pdfPath](QWidget* dialog) {
        if (pdfPath.isEmpty()) {
            qobject_cast<QDialog*>(dialog)->reject();
            return;
        }
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        if (!printers || !fileName) {
            qWarning("not the print dialog expected");
            // Rejecting on a mismatch lets the modal dialog end, so the caller gets to its own
            // checks instead of hanging.
            qobject_cast<QDialog*>(dialog)->reject();
            return;
        }
        printers->setCurrentIndex(printers->findText(QStringLiteral("Print to File (PDF)")));
        fileName->setText(pdfPath);
        const auto buttons = dialog->findChildren<QAbstractButton*>();
        for (QAbstractButton* button : buttons) {
            // The comparison includes the mnemonic ampersand, so it depends on the dialog's
            // untranslated button text.
            if (button->text() == QStringLiteral("&Print")) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        qWarning("no Print button");
        qobject_cast<QDialog*>(dialog)->reject();
    });
}

// The PDF's text as pdftotext finds it; pages are separated by form feeds.
QString pdfText(const QString& pdfPath) {
    QProcess process;
    // The final "-" sends the extracted text to standard output instead of a file beside the PDF.
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdfPath, QStringLiteral("-")});
    // A tool that cannot start, runs past 30 seconds or exits with an error gives a text beginning
    // with '<', which the caller tests for.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<pdftotext failed>");
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestPrint : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void printsTheWholeText_data();
    void printsTheWholeText();
    void cancelledDialogPrintsNothing();
};

void TestPrint::printsTheWholeText_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("expectedWords");
    QTest::addColumn<int>("minimumPages");

    QTest::newRow("Chinese and ASCII over CR LF and LF lines")
        << testing::gbk("第一行 Hello\r\n第二行 world\n第三行")
        << QStringList{QStringLiteral("第一行"), QStringLiteral("Hello"), QStringLiteral("第二行"),
                       QStringLiteral("world"), QStringLiteral("第三行")}
        << 1;
    QTest::newRow("empty document still prints one page") << QByteArray() << QStringList() << 1;

    // 300 lines at about fifty a page make about six pages; asking for four leaves room for other
    // font metrics.
    QByteArray manyLines;
    for (int i = 1; i <= 300; ++i)
        manyLines += "line " + QByteArray::number(i) + "\r\n";
    // At the editor's 10.5 points about fifty lines fit on a page; one or two pages would mean
    // the font came out at a fraction of its size.
    QTest::newRow("long document breaks into pages")
        << manyLines << QStringList{QStringLiteral("line 1"), QStringLiteral("line 300")} << 4;

    // One line of 200 repeated words without any line break; the end mark comes last, so finding
    // it shows that the tail was laid out too.
    QByteArray longLine = "start";
    for (int i = 0; i < 200; ++i)
        longLine += testing::gbk(" 词语");
    longLine += testing::gbk(" 结尾标记");
    QTest::newRow("long line wraps instead of running off the page")
        << longLine << QStringList{QStringLiteral("start"), QStringLiteral("结尾标记")} << 1;
}

void TestPrint::printsTheWholeText() {
    QFETCH(QByteArray, document);
    QFETCH(QStringList, expectedWords);
    QFETCH(int, minimumPages);

    testing::IsolatedHome home;
    QTemporaryDir dir;
    // The file name is not ASCII, so the path through the dialog and the printer is tested with
    // such a name as well.
    const QString pdfPath = dir.filePath(QStringLiteral("打印.pdf"));
    ProgramSession session;
    session.start();
    session.editor().loadText(document);

    auto dialog = answerPrintDialog(pdfPath);
    session.runtime().triggerMenuItem(MenuRow::Print);
    QVERIFY(dialog->shown);
    QVERIFY(QFile::exists(pdfPath));

    const QString text = pdfText(pdfPath);
    QVERIFY2(!text.startsWith(u'<'), qPrintable(text));
    // Line breaks and spacing are the layout's; the words and their order are the document's.
    const QString flat = text.simplified();
    qsizetype from = 0;
    for (const QString& word : expectedWords) {
        const qsizetype at = flat.indexOf(word, from);
        QVERIFY2(at >= 0, qPrintable(word + QStringLiteral(" missing in: ") + flat.left(300)));
        from = at + word.size();
    }
    // pdftotext ends each page with a form feed, the last one included, so the count of form feeds
    // is the count of pages, and an empty page still gives one.
    QVERIFY2(text.count(u'\f') >= minimumPages, qPrintable(QString::number(text.count(u'\f'))));
}

void TestPrint::cancelledDialogPrintsNothing() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    session.editor().loadText(testing::gbk("文字"));
    QPrinter& printer = session.runtime().printer();
    // Taken before the dialog opens, as a cancelled dialog must not leave a changed output file
    // behind in the session's printer.
    const QString before = printer.outputFileName();
    auto dialog = answerPrintDialog(QString());
    session.runtime().triggerMenuItem(MenuRow::Print);
    QVERIFY(dialog->shown);
    QCOMPARE(session.editor().text(), testing::gbk("文字"));
    QCOMPARE(printer.outputFileName(), before);
}

QTEST_MAIN(TestPrint)
#include "test_print.moc"
