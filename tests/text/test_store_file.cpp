// Reading files into a piece store and writing them back: the encoding follows the same rules
// as for a whole file, the store holds GBK, and every file that loads saves to its own bytes.
#include "text/gbk_codec.h"
#include "text/parallel_work.h"
#include "text/piece_memory.h"
#include "text/store_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <utility>
#include <vector>

// Lets the `requested` column carry an optional encoding, where an empty one asks for detection.
Q_DECLARE_METATYPE(std::optional<TextEncoding>)

namespace {

// Calls the source until it gives an empty piece, which ends the file; an empty piece earlier on
// would cut the result short.
QByteArray join(const textfile::PieceSource& pieces) {
    QByteArray out;
    for (QByteArrayView piece = pieces(); !piece.isEmpty(); piece = pieces())
        out.append(piece);
    return out;
}

const QByteArray zhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文
// The same two characters as above: two bytes each here, three each in UTF-8.
const QByteArray zhongwenGbk = "\xD6\xD0\xCE\xC4";
const QByteArray emojiUtf8 = "\xF0\x9F\x98\x80";
// Private-use characters, among them ones GBK has no pair for (U+E78D, U+E816, U+E864), and
// U+FFFD.
const QString privateUse = QStringLiteral("\uE78D\uE000\uE5E5\uE796\uE816\uE864\uF8FF\uFFFD");

// The unit behind 0, 1, ... reach filler bytes, one after the other: whatever the sizes of the
// pieces and stretches, some copy of the unit straddles every kind of edge.
QByteArray atEveryOffset(const QByteArray& unit, int reach = 12) {
    // With the unit "\r\n" the copies start at 0, 3, 7, 12, 18 and so on. The distance grows by
    // one each time, so no fixed size of piece or stretch can keep in step with them.
    QByteArray out;
    for (int filler = 0; filler <= reach; ++filler)
        out += QByteArray(filler, 'x') + unit;
    return out;
}

// Pieces, stretches, the blocks of memory they are read into, all a few bytes, and three
// threads, while it lives.
class TinyCuts {
public:
    // These settings belong to the whole process, not to one store. Only one object may live at a
    // time, since the end of either would reset the sizes for both.
    TinyCuts(qsizetype piece, qsizetype stretch) {
        ByteStore::setPieceBytes(piece);
        storefile::setStretchBytes(stretch);
        PieceArena::setBlockBytes(16);
        parallelwork::setThreads(3);
    }
    ~TinyCuts() {
        // Zero gives the setting up again, so that later loads are not cut into a few bytes.
        ByteStore::setPieceBytes(0);
        storefile::setStretchBytes(0);
        PieceArena::setBlockBytes(0);
        parallelwork::setThreads(0);
    }
};

// Line breaks by the store's rules, counted the plain way: an LF, or a CR that no LF follows.
bool endsLine(const QByteArray& text, qsizetype i) {
    // In "a\r\nb\rc" the breaks are at 2 and 4: the CR at 1 leaves the break to its LF. The end is
    // tested first, which keeps i + 1 inside the text and makes a CR as last byte a break.
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

// Line breaks of a text the store is given up to its end.
qint64 breaksIn(const QByteArray& text) {
    qint64 breaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        breaks += endsLine(text, i);
    return breaks;
}

// Compares everything a store tells with the text it should hold: the bytes, the breaks of
// every piece, and every line's start and every offset's line.
void compareWithText(const ByteStore& store, const QByteArray& text) {
    // A failed check returns from this helper only, not from the test slot, so the caller has to
    // ask whether the test has failed.
    QVERIFY(store.toByteArray() == text);
    qsizetype at = 0;
    for (qsizetype piece = 0; piece < store.pieceCount(); ++piece) {
        const qsizetype size = store.piece(piece).size();
        // A store may hold no empty piece, not even where the cuts fall badly.
        QVERIFY(size > 0);
        qint64 breaks = 0;
        // endsLine looks at the whole text, past the end of the piece. For "a\r" followed by "\nb"
        // the first piece has no break and the second has one, so a CR LF cut in two still counts
        // once.
        for (qsizetype i = at; i < at + size; ++i)
            breaks += endsLine(text, i);
        QCOMPARE(store.pieceBreaks(piece), breaks);
        at += size;
    }
    qint64 line = 0;
    QCOMPARE(store.lineStart(0), 0);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Asked before `line` goes up: the byte that ends a line still belongs to that line.
        QCOMPARE(store.lineAt(i), line);
        // A line starts right behind its break even when nothing follows: "a\n" has a second line
        // that starts at 2, the size of the text.
        if (endsLine(text, i))
            QCOMPARE(store.lineStart(++line), i + 1);
    }
    // One more than the breaks, so an empty text has one line.
    QCOMPARE(store.lineCount(), line + 1);
}

} // namespace

class TestStoreFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadsAndSavesEveryEncoding_data();
    void loadsAndSavesEveryEncoding();
    void cancelledOrUnreadableLeavesTheStoreEmpty();
    void stretchesReadInParallelMakeTheStoreOfOneRead_data();
    void stretchesReadInParallelMakeTheStoreOfOneRead();

private:
    // Shared by the slots and gone with the test object. Each slot uses a file name of its own and
    // truncates the file before writing, so no row sees bytes of the one before.
    QTemporaryDir m_folder;
};

void TestStoreFile::loadsAndSavesEveryEncoding_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<TextEncoding>>("requested");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<int>("encoding");

    const std::optional<TextEncoding> detect;
    // Encodings go through the table as int. Rows that must not load give 0, which is not looked
    // at.
    const int gbk = int(TextEncoding::Gbk);
    const int utf8 = int(TextEncoding::Utf8);
    // 2 << 20 copies of three bytes are 6,291,456 bytes of plain ASCII. Nothing tells the encoding
    // until the two hanzi at the very end.
    const QByteArray longUtf8 = QByteArray("x\r\n").repeated(2 << 20) + zhongwenUtf8; // 6 MB
    // Text of nothing but ASCII, like an empty file, takes the locale's encoding, so this row and
    // the next two hold under a locale that gives GBK, such as C.
    QTest::newRow("empty") << QByteArray() << detect << true << gbk;
    QTest::newRow("two bytes") << QByteArray("ab") << detect << true << gbk;
    QTest::newRow("ASCII, mixed endings") << QByteArray("a\r\nb\nc\rd") << detect << true << gbk;
    QTest::newRow("GBK Chinese") << zhongwenGbk + "\r\n" + zhongwenGbk << detect << true << gbk;
    QTest::newRow("GBK with a byte GBK has no character for")
        << QByteArray("a\xFF\x81") << detect << true << gbk;
    QTest::newRow("UTF-8 Chinese and an emoji")
        << zhongwenUtf8 + "\n" + emojiUtf8 << detect << true << utf8;
    QTest::newRow("UTF-8, private-use characters")
        << privateUse.toUtf8() + "\n" + zhongwenUtf8 << detect << true << utf8;
    // The length is given because the bytes hold a NUL, where an array made from the bare literal
    // would end.
    QTest::newRow("UTF-16BE, private-use characters")
        << QByteArray("\xFE\xFF\xE7\x8D\xE8\x16\x00\x0A\xE7\x8E", 10) << detect << true
        << int(TextEncoding::Utf16Be);
    // Only the first EF BB BF is the mark. The second is a character of the text, and dropping it
    // would leave the saved file three bytes short.
    QTest::newRow("UTF-8 with a mark, and U+FEFF behind it")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") + zhongwenUtf8 + "\n\xEF\xBB\xBF" << detect
        << true << int(TextEncoding::Utf8Bom);
    QTest::newRow("UTF-16LE, and U+FEFF behind the mark")
        << QByteArray("\xFF\xFE\xFF\xFE\x2D\x4E", 6) << detect << true
        << int(TextEncoding::Utf16Le);
    // EF 9E 80 is U+F780, which the editor uses to stand for a byte without a character. Taken
    // from a file as text, it could not be told from such a byte on saving, so the file is read as
    // GBK.
    QTest::newRow("UTF-8 holding a placeholder character: GBK")
        << QByteArray("\xEF\x9E\x80") + zhongwenUtf8 << detect << true << gbk;
    // As UTF-8 these are two sequences of two bytes, as GBK the two hanzi 学习. Being valid UTF-8 is
    // not enough for detection.
    QTest::newRow("GBK words that are valid UTF-8")
        << QByteArray("\xD1\xA7\xCF\xB0") << detect << true << gbk;
    QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBF") + zhongwenUtf8 << detect
                                       << true << int(TextEncoding::Utf8Bom);
    QTest::newRow("UTF-16LE") << QByteArray("\xFF\xFE\x2D\x4E\x0A\x00", 6) << detect << true
                              << int(TextEncoding::Utf16Le);
    // D83D DE00 is a surrogate pair for one character, U+1F600.
    QTest::newRow("UTF-16BE, outside the BMP") << QByteArray("\xFE\xFF\xD8\x3D\xDE\x00", 6)
                                               << detect << true << int(TextEncoding::Utf16Be);
    QTest::newRow("UTF-16 mark with an odd length")
        << QByteArray("\xFF\xFE\x41", 3) << detect << true << gbk;
    // D800 is followed by 0041, not by a low surrogate. The whole file then counts as GBK, the two
    // bytes of the mark included.
    QTest::newRow("UTF-16LE with a lone surrogate: read again as GBK")
        << QByteArray("\xFF\xFE\x00\xD8\x41\x00", 6) << detect << true << gbk;
    // The last byte decides about everything before it: the store must end with the file's own
    // bytes, whatever was taken for UTF-8 on the way.
    QTest::newRow("UTF-8 for megabytes, then a bad byte")
        << longUtf8 + "\xFF" << detect << true << gbk;
    QTest::newRow("UTF-8 for megabytes") << longUtf8 << detect << true << utf8;
    QTest::newRow("a UTF-8 mark, then a bad byte: read again as GBK")
        << QByteArray("\xEF\xBB\xBF") + longUtf8 + "\xC0\x80" << detect << true << gbk;
    // A requested encoding overrides detection, and GBK takes any bytes, so this loads though the
    // file is good UTF-8.
    QTest::newRow("GBK asked for a UTF-8 file")
        << zhongwenUtf8 + zhongwenUtf8 << std::optional(TextEncoding::Gbk) << true << gbk;
    QTest::newRow("UTF-8 asked for a GBK file")
        << zhongwenGbk << std::optional(TextEncoding::Utf8) << false << 0;
    QTest::newRow("UTF-8 asked for ASCII")
        << QByteArray("plain") << std::optional(TextEncoding::Utf8) << true << utf8;
    // Encodings with a mark do not fit a file without one, as saving would add bytes the file
    // never had.
    QTest::newRow("UTF-16LE asked for, no mark")
        << QByteArray("a\0b\0", 4) << std::optional(TextEncoding::Utf16Le) << false << 0;
    QTest::newRow("UTF-8 with a mark asked for, no mark")
        << zhongwenUtf8 << std::optional(TextEncoding::Utf8Bom) << false << 0;
}

void TestStoreFile::loadsAndSavesEveryEncoding() {
    QFETCH(QByteArray, file);
    QFETCH(std::optional<TextEncoding>, requested);
    QFETCH(bool, loads);
    QFETCH(int, encoding);
    const QString path = m_folder.filePath(QStringLiteral("file.txt"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(file), file.size());
    out.close();

    ByteStore store;
    // Something to get rid of: a load must replace what the store holds, and a refused one must
    // leave it empty.
    store.append("left over");
    const storefile::LoadResult result = storefile::load(path, store, requested);
    if (!loads) {
        QCOMPARE(result.outcome, storefile::Outcome::NotLossless);
        QCOMPARE(store.size(), 0);
        return;
    }
    QCOMPARE(result.outcome, storefile::Outcome::Loaded);
    QCOMPARE(int(result.encoding), encoding);
    // Only a load without a request follows detection; a requested encoding may differ from it.
    if (!requested)
        QCOMPARE(result.encoding, textencoding::detect(file)); // the whole-file rules
    // The store holds GBK: the file's own bytes, or its text in GBK.
    const QByteArray expected = result.encoding == TextEncoding::Gbk
                                    ? file
                                    : gbk::encode(*textencoding::decode(file, result.encoding));
    QVERIFY(store.toByteArray() == expected);
    // Loading is no edit: the store counts as unchanged, and no undo leads back to "left over".
    QVERIFY(!store.isModified());
    QVERIFY(!store.canUndo());
    // Saved in the encoding it was read in, the file comes back byte for byte.
    QVERIFY(join(storefile::pieces(store, result.encoding)) == file);
}

void TestStoreFile::cancelledOrUnreadableLeavesTheStoreEmpty() {
    const QString path = m_folder.filePath(QStringLiteral("big.txt"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 9 MB against a refusal at 4 MB: the load still has more than half of the file ahead when it
    // is told to stop.
    out.write(QByteArray(9 << 20, 'a'));
    out.close();
    ByteStore store;
    qint64 asked = 0;
    const storefile::LoadResult cancelled =
        storefile::load(path, store, std::nullopt, [&](qint64 done) {
            // Keeps the last figure reported. That it reached 4 MB shows below that the load ended
            // through this refusal and not earlier.
            asked = done;
            return done < (4 << 20);
        });
    QCOMPARE(cancelled.outcome, storefile::Outcome::Cancelled);
    QVERIFY(asked >= 4 << 20);
    QCOMPARE(store.size(), 0);
    // A folder and a name that does not exist. The store gets a byte before each load, so its
    // being empty afterwards is the load's doing.
    for (const QString& unreadable : {m_folder.path(), m_folder.filePath(QStringLiteral("none"))}) {
        store.append("x");
        QCOMPARE(storefile::load(unreadable, store).outcome, storefile::Outcome::Unreadable);
        QCOMPARE(store.size(), 0);
    }
}

void TestStoreFile::stretchesReadInParallelMakeTheStoreOfOneRead_data() {
    QTest::addColumn<QByteArray>("file");
    // Whether the file is read as it stands, so that what a load counts so far is the figures
    // of the file's first bytes.
    QTest::addColumn<bool>("asItStands");
    // The mark, then nine times the five units 中, 文, CR, LF and a: 92 bytes. Stretches of odd size
    // cut units in half, and others part the CR from its LF.
    const QByteArray utf16 = QByteArray("\xFF\xFE", 2) +
                             QByteArray("\x2D\x4E\x87\x65\x0D\x00\x0A\x00\x61\x00", 10).repeated(9);
    QTest::newRow("CR LF at every edge") << atEveryOffset("\r\n") << true;
    // The y keeps the last CR from being the last byte, so every CR here is followed by a byte
    // that is no LF.
    QTest::newRow("a lone CR at every edge") << atEveryOffset("\r") + "y" << true;
    // Five breaks in each copy: CR, CR LF, LF, CR LF, CR. A cut between any two bytes must not
    // change that.
    QTest::newRow("CR, LF and CR LF in a row") << atEveryOffset("\r\r\n\n\r\n\r") << true;
    // 0x81 can begin a pair, but the CR behind it cannot end one, so the line break still counts.
    QTest::newRow("GBK with bytes it has no character for")
        << atEveryOffset("\xD6\xD0\xFF\x80\x81\r\n") << true;
    // Read from its second byte, D6 D0 31 B0 32 looks like the four-byte sequence D0 31 B0 32, so
    // a stretch that starts there must not count it. The literal is split because the digit would
    // otherwise join the hex escape. The last three bytes are a sequence the file's end cuts off,
    // which must not count either.
    QTest::newRow("four-byte sequences, and pairs that look like their start")
        << atEveryOffset("\x81\x30\x81\x30") + atEveryOffset("\xD6\xD0" "1\xB0" "2\n") +
               "\x81\x30\x81"
        << true;
    // Sequences of two, three and four bytes, then CR LF: eleven bytes a copy.
    QTest::newRow("UTF-8 of every length cut at every edge")
        << atEveryOffset("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\r\n") << false;
    QTest::newRow("UTF-8 with a mark") << "\xEF\xBB\xBF" + atEveryOffset("\xE4\xB8\xAD\n") << false;
    // 120 bytes of ASCII come first. Even stretches of 13 bytes give nine full ones that tell
    // nothing about the encoding.
    QTest::newRow("ASCII first, UTF-8 further on")
        << QByteArray("an ASCII line\r\n").repeated(8) + atEveryOffset("\xE4\xB8\xAD\r") << false;
    QTest::newRow("UTF-8, then a bad byte: GBK")
        << atEveryOffset("\xE4\xB8\xAD\n") + "\xFF\xE4\xB8\xAD" << false;
    QTest::newRow("UTF-8 whose end cuts a character: GBK")
        << atEveryOffset("\xE4\xB8\xAD") + "\xE4\xB8" << false;
    // No character has more than three continuation bytes. A short stretch may hold nothing but
    // these and look like the rest of a character begun in the stretch before, so only both
    // together show the error.
    QTest::newRow("UTF-8 with continuation bytes no character began: GBK")
        << atEveryOffset("\xE4\xB8\xAD") + "\x80\x80\x80\x80" + atEveryOffset("\xE4\xB8\xAD")
        << false;
    QTest::newRow("UTF-16LE") << utf16 << false;
}

void TestStoreFile::stretchesReadInParallelMakeTheStoreOfOneRead() {
    QFETCH(QByteArray, file);
    QFETCH(bool, asItStands);
    const QString path = m_folder.filePath(QStringLiteral("stretches.txt"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(file), file.size());
    out.close();

    // Loaded before any TinyCuts lives, at the usual sizes: the reference for all 24 pairs of
    // sizes below.
    ByteStore whole;
    const storefile::LoadResult once = storefile::load(path, whole); // one stretch, small file
    QCOMPARE(once.outcome, storefile::Outcome::Loaded);
    const QByteArray text = whole.toByteArray();
    QCOMPARE(once.fourByteSequences, gbk::countFourByteSequences(text));
    for (const qsizetype piece : {1, 2, 3, 5}) {
        for (const qsizetype stretch : {1, 2, 3, 5, 8, 13}) {
            // Declared ahead of the store, so the store is destroyed first and the sizes stay as
            // they were for its whole life.
            const TinyCuts cuts(piece, stretch);
            const QByteArray shown =
                QByteArray::number(piece) + " / " + QByteArray::number(stretch);
            ByteStore store;
            storefile::LoadCounts counts;
            std::vector<std::pair<qint64, qint64>> soFar; // bytes and breaks, at every piece
            const storefile::LoadResult result = storefile::load(
                path, store, std::nullopt,
                [&](qint64) {
                    // The figures are read in the midst of the load, which is why they are atomic
                    // and read with load().
                    soFar.emplace_back(counts.bytes.load(), counts.lineBreaks.load());
                    return true;
                },
                &counts);
            QVERIFY2(result.outcome == storefile::Outcome::Loaded, shown.constData());
            // What the load counted as it went only grew, never passed the store's figures,
            // and is them at the end; the line breaks show before the end.
            QVERIFY2(counts.bytes == store.size(), shown.constData());
            // The counts hold breaks, one fewer than the lines.
            QVERIFY2(counts.lineBreaks == store.lineCount() - 1, shown.constData());
            // The final figures go in as well, so the loop also checks the step from the last
            // progress call to the end.
            soFar.emplace_back(counts.bytes.load(), counts.lineBreaks.load());
            for (size_t i = 1; i < soFar.size(); ++i) {
                QVERIFY2(soFar[i - 1].first <= soFar[i].first, shown.constData());
                QVERIFY2(soFar[i - 1].second <= soFar[i].second, shown.constData());
            }
            // The last entry is the final figures; the one before is what the last progress call
            // saw. A text of one line has no breaks to show and is let off.
            QVERIFY2(store.lineCount() == 1 || soFar[soFar.size() - 2].second > 0,
                     shown.constData());
            if (asItStands) {
                // The prefix is counted as a text of its own: if it ends between CR and LF, the CR
                // is a break already and the LF behind it adds none.
                for (const auto& [bytes, breaks] : soFar)
                    QVERIFY2(breaks == breaksIn(text.first(bytes)), shown.constData());
            }
            QVERIFY2(result.encoding == once.encoding, shown.constData());
            QVERIFY2(result.fourByteSequences == once.fourByteSequences, shown.constData());
            compareWithText(store, text);
            // Names the sizes, which the checks inside compareWithText cannot report.
            if (QTest::currentTestFailed())
                qWarning("pieces of %s bytes", shown.constData());
            QVERIFY2(join(storefile::pieces(store, result.encoding)) == file, shown.constData());
        }
    }
}

// Starts without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestStoreFile)
#include "test_store_file.moc"
