/*
 * Holds the GBK codec to giving back the bytes it was given: single sequences through gbk::decode
 * and gbk::encode, whole files through decodeDocument and encodeDocument. Small domains are gone
 * through in full, files are drawn at random from seeded generators. Block layout and piece size
 * vary between tests, and they may change how the text is divided but not the bytes written back.
 * The later tests hold a document's parts to each other: the text, the line endings between its
 * blocks, and the byte and line break figures of each block.
 */
#include "text/gbk_codec.h"
#include "text/text_model.h"

#include <QRandomGenerator>
#include <QTest>

class TestGbkCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyOneAndTwoByteSequenceRoundTrips();
    void knownCharacters_data();
    void knownCharacters();
    void everyCharacterComesBack();
    void randomFilesRoundTrip();
    void lineEndingsAreKept_data();
    void lineEndingsAreKept();
    void charactersOutsideGbkBecomeGb18030();
    void blockLayoutsRoundTrip_data();
    void blockLayoutsRoundTrip();
    void cuttingAlwaysAdvances_data();
    void cuttingAlwaysAdvances();
    void piecewiseDecodingMatchesWhole();
    void blockFiguresMatchTheBytes();
};

namespace {

// A document of random lines: ASCII, Chinese, bytes that are no character, and every kind of
// line ending, with the usual one most often.
QByteArray randomDocument(QRandomGenerator& random, int lines) {
    // The NUL is given with its length, since a plain literal would end at it and add an empty
    // piece.
    static const QByteArray pieces[] = {
        "abc", " ", "\xD6\xD0\xCE\xC4", "\xFF", "\x81", QByteArray("\0", 1), "\x81\x30\x84\x36"};
    static const QByteArray endings[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
    QByteArray bytes;
    for (int line = 0; line < lines; ++line) {
        // Zero pieces are possible, so empty lines occur, and with them endings that stand side by
        // side.
        for (int n = random.bounded(12); n > 0; --n)
            bytes += pieces[random.bounded(int(std::size(pieces)))];
        // The last line has an ending only half the time, so files with and without a final line
        // break both occur.
        if (line + 1 < lines || random.bounded(2))
            bytes += endings[random.bounded(int(std::size(endings)))];
    }
    return bytes;
}

} // namespace

void TestGbkCodec::everyOneAndTwoByteSequenceRoundTrips() {
    for (int first = 0; first < 256; ++first) {
        // A lead byte on its own is among these, so bytes that form no character must come back
        // too.
        QByteArray one(1, char(first));
        QCOMPARE(gbk::encode(gbk::decode(one)), one);
        for (int second = 0; second < 256; ++second) {
            QByteArray two;
            two.append(char(first)).append(char(second));
            const QString decoded = gbk::decode(two);
            if (gbk::encode(decoded) != two)
                QFAIL(qPrintable(QStringLiteral("%1 %2 does not round-trip")
                                     .arg(first, 2, 16)
                                     .arg(second, 2, 16)));
            // Two bytes must count as two whether they became one character or two.
            QCOMPARE(gbk::encodedLength(decoded), 2);
            // The decoder takes runs of ASCII eight bytes at a time: the same pair at every
            // place within such a step, among spaces (which no lead byte takes as its trail),
            // decodes to the same characters.
            for (int offset = 0; offset < 8; ++offset) {
                const QByteArray before(offset, ' ');
                const QByteArray after(16, ' ');
                if (gbk::decode(before + two + after) !=
                    QString::fromLatin1(before) + decoded + QString::fromLatin1(after))
                    QFAIL(qPrintable(QStringLiteral("%1 %2 after %3 spaces")
                                         .arg(first, 2, 16)
                                         .arg(second, 2, 16)
                                         .arg(offset)));
            }
        }
    }
}

void TestGbkCodec::knownCharacters_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("abc") << QStringLiteral("abc");
    QTest::newRow("two Chinese characters")
        << QByteArray("\xD6\xD0\xCE\xC4") << QStringLiteral("中文");
    QTest::newRow("ideographic space") << QByteArray("\xA1\xA1") << QStringLiteral("\u3000");
    // An undecodable byte becomes U+F700 plus its value, so D6 is U+F7D6 and encoding can tell
    // which byte to write.
    QTest::newRow("lone lead byte at the end") << QByteArray("a\xD6") << QStringLiteral("a\uF7D6");
    QTest::newRow("0xFF") << QByteArray("\xFF") << QStringLiteral("\uF7FF");
    // 0A is no trail byte, so a broken character at the end of a line does not swallow the line
    // ending.
    QTest::newRow("lead byte before a newline")
        << QByteArray("\xD6\n") << QStringLiteral("\uF7D6\n");
    // Private-use characters GBK gives a pair, and those it gave to the characters they stood
    // for: the vertical forms and CJK ideographs take GB18030's four-byte forms for them, the
    // ones that stood for supplementary ideographs keep their old pairs.
    QTest::newRow("private use, a GBK pair") << QByteArray("\xA3\xA0") << QStringLiteral("\uE5E5");
    QTest::newRow("private use, user-defined area")
        << QByteArray("\xAA\xA1") << QStringLiteral("\uE000");
    QTest::newRow("private use, stood for a vertical comma")
        << QByteArray("\x84\x31\x82\x36") << QStringLiteral("\uE78D");
    QTest::newRow("private use, stood for a vertical ideographic full stop")
        << QByteArray("\x84\x31\x82\x38") << QStringLiteral("\uE78E");
    QTest::newRow("private use, stood for U+9FB4")
        << QByteArray("\x82\x35\x90\x37") << QStringLiteral("\uE81E");
    QTest::newRow("private use, stood for U+9FBB")
        << QByteArray("\x82\x35\x91\x34") << QStringLiteral("\uE864");
    QTest::newRow("private use, stood for U+20087")
        << QByteArray("\xFE\x51") << QStringLiteral("\uE816");
    QTest::newRow("private use, stood for U+241FE")
        << QByteArray("\xFE\x91") << QStringLiteral("\uE855");
    QTest::newRow("the last private-use character")
        << QByteArray("\x84\x30\x81\x30") << QStringLiteral("\uF8FF");
    // An ordinary character with bytes of its own. It does not stand for undecodable bytes, as it
    // could not say which byte it replaced.
    QTest::newRow("replacement character")
        << QByteArray("\x84\x31\xA4\x37") << QStringLiteral("\uFFFD");
}

void TestGbkCodec::knownCharacters() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(gbk::decode(bytes), text);
    // The stricter direction: where several byte forms might serve, the encoder has to pick this
    // one.
    QCOMPARE(gbk::encode(text), bytes);
}

// Every character of the Basic Multilingual Plane but the ones the editor keeps for itself
// (the line separator and the markers the text widget turns into others, placeholders of
// undecodable bytes) has bytes that decode to it and to nothing else.
void TestGbkCodec::everyCharacterComesBack() {
    // A 32-bit counter, because a 16-bit one would wrap from FFFF to 0 and the loop would never
    // end.
    for (char32_t code = 0; code < 0x10000; ++code) {
        const QChar ch{char16_t(code)};
        // Surrogates are skipped since half a pair is no character; a whole pair is covered by the
        // emoji test.
        if (ch.isSurrogate() || gbk::isPlaceholder(ch) || code == 0x2028 || code == 0x2029 ||
            code == 0xFDD0 || code == 0xFDD1 || code == 0xFFFC)
            continue;
        const QByteArray bytes = gbk::encode(QStringView(&ch, 1));
        if (gbk::decode(bytes) != QString(ch) ||
            gbk::encodedLength(QStringView(&ch, 1)) != bytes.size())
            QFAIL(qPrintable(QStringLiteral("U+%1 does not come back").arg(uint(code), 4, 16)));
    }
}

void TestGbkCodec::randomFilesRoundTrip() {
    QRandomGenerator random(936);
    for (int round = 0; round < 200; ++round) {
        // Left unfilled because the loop below writes every byte.
        QByteArray bytes(random.bounded(1, 4000), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        const DecodedDocument document = decodeDocument(bytes);
        QCOMPARE(encodeDocument(document), bytes);
        QCOMPARE(gbk::encode(gbk::decode(bytes)), bytes);
        // Written as UTF-8 through the table of pairs: the UTF-8 of the text decoded.
        QByteArray utf8 = "kept";
        // The function appends, so the "kept" already in utf8 has to be there afterwards, ahead of
        // the converted text.
        gbk::appendDecodedAsUtf8(bytes, utf8,
                                 [](QStringView text, QByteArray& out) { out += text.toUtf8(); });
        QCOMPARE(utf8, "kept" + gbk::decode(bytes).toUtf8());
    }
}

void TestGbkCodec::lineEndingsAreKept_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd");
    // Four endings: CR, CR LF, LF, CR. A CR joins only an LF that comes directly behind it.
    QTest::newRow("CR before CRLF") << QByteArray("\r\r\n\n\r");
    QTest::newRow("trailing newline") << QByteArray("line\n");
    // The length is given because the bytes hold a NUL, at which a plain literal would stop.
    QTest::newRow("NUL bytes") << QByteArray("a\0b\r\n", 5);
}

void TestGbkCodec::lineEndingsAreKept() {
    QFETCH(QByteArray, bytes);
    const DecodedDocument document = decodeDocument(bytes);
    QCOMPARE(encodeDocument(document), bytes);
    // Lines are cut after each character here, and the cuts must add no bytes when written.
    const DecodedDocument split = decodeDocument(bytes, 1);
    QCOMPARE(encodeDocument(split), bytes);
}

void TestGbkCodec::charactersOutsideGbkBecomeGb18030() {
    // Hangul and emoji are not in GBK at all.
    QCOMPARE(gbk::encode(u"\uAC00").size(), 4);
    QCOMPARE(gbk::decode(gbk::encode(u"\uAC00")), QStringLiteral("\uAC00"));
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QByteArray bytes = gbk::encode(emoji);
    QCOMPARE(bytes.size(), 4);
    // The emoji is two UTF-16 units but one four-byte sequence, so the length must be counted by
    // the pair, not by the unit.
    QCOMPARE(gbk::encodedLength(emoji), 4);
    QCOMPARE(gbk::decode(bytes), emoji);
}

void TestGbkCodec::blockLayoutsRoundTrip_data() {
    QTest::addColumn<qsizetype>("blockBytes");
    QTest::addColumn<qsizetype>("maxLineLength");
    // Zero switches a limit off: no grouping of lines into blocks, or no cutting of long ones.
    QTest::newRow("a line per block") << qsizetype(0) << qsizetype(0);
    QTest::newRow("lines grouped") << qsizetype(40) << qsizetype(0);
    QTest::newRow("long lines cut") << qsizetype(0) << qsizetype(5);
    QTest::newRow("grouped and cut") << qsizetype(40) << qsizetype(5);
}

void TestGbkCodec::blockLayoutsRoundTrip() {
    QFETCH(qsizetype, blockBytes);
    QFETCH(qsizetype, maxLineLength);
    // Seeded from the layout, so each row has documents of its own and the same ones on each run.
    QRandomGenerator random(blockBytes * 100 + maxLineLength);
    for (int round = 0; round < 100; ++round) {
        const QByteArray bytes = randomDocument(random, random.bounded(1, 30));
        const DecodedDocument document =
            decodeDocument(bytes, BlockLayout{blockBytes, maxLineLength});
        QCOMPARE(encodeDocument(document), bytes);
        // Each line feed in the text separates two blocks and has one entry that tells which
        // ending, if any, it stands for.
        QCOMPARE(document.endings.size(), size_t(document.text.count(u'\n')));
        // U+2028 only ever stands for the usual ending.
        if (blockBytes == 0)
            QVERIFY(!document.text.contains(QChar(lineSeparator)));
    }
}

void TestGbkCodec::cuttingAlwaysAdvances_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<qsizetype>("maxLineLength");
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // A cut at 1 would split the pair, and moving it back would reach 0 and repeat forever, so it
    // has to move forwards.
    QTest::newRow("cut length 1, the line starts with a surrogate pair")
        << emoji + QStringLiteral("ab") << qsizetype(1);
    QTest::newRow("cut length 1, pairs only") << emoji + emoji + emoji << qsizetype(1);
    QTest::newRow("cut length 2, a pair across the cut")
        << QStringLiteral("a") + emoji + emoji << qsizetype(2);
    // A cut at 3 falls inside the first pair, so the pieces are "ab", the emoji with "c", and the
    // last emoji.
    QTest::newRow("cut length 3, pairs and letters")
        << QStringLiteral("ab") + emoji + QStringLiteral("c") + emoji << qsizetype(3);
}

void TestGbkCodec::cuttingAlwaysAdvances() {
    QFETCH(QString, line);
    QFETCH(qsizetype, maxLineLength);
    // A real ending and one more line follow, so cuts and a true line break meet in the same
    // document.
    const QByteArray bytes = gbk::encode(line) + "\r\nz";
    const DecodedDocument document = decodeDocument(bytes, maxLineLength);
    QCOMPARE(encodeDocument(document), bytes);
    // No piece begins or ends inside a surrogate pair, and each holds at most one pair more
    // than the cut length allows.
    const QStringList pieces = document.text.split(u'\n');
    for (const QString& piece : pieces) {
        // Must come first, as front() and back() need a character. An empty piece would also mean
        // a cut that did not advance.
        QVERIFY(!piece.isEmpty());
        QVERIFY(!piece.front().isLowSurrogate());
        QVERIFY(!piece.back().isHighSurrogate());
        // A pair cannot be divided, so 2 is the smallest limit that can hold, even for a cut
        // length of 1.
        QVERIFY(piece.size() <= std::max<qsizetype>(maxLineLength, 2));
    }
}

void TestGbkCodec::piecewiseDecodingMatchesWhole() {
    QRandomGenerator random(2028);
    for (int round = 0; round < 200; ++round) {
        const QByteArray bytes = randomDocument(random, random.bounded(1, 20));
        // Grouping and cutting are each on or off, which gives four layouts over the rounds.
        const BlockLayout layout{random.bounded(2) ? 30 : 0, random.bounded(2) ? 7 : 0};
        const DecodedDocument whole = decodeDocument(bytes, layout);
        // Cut anywhere: inside a character, between CR and LF, inside a long line.
        DecodedDocument pieces;
        // One decoder serves all pieces, since it has to carry what a piece leaves open over to
        // the next.
        DocumentDecoder decoder(layout);
        for (qsizetype done = 0; done < bytes.size();) {
            // Pieces of 1 to 5 bytes, the last one shortened to what is left. An empty document
            // skips the loop and only calls finish.
            const qsizetype size = std::min<qsizetype>(random.bounded(1, 6), bytes.size() - done);
            decoder.decode(QByteArrayView(bytes).sliced(done, size), pieces);
            done += size;
        }
        // A last CR or lead byte can only be settled once no more bytes come, so the comparison
        // has to wait for this.
        decoder.finish(pieces);
        QCOMPARE(pieces.text, whole.text);
        QVERIFY(pieces.endings == whole.endings);
        QCOMPARE(pieces.usualEnding, whole.usualEnding);
        QCOMPARE(pieces.blocks.size(), whole.blocks.size());
    }
}

void TestGbkCodec::blockFiguresMatchTheBytes() {
    QRandomGenerator random(936936);
    for (int round = 0; round < 100; ++round) {
        const QByteArray bytes = randomDocument(random, random.bounded(1, 30));
        const DecodedDocument document = decodeDocument(bytes, BlockLayout{25, 6});
        const QStringList blocks = document.text.split(u'\n');
        // Splitting at line feeds must give as many blocks as there are figures, which also keeps
        // the index below in range.
        QCOMPARE(size_t(blocks.size()), document.blocks.size());
        qint64 total = 0;
        qint64 lineBreaks = 0;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const BlockInfo& info = document.blocks[size_t(i)];
            // There is one ending fewer than there are blocks. Soft adds no bytes, so it serves
            // for the last block.
            const LineEnding ending =
                i + 1 < blocks.size() ? document.endings[size_t(i)] : LineEnding::Soft; // none
            // A block's bytes include the ending behind it. The usual ending is passed in because
            // U+2028 within a block stands for it and counts with its length.
            QCOMPARE(qsizetype(info.bytes),
                     blockByteLength(blocks[i], document.usualEnding) + lineEndingLength(ending));
            total += info.bytes;
            lineBreaks += info.lineBreaks;
        }
        // Holds only if each byte belongs to exactly one block, endings included.
        QCOMPARE(total, bytes.size());
        // Every CR LF, LF and lone CR is one line break; the cuts are none.
        QByteArray normalized = bytes;
        // CR LF has to be replaced first; otherwise its CR would become a second line feed and the
        // break would count twice.
        normalized.replace("\r\n", "\n").replace('\r', '\n');
        QCOMPARE(lineBreaks, normalized.count('\n'));
    }
}

// Runs without an application object, as nothing in these tests needs an event loop.
QTEST_APPLESS_MAIN(TestGbkCodec)
#include "test_gbk_codec.moc"
