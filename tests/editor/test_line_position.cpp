/*
 * Checks the lookup that turns a 1-based line number into the byte offset where that line starts,
 * with -1 for a line that does not exist. A table covers the edge cases by hand, and a randomized
 * test compares the lookup with a simple walk over the same text.
 */
#include "editor/line_position.h"

#include <QTest>

class TestLinePosition : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineStartOffset_data();
    void lineStartOffset();
    void agreesWithAPlainWalk();
};

void TestLinePosition::lineStartOffset_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<qint64>("offset");
    QTest::newRow("empty text has line 1") << QByteArray() << qint64(1) << qint64(0);
    QTest::newRow("empty text has no line 2") << QByteArray() << qint64(2) << qint64(-1);
    QTest::newRow("line 0 does not exist") << QByteArray("a\nb") << qint64(0) << qint64(-1);
    QTest::newRow("negative line") << QByteArray("a\nb") << qint64(-3) << qint64(-1);
    QTest::newRow("LF") << QByteArray("ab\ncd\nef") << qint64(3) << qint64(6);
    QTest::newRow("CR LF counts once") << QByteArray("ab\r\ncd\r\nef") << qint64(3) << qint64(8);
    QTest::newRow("lone CR") << QByteArray("ab\rcd\ref") << qint64(3) << qint64(6);
    QTest::newRow("mixed endings") << QByteArray("a\r\nb\rc\nd") << qint64(4) << qint64(7);
    QTest::newRow("CR then LF of the next line")
        << QByteArray("a\r\r\nb") << qint64(3) << qint64(4);
    QTest::newRow("ending at the end makes an empty line")
        << QByteArray("a\n") << qint64(2) << qint64(2);
    QTest::newRow("lone CR at the end makes an empty line")
        << QByteArray("a\r") << qint64(2) << qint64(2);
    QTest::newRow("past the last line") << QByteArray("a\nb") << qint64(3) << qint64(-1);
    QTest::newRow("empty lines") << QByteArray("\n\n\n") << qint64(4) << qint64(3);
    // GBK trail bytes are never CR or LF, so a double-byte character cannot end a line.
    QTest::newRow("GBK text") << QByteArray("\xd6\xd0\n\xce\xc4") << qint64(2) << qint64(3);
}

void TestLinePosition::lineStartOffset() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, line);
    QFETCH(qint64, offset);
    QCOMPARE(lines::lineStartOffset(text, line), offset);
}

// Random texts of the three endings, every line of each checked against a byte-by-byte walk.
void TestLinePosition::agreesWithAPlainWalk() {
    // A fixed seed repeats the same texts on every run with the same C library, so a failure can
    // be reproduced.
    std::srand(16);
    const char alphabet[] = {'a', '\r', '\n', 'b'};
    for (int round = 0; round < 300; ++round) {
        QByteArray text;
        const int length = std::rand() % 40;
        for (int i = 0; i < length; ++i)
            text += alphabet[std::rand() % 4];
        std::vector<qint64> starts{0};
        for (qint64 i = 0; i < text.size(); ++i) {
            // A CR counts only when no LF follows: in "a\r\nb" the CR at 1 is skipped and the LF
            // at 2 records start 3.
            if (text[i] == '\n' ||
                (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
                starts.push_back(i + 1);
        }
        // Goes one line past the last, where -1 is expected.
        for (qint64 line = 1; line <= qint64(starts.size()) + 1; ++line) {
            const qint64 expected = line <= qint64(starts.size()) ? starts[line - 1] : -1;
            QCOMPARE(lines::lineStartOffset(text, line), expected);
        }
    }
}

QTEST_APPLESS_MAIN(TestLinePosition)
#include "test_line_position.moc"
