// Reading files into a piece store and writing them back: the encoding follows the same rules
// as for a whole file, the store holds GBK, and every file that loads saves to its own bytes.
#include "text/gbk_codec.h"
#include "text/store_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<TextEncoding>)

namespace {

QByteArray join(const textfile::PieceSource& pieces) {
    QByteArray out;
    for (QByteArrayView piece = pieces(); !piece.isEmpty(); piece = pieces())
        out.append(piece);
    return out;
}

const QByteArray zhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文
const QByteArray zhongwenGbk = "\xD6\xD0\xCE\xC4";
const QByteArray emojiUtf8 = "\xF0\x9F\x98\x80";
// Private-use characters, among them ones GBK has no pair for (U+E78D, U+E816, U+E864), and
// U+FFFD.
const QString privateUse = QStringLiteral("\uE78D\uE000\uE5E5\uE796\uE816\uE864\uF8FF\uFFFD");

} // namespace

class TestStoreFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadsAndSavesEveryEncoding_data();
    void loadsAndSavesEveryEncoding();
    void cancelledOrUnreadableLeavesTheStoreEmpty();

private:
    QTemporaryDir m_folder;
};

void TestStoreFile::loadsAndSavesEveryEncoding_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<TextEncoding>>("requested");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<int>("encoding");

    const std::optional<TextEncoding> detect;
    const int gbk = int(TextEncoding::Gbk);
    const int utf8 = int(TextEncoding::Utf8);
    const QByteArray longUtf8 = QByteArray("x\r\n").repeated(2 << 20) + zhongwenUtf8; // 6 MB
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
    QTest::newRow("UTF-16BE, private-use characters")
        << QByteArray("\xFE\xFF\xE7\x8D\xE8\x16\x00\x0A\xE7\x8E", 10) << detect << true
        << int(TextEncoding::Utf16Be);
    QTest::newRow("UTF-8 with a mark, and U+FEFF behind it")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") + zhongwenUtf8 + "\n\xEF\xBB\xBF" << detect
        << true << int(TextEncoding::Utf8Bom);
    QTest::newRow("UTF-16LE, and U+FEFF behind the mark")
        << QByteArray("\xFF\xFE\xFF\xFE\x2D\x4E", 6) << detect << true
        << int(TextEncoding::Utf16Le);
    QTest::newRow("UTF-8 holding a placeholder character: GBK")
        << QByteArray("\xEF\x9E\x80") + zhongwenUtf8 << detect << true << gbk;
    QTest::newRow("GBK words that are valid UTF-8")
        << QByteArray("\xD1\xA7\xCF\xB0") << detect << true << gbk;
    QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBF") + zhongwenUtf8 << detect
                                       << true << int(TextEncoding::Utf8Bom);
    QTest::newRow("UTF-16LE") << QByteArray("\xFF\xFE\x2D\x4E\x0A\x00", 6) << detect << true
                              << int(TextEncoding::Utf16Le);
    QTest::newRow("UTF-16BE, outside the BMP") << QByteArray("\xFE\xFF\xD8\x3D\xDE\x00", 6)
                                               << detect << true << int(TextEncoding::Utf16Be);
    QTest::newRow("UTF-16 mark with an odd length")
        << QByteArray("\xFF\xFE\x41", 3) << detect << true << gbk;
    QTest::newRow("UTF-16LE with a lone surrogate: read again as GBK")
        << QByteArray("\xFF\xFE\x00\xD8\x41\x00", 6) << detect << true << gbk;
    QTest::newRow("UTF-8 for megabytes, then a bad byte")
        << longUtf8 + "\xFF" << detect << true << gbk;
    QTest::newRow("UTF-8 for megabytes") << longUtf8 << detect << true << utf8;
    QTest::newRow("a UTF-8 mark, then a bad byte: read again as GBK")
        << QByteArray("\xEF\xBB\xBF") + longUtf8 + "\xC0\x80" << detect << true << gbk;
    QTest::newRow("GBK asked for a UTF-8 file")
        << zhongwenUtf8 + zhongwenUtf8 << std::optional(TextEncoding::Gbk) << true << gbk;
    QTest::newRow("UTF-8 asked for a GBK file")
        << zhongwenGbk << std::optional(TextEncoding::Utf8) << false << 0;
    QTest::newRow("UTF-8 asked for ASCII")
        << QByteArray("plain") << std::optional(TextEncoding::Utf8) << true << utf8;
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
    store.append("left over");
    const storefile::LoadResult result = storefile::load(path, store, requested);
    if (!loads) {
        QCOMPARE(result.outcome, storefile::Outcome::NotLossless);
        QCOMPARE(store.size(), 0);
        return;
    }
    QCOMPARE(result.outcome, storefile::Outcome::Loaded);
    QCOMPARE(int(result.encoding), encoding);
    if (!requested)
        QCOMPARE(result.encoding, textencoding::detect(file)); // the whole-file rules
    // The store holds GBK: the file's own bytes, or its text in GBK.
    const QByteArray expected = result.encoding == TextEncoding::Gbk
                                    ? file
                                    : gbk::encode(*textencoding::decode(file, result.encoding));
    QVERIFY(store.toByteArray() == expected);
    QVERIFY(!store.isModified());
    QVERIFY(!store.canUndo());
    // Saved in the encoding it was read in, the file comes back byte for byte.
    QVERIFY(join(storefile::pieces(store, result.encoding)) == file);
}

void TestStoreFile::cancelledOrUnreadableLeavesTheStoreEmpty() {
    const QString path = m_folder.filePath(QStringLiteral("big.txt"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(QByteArray(9 << 20, 'a'));
    out.close();
    ByteStore store;
    qint64 asked = 0;
    const storefile::LoadResult cancelled =
        storefile::load(path, store, std::nullopt, [&](qint64 done) {
            asked = done;
            return done < (4 << 20);
        });
    QCOMPARE(cancelled.outcome, storefile::Outcome::Cancelled);
    QVERIFY(asked >= 4 << 20);
    QCOMPARE(store.size(), 0);
    for (const QString& unreadable : {m_folder.path(), m_folder.filePath(QStringLiteral("none"))}) {
        store.append("x");
        QCOMPARE(storefile::load(unreadable, store).outcome, storefile::Outcome::Unreadable);
        QCOMPARE(store.size(), 0);
    }
}

QTEST_GUILESS_MAIN(TestStoreFile)
#include "test_store_file.moc"
