/*
 * Checks the texts the editor shows for counts, caret, pointer, date and time against exact
 * strings. The expected values pin the details a user would see: the leading space of the panels,
 * whole or half character counts, numbers without separators, and date and time parts without zero
 * padding.
 */
#include "editor/formatting.h"

#include <QTest>

class TestEditorFormatting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test matches this table to characterCount() by the _data suffix and runs the test once
    // per row, so both slots must be renamed together.
    void characterCount_data();
    void characterCount();
    void otherPanels();
    void date_data();
    void date();
    void time_data();
    void time();
};

void TestEditorFormatting::characterCount_data() {
    QTest::addColumn<qint64>("byteLength");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << qint64(0) << QStringLiteral(" 0字");
    // The panel counts two bytes as one character, so an odd length ends in .5: 3 bytes give 1.5,
    // while 12 give a plain 6.
    QTest::newRow("one single-byte character is a half") << qint64(1) << QStringLiteral(" 0.5字");
    QTest::newRow("three ASCII letters") << qint64(3) << QStringLiteral(" 1.5字");
    QTest::newRow("whole number without a fraction") << qint64(12) << QStringLiteral(" 6字");
    // 104857601 / 2 = 52428800.5 needs nine digits, which a default six-digit floating-point
    // format would turn into an exponent.
    QTest::newRow("100 MB: no exponent, no separators")
        << qint64(104857601) << QStringLiteral(" 52428800.5字");
    QTest::newRow("beyond 32 bits")
        << qint64(10000000000001) << QStringLiteral(" 5000000000000.5字");
}

void TestEditorFormatting::characterCount() {
    QFETCH(qint64, byteLength);
    QFETCH(QString, expected);
    QCOMPARE(formatting::characterCountPanel(byteLength), expected);
}

void TestEditorFormatting::otherPanels() {
    QCOMPARE(formatting::lineCountPanel(12), QStringLiteral(" 12行"));
    QCOMPARE(formatting::lineCountPanel(1234567), QStringLiteral(" 1234567行"));
    QCOMPARE(formatting::caretPanel(0), QStringLiteral(" 0字符"));
    QCOMPARE(formatting::caretPanel(52428800), QStringLiteral(" 52428800字符"));
    QCOMPARE(formatting::pointerPanel(QPoint(1920, 5)),
             QStringLiteral(" 横向：1920像素  纵向：5像素"));
    // Coordinates may be negative, and the sign must survive.
    QCOMPARE(formatting::pointerPanel(QPoint(-3, 0)), QStringLiteral(" 横向：-3像素  纵向：0像素"));
}

void TestEditorFormatting::date_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two-digit month and day")
        << QDate(2026, 12, 13) << QStringLiteral("2026年12月13日");
    QTest::newRow("no leading zeros") << QDate(2027, 1, 5) << QStringLiteral("2027年1月5日");
}

void TestEditorFormatting::date() {
    QFETCH(QDate, date);
    QFETCH(QString, expected);
    QCOMPARE(formatting::dateText(date), expected);
}

void TestEditorFormatting::time_data() {
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no leading zeros") << 9 << 5 << 7 << QStringLiteral("9时5分7秒");
    QTest::newRow("midnight") << 0 << 0 << 0 << QStringLiteral("0时0分0秒");
    QTest::newRow("last second of the day") << 23 << 59 << 59 << QStringLiteral("23时59分59秒");
}

void TestEditorFormatting::time() {
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(QString, expected);
    QCOMPARE(formatting::timeText(hour, minute, second), expected);
}

QTEST_GUILESS_MAIN(TestEditorFormatting)
#include "test_editor_formatting.moc"
