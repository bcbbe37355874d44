/*
 * Checks that bytes decoded from GBK encode back to the same bytes, including bytes that form no
 * valid character. Exhaustive short sequences and fixed examples exercise the bare codec, line
 * endings exercise the document functions, and random buffers go through both. Characters outside
 * GBK are tested from the other direction, starting with text. The tests share no state, so they
 * can run in any order.
 */
#include "app/gbk_codec.h"
#include "app/text_model.h"

#include <QRandomGenerator>
#include <QTest>

class TestGbkCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyOneAndTwoByteSequenceRoundTrips();
    void knownCharacters_data();
    void knownCharacters();
    void randomFilesRoundTrip();
    void lineEndingsAreKept_data();
    void lineEndingsAreKept();
    void charactersOutsideGbkBecomeGb18030();
};

void TestGbkCodec::everyOneAndTwoByteSequenceRoundTrips() {
    for (int first = 0; first < 256; ++first) {
        QByteArray one(1, char(first));
        QCOMPARE(gbk::encode(gbk::decode(one)), one);
        // A pair may decode to one character, as D6 D0 does, or to two, as 61 62 does ("ab"). Its
        // encoded length has to be 2 either way.
        for (int second = 0; second < 256; ++second) {
            QByteArray two;
            two.append(char(first)).append(char(second));
            const QString decoded = gbk::decode(two);
            if (gbk::encode(decoded) != two)
                QFAIL(qPrintable(QStringLiteral("%1 %2 does not round-trip")
                                     .arg(first, 2, 16).arg(second, 2, 16)));
            QCOMPARE(gbk::encodedLength(decoded), 2);
        }
    }
}

void TestGbkCodec::knownCharacters_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("abc") << QStringLiteral("abc");
    QTest::newRow("two Chinese characters") << QByteArray("\xD6\xD0\xCE\xC4")
                                            << QStringLiteral("中文");
    QTest::newRow("ideographic space") << QByteArray("\xA1\xA1") << QStringLiteral("\u3000");
    // A byte that belongs to no character becomes U+F700 plus its value, so D6 gives U+F7D6 and
    // encoding can restore it.
    QTest::newRow("lone lead byte at the end")
        << QByteArray("a\xD6") << QStringLiteral("a\uF7D6");
    QTest::newRow("0xFF") << QByteArray("\xFF") << QStringLiteral("\uF7FF");
    // A newline can't be the second byte of a GBK character, so it has to survive as a character
    // of its own or two lines would merge.
    QTest::newRow("lead byte before a newline") << QByteArray("\xD6\n") << QStringLiteral("\uF7D6\n");
}

void TestGbkCodec::knownCharacters() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(gbk::decode(bytes), text);
    QCOMPARE(gbk::encode(text), bytes);
}

void TestGbkCodec::randomFilesRoundTrip() {
    // The fixed seed yields the same buffers on every run, so a failure can be repeated.
    QRandomGenerator random(936);
    for (int round = 0; round < 200; ++round) {
        // The upper bound is exclusive: sizes run from 1 to 3999. The loop below fills every byte
        // left uninitialized here.
        QByteArray bytes(random.bounded(1, 4000), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        const DecodedDocument document = decodeDocument(bytes);
        QCOMPARE(encodeDocument(document), bytes);
        QCOMPARE(gbk::encode(gbk::decode(bytes)), bytes);
    }
}

void TestGbkCodec::lineEndingsAreKept_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd");
    // Reads as CR, CRLF, LF, CR, with no text between the endings.
    QTest::newRow("CR before CRLF") << QByteArray("\r\r\n\n\r");
    QTest::newRow("trailing newline") << QByteArray("line\n");
    // The explicit length keeps all five bytes; without it the array would end at the NUL and hold
    // just "a".
    QTest::newRow("NUL bytes") << QByteArray("a\0b\r\n", 5);
}

void TestGbkCodec::lineEndingsAreKept() {
    QFETCH(QByteArray, bytes);
    const DecodedDocument document = decodeDocument(bytes);
    QCOMPARE(encodeDocument(document), bytes);
    // Whatever the second argument changes in the decoded document, the bytes written back must
    // stay the same.
    const DecodedDocument split = decodeDocument(bytes, 1);
    QCOMPARE(encodeDocument(split), bytes);
}

void TestGbkCodec::charactersOutsideGbkBecomeGb18030() {
    // Hangul and emoji are not in GBK at all.
    QCOMPARE(gbk::encode(u"\uAC00").size(), 4);
    QCOMPARE(gbk::decode(gbk::encode(u"\uAC00")), QStringLiteral("\uAC00"));
    // The emoji is two UTF-16 units but one code point, so the surrogate pair has to be encoded
    // together, into four bytes in total.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QByteArray bytes = gbk::encode(emoji);
    QCOMPARE(bytes.size(), 4);
    QCOMPARE(gbk::encodedLength(emoji), 4);
    QCOMPARE(gbk::decode(bytes), emoji);
}

QTEST_APPLESS_MAIN(TestGbkCodec)
#include "test_gbk_codec.moc"
