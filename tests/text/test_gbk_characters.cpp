/*
 * Checks where characters begin in GBK bytes and where long lines are cut, both as bytes in rows
 * and as UTF-16 text in pieces. Tables settle the small cases by hand. For random bytes a plain
 * walk from the first byte is the reference that the fast scans and the index must agree with,
 * while random row cuts are held to their limits and to the cuts of a part of the same line. The
 * generators have fixed seeds, so a failure comes back on the next run.
 */
#include "text/gbk_characters.h"
#include "text/long_lines.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

class TestGbkCharacters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void characterStart_data();
    void characterStart();
    void countFourByteSequences_data();
    void countFourByteSequences();
    void randomBytesAgreeWithAPlainWalk();
    void rowCuts_data();
    void rowCuts();
    void rowCutsOfAPartAreTheLines();
    void cutPositions_data();
    void cutPositions();
};

namespace {

using Offsets = std::vector<qsizetype>;

// The character starts of bytes by the rule spelled out byte by byte, from the first byte on.
Offsets plainStarts(QByteArrayView bytes, qsizetype* fourByteSequences = nullptr) {
    // Past the end this gives 0, which is neither a lead byte, a digit nor a trail byte.
    auto at = [&](qsizetype i) { return i < bytes.size() ? uchar(bytes[i]) : uchar(0); };
    auto lead = [](uchar b) { return b >= 0x81 && b <= 0xFE; };
    auto digit = [](uchar b) { return b >= '0' && b <= '9'; };
    Offsets starts;
    qsizetype sequences = 0;
    // The step is taken in the body, since it is the length of the character found: 1, 2 or 4.
    for (qsizetype i = 0; i < bytes.size();) {
        starts.push_back(i);
        // A trail byte is 0x40 or more and a digit is 0x39 or less, so a pair and a four-byte
        // sequence can never both match at one place.
        if (lead(at(i)) && i + 1 < bytes.size() && at(i + 1) >= 0x40 && at(i + 1) != 0x7F &&
            at(i + 1) != 0xFF) {
            i += 2;
        } else if (lead(at(i)) && i + 3 < bytes.size() && digit(at(i + 1)) && lead(at(i + 2)) &&
                   digit(at(i + 3))) {
            i += 4;
            ++sequences;
        } else {
            // ASCII, FF and a lead byte with no fitting follower stand alone. For 81 30 84 at the
            // end, 81 is taken alone and the walk goes on at 30.
            i += 1;
        }
    }
    if (fourByteSequences)
        *fourByteSequences = sequences;
    return starts;
}

} // namespace

void TestGbkCharacters::characterStart_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Offsets>("starts"); // the start of the character of each byte

    QTest::newRow("ASCII") << QByteArray("ab") << Offsets{0, 1};
    // The literal is split before A because a hex escape takes all the hex digits behind it: \x41A
    // would be a single escape.
    QTest::newRow("a pair whose trail byte is a letter")
        << QByteArray("\xD6\x41" "A") << Offsets{0, 0, 2};
    QTest::newRow("a lone lead byte at the end") << QByteArray("a\xD6") << Offsets{0, 1};
    QTest::newRow("a lead byte before DEL") << QByteArray("\xD6\x7F") << Offsets{0, 1};
    QTest::newRow("FF is never a lead byte") << QByteArray("\xFF\x41") << Offsets{0, 1};
    QTest::newRow("a four-byte sequence")
        << QByteArray("a\x81\x30\x84\x36" "b") << Offsets{0, 1, 1, 1, 1, 5};
    // With the fourth byte missing nothing is joined: 81 is alone, 30 is a digit, and 84 is a lone
    // lead byte.
    QTest::newRow("a four-byte sequence the end cuts")
        << QByteArray("\x81\x30\x84") << Offsets{0, 1, 2};
    QTest::newRow("lead, digit, then no lead: a byte and a digit")
        << QByteArray("\x81\x30\x41\x36") << Offsets{0, 1, 2, 3};
    // Each byte here could be a lead or a trail byte, so only the distance from the start of the
    // run tells which it is. The fifth has no partner.
    QTest::newRow("a run of lead bytes goes in pairs")
        << QByteArray("\xD6\xD0\xD6\xD0\xD6") << Offsets{0, 0, 2, 2, 4};
    // 20 is neither a trail byte nor a digit, so a character begins there and another right behind
    // it, whatever came before.
    QTest::newRow("a pair of lead bytes behind a byte below 0x30")
        << QByteArray("\x81\x20\xD6\xD0") << Offsets{0, 1, 2, 2};
    QTest::newRow("a digit behind a lead byte that ends a pair")
        << QByteArray("\xD6\xD0\x81\x30\x84\x36") << Offsets{0, 0, 2, 2, 2, 2};
    QTest::newRow("two sequences back to back")
        << QByteArray("\x81\x30\x84\x36\x81\x30\x84\x37") << Offsets{0, 0, 0, 0, 4, 4, 4, 4};
}

void TestGbkCharacters::characterStart() {
    QFETCH(QByteArray, bytes);
    QFETCH(Offsets, starts);
    QCOMPARE(qsizetype(starts.size()), bytes.size());
    // Every offset is asked, not just the starts, so an offset inside a character must lead back
    // to its first byte.
    for (qsizetype offset = 0; offset < bytes.size(); ++offset)
        QCOMPARE(gbk::characterStart(bytes, offset), starts[size_t(offset)]);
    // An offset at or past the end gives the size, not an offset outside the bytes.
    QCOMPARE(gbk::characterStart(bytes, bytes.size()), bytes.size());
    QCOMPARE(gbk::characterStart(bytes, bytes.size() + 3), bytes.size());
    gbk::CharacterStarts index(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
    // Asked from the last byte to the first, so that the index cannot rely on questions that only
    // move forwards.
    for (qsizetype offset = bytes.size() - 1; offset >= 0; --offset)
        QCOMPARE(index.contains(offset), starts[size_t(offset)] == offset);
}

void TestGbkCharacters::countFourByteSequences_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("count");

    QTest::newRow("none") << QByteArray("ab\xD6\xD0") << qsizetype(0);
    QTest::newRow("one") << QByteArray("\x81\x30\x84\x36") << qsizetype(1);
    QTest::newRow("cut by the end") << QByteArray("\x81\x30\x84") << qsizetype(0);
    // D0 30 84 36 has the shape of a sequence, but D0 is the trail byte of D6 D0. A search for the
    // shape alone would count one here.
    QTest::newRow("a digit behind a pair is no sequence")
        << QByteArray("\xD6\xD0\x30\x84\x36") << qsizetype(0);
    QTest::newRow("a sequence behind a pair")
        << QByteArray("\xD6\xD0\x81\x30\x84\x36") << qsizetype(1);
    // 7F is no trail byte, so the first 81 stands alone and the second is free to begin a
    // sequence.
    QTest::newRow("a sequence behind a lone lead byte")
        << QByteArray("\x81\x7F\x81\x30\x84\x36") << qsizetype(1);
    QTest::newRow("the digits of a pair's neighbour") // 81 30 starts no sequence: 30 31 follow
        << QByteArray("\x81\x30\x30\x31") << qsizetype(0);
}

void TestGbkCharacters::countFourByteSequences() {
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, count);
    QCOMPARE(gbk::countFourByteSequences(bytes), count);
}

// Bytes drawn from those that decide the walk: ASCII, a byte below 0x30, digits, lead bytes,
// trail bytes, DEL and FF, so that pairs, sequences and their near misses come often. Every
// other round is Chinese-like: long runs of lead-range bytes with now and then another.
void TestGbkCharacters::randomBytesAgreeWithAPlainWalk() {
    static const uchar alphabet[] = {' ', 'A', '0', '5', 0x81, 0x84, 0xD6, 0xFE, 0x7F, 0xFF, 0x40};
    static const uchar leads[] = {0x81, 0x84, 0xD6, 0xFE};
    QRandomGenerator random(936);
    for (int round = 0; round < 3000; ++round) {
        // Long runs of lead-range bytes are where the start of a character is hardest to find from
        // the middle.
        const bool chinese = round % 2;
        QByteArray bytes;
        for (int n = random.bounded(chinese ? 300 : 100); n > 0; --n) { // vectors of fast scans
            if (chinese && random.bounded(40) != 0)
                bytes += char(leads[random.bounded(int(std::size(leads)))]);
            else
                bytes += char(alphabet[random.bounded(int(std::size(alphabet)))]);
        }
        qsizetype sequences = 0;
        const Offsets starts = plainStarts(bytes, &sequences);
        std::vector<bool> isStart(size_t(bytes.size()), false);
        for (qsizetype s : starts)
            isStart[size_t(s)] = true;
        // The failing bytes go into the message in hex, so that a case can be copied into a table.
        const QByteArray shown = bytes.toHex(' ');
        QVERIFY2(gbk::countFourByteSequences(bytes) == sequences, shown.constData());
        qsizetype expected = 0;
        // Carries the latest start forward: with starts at 0 and 2, the offsets 0, 1, 2 expect 0,
        // 0, 2.
        for (qsizetype offset = 0; offset < bytes.size(); ++offset) {
            expected = isStart[size_t(offset)] ? offset : expected;
            QVERIFY2(gbk::characterStart(bytes, offset) == expected, shown.constData());
        }
        // The index answers in any order: forwards, backwards, and at random.
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        // One index for each order of questions, so that what an index may remember from one order
        // cannot help or spoil another.
        gbk::CharacterStarts forward(data, bytes.size()), backward(data, bytes.size()),
            anyOrder(data, bytes.size()), skipping(data, bytes.size());
        // Forwards in steps, as a search asks about its hits.
        for (qsizetype offset = random.bounded(8); offset < bytes.size();
             offset += 1 + random.bounded(48))
            QVERIFY2(skipping.contains(offset) == isStart[size_t(offset)], shown.constData());
        for (qsizetype offset = 0; offset < bytes.size(); ++offset) {
            QVERIFY2(forward.contains(offset) == isStart[size_t(offset)], shown.constData());
            const qsizetype back = bytes.size() - 1 - offset;
            QVERIFY2(backward.contains(back) == isStart[size_t(back)], shown.constData());
            // The range is never empty here, since the loop does not run for zero bytes.
            const qsizetype any = random.bounded(bytes.size());
            QVERIFY2(anyOrder.contains(any) == isStart[size_t(any)], shown.constData());
        }
    }
}

void TestGbkCharacters::rowCuts_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qsizetype>("rowBytes");
    QTest::addColumn<Offsets>("cuts");
    const QByteArray zhong = "\xD6\xD0";     // 中
    const QByteArray four = "\x94\x39\xFC\x36"; // a GB18030 four-byte sequence
    // A line of exactly rowBytes has no cut: the end of the line is not one.
    QTest::newRow("no longer than a row") << QByteArray("abcd") << qsizetype(4) << Offsets{};
    QTest::newRow("a byte more") << QByteArray("abcde") << qsizetype(4) << Offsets{4};
    QTest::newRow("every row") << QByteArray("abcdefghij") << qsizetype(4) << Offsets{4, 8};
    // Byte 4 is the second of the character at 3, so the cut moves back to 3. The next one is at
    // 8, not 7: the places are multiples of rowBytes from the start of the line, not from the
    // previous cut.
    QTest::newRow("a character across the cut begins the row")
        << "abc" + zhong + "defg" << qsizetype(4) << Offsets{3, 8};
    // Byte 4 lies inside the sequence that begins at 2, which leaves the second row 6 bytes long,
    // from 2 to 8.
    QTest::newRow("a four-byte sequence across the cut")
        << "ab" + four + "cdefgh" << qsizetype(4) << Offsets{2, 8};
    // A row is rowBytes long but for the end of the character across its end, three bytes at
    // most.
    QTest::newRow("two-byte characters only, the last row longer")
        << zhong + zhong + zhong + zhong + zhong << qsizetype(5) << Offsets{4};
    QTest::newRow("a row of 0 never cuts") << QByteArray("abcdefgh") << qsizetype(0) << Offsets{};
}

void TestGbkCharacters::rowCuts() {
    QFETCH(QByteArray, line);
    QFETCH(qsizetype, rowBytes);
    QFETCH(Offsets, cuts);
    // The middle argument is where the bytes begin in their line, 0 for a whole line.
    QCOMPARE(longlines::rowCuts(line, 0, rowBytes), cuts);
}

// The rows of any part of a line that begins at a row are the rows of the whole line there.
void TestGbkCharacters::rowCutsOfAPartAreTheLines() {
    QRandomGenerator random(8192);
    // The broken pieces join with what follows them: 81 before "a" is a pair, so the characters
    // are not simply the pieces.
    const QByteArray pieces[] = {"a", "7", "\xD6\xD0", "\x94\x39\xFC\x36",
                                 "\x81", "\x81\x30", "\xFF"};
    for (int round = 0; round < 200; ++round) {
        QByteArray line;
        for (int n = random.bounded(1, 120); n > 0; --n)
            line += pieces[random.bounded(int(std::size(pieces)))];
        // At least 4, the longest character, so that two neighbouring multiples never fall within
        // one character and the cuts keep growing.
        const qsizetype rowBytes = random.bounded(4, 24);
        const std::vector<qsizetype> whole = longlines::rowCuts(line, 0, rowBytes);
        qsizetype previous = 0;
        for (const qsizetype cut : whole) {
            QVERIFY(cut > previous && cut < line.size());
            // A row may begin up to three bytes before its multiple of rowBytes, when a four-byte
            // sequence lies across it, and is longer by as much.
            QVERIFY(cut - previous <= rowBytes + 3);
            QCOMPARE(gbk::characterStart(line, cut), cut);
            previous = cut;
        }
        QVERIFY(line.size() - previous <= rowBytes + 3);
        if (whole.empty())
            continue;
        const size_t first = size_t(random.bounded(int(whole.size())));
        // May equal first, which makes the part empty, or whole.size(), which makes it run to the
        // end of the line.
        const size_t last = first + size_t(random.bounded(int(whole.size() - first) + 1));
        const qsizetype from = whole[first];
        const qsizetype to = last < whole.size() ? whole[last] : line.size();
        // Only the cuts strictly inside the part, counted from its start. With cuts at 4, 8, 12
        // and a part from 4 to 12, that is 4 alone.
        Offsets expected;
        for (size_t i = first + 1; i < last; ++i)
            expected.push_back(whole[i] - from);
        // Passing from keeps the part on the line's multiples. In a line cut at 3 and 8 with rows
        // of 4, the part from 3 has its cut 5 bytes in, not 4.
        QCOMPARE(longlines::rowCuts(QByteArrayView(line).sliced(from, to - from), from, rowBytes),
                 expected);
    }
}

void TestGbkCharacters::cutPositions_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<qsizetype>("cutLength");
    QTest::addColumn<Offsets>("cuts");

    // One character outside the Basic Multilingual Plane, two UTF-16 units long; lengths and cuts
    // here count units.
    const QString pair = QString::fromUcs4(U"\U00020000");
    QTest::newRow("no longer than the cut length") << QStringLiteral("abcd") << qsizetype(4)
                                                   << Offsets{};
    QTest::newRow("one character more") << QStringLiteral("abcde") << qsizetype(4)
                                        << Offsets{4};
    QTest::newRow("every cut length") << QStringLiteral("abcdefghij") << qsizetype(3)
                                      << Offsets{3, 6, 9};
    // The pair fills units 3 and 4, so a cut at 4 would part its halves.
    QTest::newRow("a pair across the cut: the cut moves before it")
        << QStringLiteral("abc") + pair + QStringLiteral("de") << qsizetype(4) << Offsets{3};
    QTest::newRow("a pair ending at the cut stays before it")
        << QStringLiteral("ab") + pair + QStringLiteral("de") << qsizetype(4) << Offsets{4};
    // Moving the cut before the pair would leave an empty piece and get nowhere, so it goes behind
    // the pair, past the cut length.
    QTest::newRow("pairs only, one a piece") << pair + pair + pair << qsizetype(1)
                                             << Offsets{2, 4};
    // Behind the pair is the end of the line, so there is no cut at all.
    QTest::newRow("one pair longer than the cut length") << pair << qsizetype(1) << Offsets{};
    QTest::newRow("a cut length of 0 never cuts") << QStringLiteral("abc") << qsizetype(0)
                                                  << Offsets{};
    // One unit more than two full pieces, so the second cut leaves a last piece of a single unit.
    QTest::newRow("the default length")
        << QString(longlines::cutLength * 2 + 1, u'x') << longlines::cutLength
        << Offsets{longlines::cutLength, longlines::cutLength * 2};
}

void TestGbkCharacters::cutPositions() {
    QFETCH(QString, line);
    QFETCH(qsizetype, cutLength);
    QFETCH(Offsets, cuts);
    QCOMPARE(longlines::cutPositions(line, cutLength), cuts);
}

QTEST_GUILESS_MAIN(TestGbkCharacters)
#include "test_gbk_characters.moc"
