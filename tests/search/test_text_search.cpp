/*
 * Checks the byte-level text search and replace functions, and the same search through a
 * ByteStore, against fixed tables and a slow but simple model. Positions passed to and returned by
 * the find functions are 1-based byte positions with -1 for no match, while occurrence lists hold
 * 0-based offsets. The table tests pin down single rules, such as overlaps, letter case and bytes
 * inside multi-byte characters. The random tests then compare the functions with Reference, or
 * compare a store cut into small stretches with one search over the plain text. Random seeds are
 * fixed or taken from the row's text size, and settings shared by the whole process are put back
 * when their test ends.
 */
#include "search/text_search.h"
#include "text/byte_store.h"
#include "text/parallel_work.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// Test texts: 丄 and 乤 have the trail bytes 'A' and 'a'; 𠀀 is a GB18030 four-byte sequence.

const QByteArray ni = "\xC4\xE3";         // 你
const QByteArray hao = "\xBA\xC3";        // 好
const QByteArray shi = "\xCA\xC0";        // 世
const QByteArray jie = "\xBD\xE7";        // 界
const QByteArray upperTrail = "\x81\x41"; // 丄
const QByteArray lowerTrail = "\x81\x61"; // 乤
// The second and fourth bytes are also the ASCII digits '2' and '6', so a search that ignored
// character borders would find a "2" inside this character.
const QByteArray fourByte = "\x95\x32\x82\x36";

// The reference the fast search must agree with: character starts found by walking the whole
// text from its first byte, every candidate compared byte by byte.
struct Reference {
    // Returns the byte length of the character at i, which must be a valid offset. It never
    // reaches past the end of the text: a lead byte without a fitting continuation counts as one
    // byte, as C4 does before a line feed. For 95 32 82 36 the second byte is below 0x40 but is a
    // digit, and a lead and a digit follow, so the answer is 4.
    static int length(const QByteArray& t, qsizetype i) {
        // The cast to uchar matters where char is signed: 0x81 would otherwise be negative and
        // fail the range tests below.
        auto b = [&](qsizetype k) { return uchar(t[k]); };
        auto lead = [](uchar c) { return c >= 0x81 && c <= 0xFE; };
        auto digit = [](uchar c) { return c >= 0x30 && c <= 0x39; };
        // A lead byte that is the last byte of the text stands alone, and returning here keeps the
        // next test from reading behind the end.
        if (!lead(b(i)) || i + 1 >= t.size())
            return 1;
        // The trail range includes the letters and many lead values, so a byte cannot be
        // classified without knowing where its character began. That is why the walk has to start
        // at the first byte.
        if (b(i + 1) >= 0x40 && b(i + 1) <= 0xFE && b(i + 1) != 0x7F)
            return 2;
        // The bound i + 3 is tested before the two reads that depend on it. A sequence cut off by
        // the end of the text falls through to length 1.
        if (digit(b(i + 1)) && i + 3 < t.size() && lead(b(i + 2)) && digit(b(i + 3)))
            return 4;
        return 1;
    }

    // Marks each offset where a character begins. For 81 41 78 the result is true, false, true,
    // true: the 41 is a trail byte, and the last entry stands for the end of the text.
    static std::vector<bool> starts(const QByteArray& t) {
        std::vector<bool> result(size_t(t.size() + 1), false);
        for (qsizetype i = 0; i < t.size(); i += length(t, i))
            result[size_t(i)] = true;
        // The end counts as a border, so that a match reaching the last byte passes the test on i
        // + p.size() in occurrences().
        result[size_t(t.size())] = true;
        return result;
    }

    // All 0-based offsets where the pattern stands as whole characters (overlaps included).
    static std::vector<qsizetype> occurrences(const QByteArray& t, const QByteArray& p,
                                              bool ignoreCase) {
        // The borders come from the text alone. A pattern never changes how the text is divided
        // into characters.
        const std::vector<bool> s = starts(t);
        std::vector<qsizetype> result;
        for (qsizetype i = 0; i + p.size() <= t.size(); ++i) {
            // Both ends must lie on borders. In C4 E3 BA C3 the bytes E3 BA stand at offset 1, but
            // offset 1 is inside the first character, so they are no match.
            if (!s[size_t(i)] || !s[size_t(i + p.size())])
                continue;
            bool same = true;
            // The pattern's own single-byte letters are the only bytes that fold.
            std::vector<bool> ps = starts(p);
            for (qsizetype k = 0; k < p.size() && same; ++k) {
                const uchar a = uchar(t[i + k]), b = uchar(p[k]);
                // Folding is decided by the pattern byte: it must start a character, be a single
                // byte and be a letter. The 61 in 81 61 is a trail byte, so it matches only 61
                // even when case is ignored.
                const bool letter =
                    ps[size_t(k)] && length(p, k) == 1 && ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
                // Setting bit 0x20 maps 'A' (41) and 'a' (61) to the same value. This is sound
                // only because b is already known to be a letter; among other bytes it would make
                // unrelated values equal.
                same = a == b || (ignoreCase && letter && (a | 0x20) == (b | 0x20));
            }
            // Whole characters of the text at both ends and in between.
            for (qsizetype k = i; same && k < i + p.size(); k += length(t, k)) {
                if (k + length(t, k) > i + p.size())
                    same = false;
            }
            if (same)
                result.push_back(i);
        }
        return result;
    }
};

} // namespace

// Qt Test calls the private slots one by one. A slot ending in _data fills the table for the slot
// of the same name without that ending, which then runs once for each row.
class TestTextSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void findInText_data();
    void findInText();
    void findLastInText_data();
    void findLastInText();
    void replaceAllInText_data();
    void replaceAllInText();
    void replaceInText_data();
    void replaceInText();
    void occurrencesInAStoreAreThoseOfTheWholeText();
    void stretchesSearchedApartFindWhatOneSearchFinds_data();
    void stretchesSearchedApartFindWhatOneSearchFinds();
    void agreesWithAWalkFromTheFirstByte();
    void joinTextsKeepsEveryBlank();
};

// Both start and found are 1-based. A match that begins exactly at start counts, which is why
// "abcabc" searched from 4 gives 4.
void TestTextSearch::findInText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<int>("found");

    QTest::newRow("abcabc from the caret at 1")
        << QByteArray("abcabc") << QByteArray("abc") << 1 << false << 1;
    QTest::newRow("abcabc behind the first")
        << QByteArray("abcabc") << QByteArray("abc") << 4 << false << 4;
    QTest::newRow("abcabc behind the second")
        << QByteArray("abcabc") << QByteArray("abc") << 7 << false << -1;
    // Occurrences of "aa" stand at positions 1, 2 and 3. A caller that goes on behind the first
    // match starts at 3 and so never sees the one at 2.
    QTest::newRow("aaaa: second search skips the overlap")
        << QByteArray("aaaa") << QByteArray("aa") << 3 << false << 3;
    QTest::newRow("aaaa: nothing left")
        << QByteArray("aaaa") << QByteArray("aa") << 5 << false << -1;
    QTest::newRow("start behind the last byte")
        << QByteArray("abc") << QByteArray("c") << 4 << false << -1;
    QTest::newRow("ABC is not abc") << QByteArray("ABCabc") << QByteArray("abc") << 1 << false << 4;
    QTest::newRow("ABC is abc when case is ignored")
        << QByteArray("ABCabc") << QByteArray("abc") << 1 << true << 1;
    QTest::newRow("two Chinese characters at byte 5")
        << ni + hao + shi + jie + ni + hao << shi + jie << 1 << false << 5;
    QTest::newRow("a trail byte 'A' is no letter A")
        << upperTrail + upperTrail << QByteArray("A") << 1 << false << -1;
    // The bytes are 81 41 78 41. The first 41 is a trail byte, so the match is the last byte, at
    // offset 3 and position 4.
    QTest::newRow("the letter behind it is found")
        << upperTrail + QByteArray("xA") << QByteArray("A") << 1 << false << 4;
    QTest::newRow("ignoring case folds no trail byte")
        << upperTrail << lowerTrail << 1 << true << -1;
    QTest::newRow("a pattern across two characters")
        << ni + hao << QByteArray("\xE3\xBA") << 1 << false << -1;
    // The byte 32 stands at offset 2 inside the four-byte character and again at offset 5. Only
    // the second is a character of its own, hence position 6.
    QTest::newRow("a digit inside a four-byte sequence")
        << QByteArray("1") + fourByte + QByteArray("2") << QByteArray("2") << 1 << false << 6;
    // C4 occurs twice: at offset 0 it leads a two-byte character, at offset 2 a line feed follows
    // and it stands alone. A one-byte pattern C4 matches only the lone one, at position 3.
    QTest::newRow("half a character at the end of the pattern")
        << ni + QByteArray("\xC4\n") << QByteArray("\xC4") << 1 << false << 3;
    QTest::newRow("empty pattern") << QByteArray("abc") << QByteArray() << 1 << false << -1;
}

void TestTextSearch::findInText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    QFETCH(int, start);
    QFETCH(bool, ignoreCase);
    QFETCH(int, found);
    // The leading :: is needed because the test slot has the same name and would hide the free
    // function inside the class.
    QCOMPARE(::findInText(text, pattern, start, ignoreCase), found);
}

// The backward search takes the last match that begins strictly before start. The match itself may
// reach beyond start.
void TestTextSearch::findLastInText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<int>("found");

    QTest::newRow("abcabc up from the end")
        << QByteArray("abcabc") << QByteArray("abc") << 7 << false << 4;
    // Matches begin at 1 and 4. With start 4 the second is not before the start, so repeating the
    // search from the last result moves on to 1 and does not stay in place.
    QTest::newRow("an occurrence at the start is passed over")
        << QByteArray("abcabc") << QByteArray("abc") << 4 << false << 1;
    QTest::newRow("nothing before the first byte")
        << QByteArray("abcabc") << QByteArray("abc") << 1 << false << -1;
    // The last "aa" in "aaaa" begins at position 3. It overlaps the one at 2, which shows that
    // this direction does not pair matches up from the left.
    QTest::newRow("a start behind the end counts as the end")
        << QByteArray("aaaa") << QByteArray("aa") << 99 << false << 3;
    QTest::newRow("ABC is abc when case is ignored")
        << QByteArray("ABCabc") << QByteArray("abc") << 4 << true << 1;
    QTest::newRow("ABC is not abc")
        << QByteArray("ABCabc") << QByteArray("abc") << 4 << false << -1;
    QTest::newRow("two Chinese characters")
        << ni + hao + shi + jie + ni + hao << ni + hao << 9 << false << 1;
    // The byte 61 stands at positions 1, 3 and 5, but the last two are trail bytes, so the search
    // passes over both.
    QTest::newRow("a trail byte 'a' is no letter a")
        << QByteArray("a") + lowerTrail + lowerTrail << QByteArray("a") << 6 << false << 1;
}

void TestTextSearch::findLastInText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    QFETCH(int, start);
    QFETCH(bool, ignoreCase);
    QFETCH(int, found);
    QCOMPARE(::findLastInText(text, pattern, start, ignoreCase), found);
}

// The flag here is caseSensitive, the opposite of the ignoreCase flag in the find tables. Matches
// are taken from left to right without overlap, and count is the number taken.
void TestTextSearch::replaceAllInText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<int>("count");

    QTest::newRow("aa by b in aaaa") << QByteArray("aaaa") << QByteArray("aa") << QByteArray("b")
                                     << true << QByteArray("bb") << 2;
    // The match at offset 0 uses up two bytes, so the one at offset 1 is dropped and the last 'a'
    // stays: "ba" with count 1.
    QTest::newRow("aa by b in aaa") << QByteArray("aaa") << QByteArray("aa") << QByteArray("b")
                                    << true << QByteArray("ba") << 1;
    QTest::newRow("a by aa: replacements are not searched again")
        << QByteArray("aaa") << QByteArray("a") << QByteArray("aa") << true << QByteArray("aaaaaa")
        << 3;
    QTest::newRow("abc by x ignoring case") << QByteArray("ABCabc") << QByteArray("abc")
                                            << QByteArray("x") << false << QByteArray("xx") << 2;
    QTest::newRow("abc by x respecting case") << QByteArray("ABCabc") << QByteArray("abc")
                                              << QByteArray("x") << true << QByteArray("ABCx") << 1;
    QTest::newRow("no occurrence") << QByteArray("xyz") << QByteArray("abc") << QByteArray("x")
                                   << true << QByteArray("xyz") << 0;
    QTest::newRow("an empty replacement deletes")
        << QByteArray("xxxabcxx") << QByteArray("abc") << QByteArray() << true
        << QByteArray("xxxxx") << 1;
    QTest::newRow("an empty pattern changes nothing")
        << QByteArray("abc") << QByteArray() << QByteArray("x") << true << QByteArray("abc") << 0;
    QTest::newRow("Chinese word, trail letters left alone")
        << shi + jie + upperTrail + QByteArray("A") + shi + jie << shi + jie << ni << true
        << ni + upperTrail + QByteArray("A") + ni << 2;
    QTest::newRow("same length: Chinese word among ASCII and trail letters")
        << shi + jie + QByteArray("ab") + upperTrail + shi + jie + shi << shi + jie << ni + hao
        << true << ni + hao + QByteArray("ab") + upperTrail + ni + hao + shi << 2;
    // Offsets 0 and 2 are taken and the fifth byte is left over. Replacements of equal length must
    // follow the same rule against overlap as the others.
    QTest::newRow("same length: aa by bb in aaaaa")
        << QByteArray("aaaaa") << QByteArray("aa") << QByteArray("bb") << true
        << QByteArray("bbbba") << 2;
    QTest::newRow("same length: nothing found") << QByteArray("xyz") << QByteArray("ab")
                                               << QByteArray("cd") << true << QByteArray("xyz") << 0;
    QTest::newRow("letters ignoring case, trail letters left alone")
        << upperTrail + QByteArray("a") + lowerTrail + QByteArray("A") << QByteArray("a")
        << QByteArray("b") << false << upperTrail + QByteArray("b") + lowerTrail + QByteArray("b")
        << 2;
}

void TestTextSearch::replaceAllInText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, replacement);
    QFETCH(bool, caseSensitive);
    QFETCH(QByteArray, result);
    QFETCH(int, count);
    QCOMPARE(::replaceAllInText(text, pattern, replacement, 1, caseSensitive), result);
    // countInText takes ignoreCase where replaceAllInText takes caseSensitive, so the flag is
    // negated here.
    QCOMPARE(countInText(text, pattern, 1, !caseSensitive), count);
    // The same through a store, and back by undo.
    ByteStore store;
    store.append(text);
    OccurrenceList occurrences = occurrencesInStore(store, pattern, caseSensitive);
    // The count is read before the list is moved into replaceAt; after the move its content can no
    // longer be relied on.
    QCOMPARE(occurrences.count(), qsizetype(count));
    store.replaceAt(std::move(occurrences), replacement);
    QCOMPARE(store.toByteArray(), result);
    // A single undo must take back all replacements together. In rows with count 0 it must still
    // leave the appended text in place.
    store.undo();
    QCOMPARE(store.toByteArray(), text);
}

// A store is searched a run of lines at a time; the occurrences must be those of the whole
// text, also for patterns that hold a line break and for lines longer than a run.
void TestTextSearch::occurrencesInAStoreAreThoseOfTheWholeText() {
    // The fixed seed gives the same text on each run, so a failure can be repeated.
    QRandomGenerator random(5);
    // Each part is made of whole characters, so joining parts in any order never forms a new
    // multi-byte character across a seam. CR and LF may still join into a CR LF.
    static const QByteArray parts[] = {"ab", "AB", "\r\n", "\n", "\r", shi, jie, upperTrail,
                                       "x"};
    QByteArray text;
    while (text.size() < 3 * 1024 * 1024)
        text += parts[random.bounded(int(std::size(parts)))];
    // A line of more than 2 MiB whose 'a' bytes yield their only "ab" at the very end, so a search
    // that gave up inside the long line would lose that match.
    text += QByteArray(2 * 1024 * 1024, 'a') + "b";
    ByteStore store;
    store.append(text);
    for (const QByteArray& pattern : {QByteArray("ab"), QByteArray("\r\nab"), shi + jie,
                                      QByteArray("B\r")}) {
        for (bool caseSensitive : {true, false}) {
            const std::vector<qint64> inText = occurrencesInText(text, pattern, caseSensitive);
            // Two empty lists would also be equal, so the test insists that each pattern really
            // occurs.
            QVERIFY(!inText.empty());
            QVERIFY(occurrencesInStore(store, pattern, caseSensitive).offsets() == inText);
        }
    }
}

void TestTextSearch::stretchesSearchedApartFindWhatOneSearchFinds_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("caseSensitive");
    const auto times = [](const QByteArray& part, int count) { return part.repeated(count); };
    // In 41 line feeds the matches are 0, 2, 4 and so on up to 38. A stretch begun at offset 1 and
    // searched alone would take 1, 3, 5, so results of separate stretches cannot simply be put
    // together.
    QTest::newRow("line breaks that overlap across every edge")
        << times("\n", 41) << QByteArray("\n\n") << true;
    QTest::newRow("CR LF reaching into the lines behind")
        << times("a\r\na\r\n\r\n", 15) << QByteArray("\r\na\r\n") << true;
    // Line feeds stand at 1, 3, 5 and so on, and the matches are 1, 5, 9. A stretch that begins at
    // offset 2 would take 3 by itself, but that line feed already belongs to the match at 1.
    QTest::newRow("a match across an edge moves the ones behind it")
        << times("x\n", 40) << QByteArray("\nx\n") << true;
    QTest::newRow("a lone CR and CR LF")
        << times("\r\r\n\ra", 20) << QByteArray("\r\r") << true;
    // In each repeat the bytes 41 0D 0A occur twice. The first 41 is the trail of 81 41, so only
    // the second counts, even if an edge falls close to it.
    QTest::newRow("a trail letter before a line break is no match")
        << times(upperTrail + "\r\nA\r\n", 20) << QByteArray("A\r\n") << true;
    QTest::newRow("nor ignoring case")
        << times(upperTrail + "\r\nA\r\n" + lowerTrail + "\n", 20) << QByteArray("a\r\n")
        << false;
    QTest::newRow("a four-byte sequence between line breaks")
        << times(shi + "\n" + fourByte + "\n" + jie, 20) << "\n" + fourByte + "\n" << true;
    QTest::newRow("a Chinese word on short lines")
        << times(shi + jie + "\r\n" + upperTrail + "ab\n", 30) << shi + jie << true;
    QTest::newRow("letters ignoring case beside trail letters")
        << times(upperTrail + "Ab\n" + lowerTrail + "b\r", 30) << QByteArray("ab") << false;
    // One line, cut inside at the characters behind the blanks.
    QTest::newRow("a Chinese word in one long line")
        << times(shi + jie + " " + upperTrail + jie + shi + fourByte + jie, 40) << shi + jie
        << true;
    QTest::newRow("trail letters in one long line")
        << times(upperTrail + "Ab " + lowerTrail + "b" + jie + "a", 40) << QByteArray("ab")
        << false;
    // The pattern holds the blank itself, so a cut behind a blank always lies inside a match, and
    // the match must still be found once and only once.
    QTest::newRow("a word that crosses the cuts in one long line")
        << times(jie + " " + jie, 60) << jie + " " + jie << true;
}

// Replace All searches stretches of lines on several threads at once: whatever the edges, the
// occurrences are those of one search over the whole text, also where one crosses an edge.
void TestTextSearch::stretchesSearchedApartFindWhatOneSearchFinds() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    QFETCH(bool, caseSensitive);
    // Three threads and pieces of 5 bytes make borders frequent in texts of a few hundred bytes.
    // The piece size is set before the stores below are filled.
    parallelwork::setThreads(3);
    ByteStore::setPieceBytes(5);
    // QVERIFY leaves the function on failure, so the settings are put back by a guard rather than
    // by lines at the end. They are static and would otherwise carry over into the tests that
    // follow.
    const auto restore = qScopeGuard([] {
        parallelwork::setThreads(0);
        ByteStore::setPieceBytes(0);
        ByteStore::setParallelStretchBytes(0);
    });
    const std::vector<qint64> whole = occurrencesInText(text, pattern, caseSensitive);
    QVERIFY(!whole.empty());
    ByteStore store;
    store.append(text);
    // The small sizes put edges at many different places. The last, 1000, is larger than every
    // text in the table, the longest being 680 bytes.
    for (const qint64 stretchBytes : {1, 2, 3, 5, 8, 13, 1000}) {
        ByteStore::setParallelStretchBytes(stretchBytes);
        QVERIFY2(occurrencesInStore(store, pattern, caseSensitive).offsets() == whole,
                 qPrintable(QStringLiteral("stretches of %1 bytes").arg(stretchBytes)));
    }
    // And random texts of the same parts.
    QRandomGenerator random(quint32(text.size()));
    for (int round = 0; round < 200; ++round) {
        QByteArray mixed;
        while (mixed.size() < 120)
            mixed += text.mid(random.bounded(text.size()), random.bounded(1, 6));
        ByteStore mixedStore;
        mixedStore.append(mixed);
        ByteStore::setParallelStretchBytes(random.bounded(1, 20));
        // There is no demand for a match here: a random text may have none, and then both lists
        // must be empty.
        QVERIFY(occurrencesInStore(mixedStore, pattern, caseSensitive).offsets() ==
                occurrencesInText(mixed, pattern, caseSensitive));
    }
}

// The range is given by a 1-based start and a length in bytes. A start outside 1 to size + 1
// leaves the text as it is.
void TestTextSearch::replaceInText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QByteArray>("result");

    QTest::newRow("the found abc by Z")
        << QByteArray("xxxabcxx") << 4 << 3 << QByteArray("Z") << QByteArray("xxxZxx");
    QTest::newRow("an empty replacement deletes")
        << QByteArray("xxxabcxx") << 4 << 3 << QByteArray() << QByteArray("xxxxx");
    // For "ab" position 3 is just behind the last byte. It is a valid start, and with length 0 the
    // replacement is inserted there.
    QTest::newRow("at the end") << QByteArray("ab") << 3 << 0 << QByteArray("c")
                                << QByteArray("abc");
    // Only two bytes remain from position 2 on, so length 9 is cut down to 2 and "aZ" is left.
    QTest::newRow("a range past the end stops there")
        << QByteArray("abc") << 2 << 9 << QByteArray("Z") << QByteArray("aZ");
    QTest::newRow("-1 after a failed search")
        << QByteArray("abc") << -1 << 3 << QByteArray("Z") << QByteArray("abc");
    QTest::newRow("0 before the first search")
        << QByteArray("abc") << 0 << 3 << QByteArray("Z") << QByteArray("abc");
    // The text has 3 bytes, so the last valid start is 4; 5 is refused, not moved back to the end.
    QTest::newRow("behind a text that became shorter")
        << QByteArray("abc") << 5 << 1 << QByteArray("Z") << QByteArray("abc");
}

void TestTextSearch::replaceInText() {
    QFETCH(QByteArray, text);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, result);
    QCOMPARE(::replaceInText(text, start, length, replacement), result);
}

// Random texts dense in lead bytes, digits and letters, where remembered runs, four-byte
// sequences and both directions meet; every answer must equal the walk from the first byte.
void TestTextSearch::agreesWithAWalkFromTheFirstByte() {
    QRandomGenerator random(936);
    // 81, 95, B0 and FE can lead; 30 and 32 are digits for four-byte sequences; 41 and 61 are
    // letters as well as trail bytes. 80 can only be a trail or stand alone, FF always stands
    // alone, and 0A breaks a line.
    const char alphabet[] = "\x81\x95\xB0\xFE\x30\x32\x41\x61\x0A\x80\xFF";
    for (int round = 0; round < 400; ++round) {
        QByteArray text;
        // Long enough for several blocks of the vector scan, and patterns with a middle.
        const int length = random.bounded(1, 100);
        // The bound is sizeof - 1, which leaves out the terminating zero of the string literal.
        for (int i = 0; i < length; ++i)
            text.append(alphabet[random.bounded(int(sizeof alphabet - 1))]);
        QByteArray pattern;
        const int patternLength = random.bounded(1, 6);
        for (int i = 0; i < patternLength; ++i)
            pattern.append(alphabet[random.bounded(int(sizeof alphabet - 1))]);
        const bool ignoreCase = random.bounded(2) == 1;

        const std::vector<qsizetype> all = Reference::occurrences(text, pattern, ignoreCase);
        // Each start is tried, including size + 1 just behind the last byte, where the forward
        // answer must be -1.
        for (int start = 1; start <= text.size() + 1; ++start) {
            int forward = -1, backward = -1;
            for (qsizetype offset : all) {
                // The list is in ascending order, so the first hit at or behind start is the
                // forward answer and the last one before start is the backward answer. With
                // offsets 0 and 2 and start 3, forward is 3 and backward is 1.
                if (offset + 1 >= start && forward == -1)
                    forward = int(offset + 1);
                if (offset + 1 < start)
                    backward = int(offset + 1);
            }
            // The texts hold bytes that cannot be printed, so a failure message shows both in
            // hexadecimal.
            const QByteArray what = text.toHex() + " / " + pattern.toHex();
            QVERIFY2(::findInText(text, pattern, start, ignoreCase) == forward, what);
            QVERIFY2(::findLastInText(text, pattern, start, ignoreCase) == backward, what);
            // occursAt takes a 1-based position, the list holds 0-based offsets, hence start - 1.
            const bool there = std::find(all.begin(), all.end(), start - 1) != all.end();
            QVERIFY2(occursAt(text, pattern, start, ignoreCase) == there, what);
        }
        // Left to right without overlap, as the replacement takes them.
        QByteArray expected;
        std::vector<qint64> taken;
        qsizetype copied = 0;
        int count = 0;
        for (qsizetype offset : all) {
            // copied is the end of the last match taken. For offsets 0, 1, 2 and a pattern of two
            // bytes, 0 is taken and copied becomes 2, so 1 is skipped and 2 is taken.
            if (offset < copied)
                continue;
            // '#' is not in the alphabet, so each one in the result marks a replacement.
            expected += text.mid(copied, offset - copied) + "#";
            copied = offset + pattern.size();
            taken.push_back(offset);
            ++count;
        }
        // Adds what follows the last match, or the whole text if nothing was taken.
        expected += text.mid(copied);
        QCOMPARE(::replaceAllInText(text, pattern, "#", 1, !ignoreCase), expected);
        QCOMPARE(countInText(text, pattern, 1, ignoreCase), count);
        QCOMPARE(occurrencesInText(text, pattern, !ignoreCase), taken);
    }
}

void TestTextSearch::joinTextsKeepsEveryBlank() {
    // The three blanks at the end of the last part must survive, so the parts may be neither
    // trimmed nor simplified when joined.
    QCOMPARE(joinTexts({u"已查完毕，没有找到文本“", u"abc", u"”！   "}),
             QStringLiteral("已查完毕，没有找到文本“abc”！   "));
    QCOMPARE(joinTexts({}), QString());
}

// Provides a main() that runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestTextSearch)
#include "test_text_search.moc"
