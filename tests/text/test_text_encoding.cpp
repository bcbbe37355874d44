/*
 * Checks how the encoding of a text file is told, how the file is read into a store and how text
 * is written back. One table of files serves both detection on the whole bytes and a load from
 * disk in small stretches, so the two ways are held to the same answers. The one-pass conversion
 * from UTF-8 to GBK is measured against the GBK codec, and on random bytes against Qt's decoder
 * too. The stretch size and the locale variables belong to the whole process; the code that
 * changes them sets them again before it returns, and the cases must run one after another.
 */
#include "text/gbk_codec.h"
#include "text/store_file.h"
#include "text/text_encoding.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QTest>
#include "test_fixtures.h"

#include <vector>

// Lets the test tables carry an encoding in a column.
Q_DECLARE_METATYPE(TextEncoding)

using testing::bytes;
using testing::utf16;

class TestTextEncoding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void detection_data();
    void detection();
    void readingInStretchesAgreesWithDetection_data();
    void readingInStretchesAgreesWithDetection();
    void requestedEncodingThatDoesNotFit_data();
    void requestedEncodingThatDoesNotFit();
    void encodingWritesTheDecodedBytesBack_data();
    void encodingWritesTheDecodedBytesBack();
    void placeholdersAreWrittenAsTheirBytes();
    void utf8ConversionCountsGbkBytes_data();
    void utf8ConversionCountsGbkBytes();
    void utf8CheckingAgreesWithQtOnRandomBytes();
    void asciiTakesTheLocalesEncoding_data();
    void asciiTakesTheLocalesEncoding();
};

namespace {

// The literals are UTF-8, as the source is, and go through QString to become GBK bytes. The text
// ends at its first NUL.
QByteArray gbkOf(const char* utf8) {
    return gbk::encode(QString::fromUtf8(utf8));
}

// Reads the file into a piece store as an open does, in stretches of `stretch` bytes (0: the
// reader's own size, which takes a small file at once); returns the store's bytes and the
// encoding, or nothing when the requested encoding did not fit.
std::optional<std::pair<QByteArray, TextEncoding>>
readInStretches(const QByteArray& file, qsizetype stretch,
                std::optional<TextEncoding> requested = std::nullopt) {
    // The file is removed when `disk` goes out of scope, so the load has to be over by then. The
    // flush matters because the load opens the file by name and would miss bytes still in the
    // buffer.
    QTemporaryFile disk;
    if (!disk.open() || disk.write(file) != file.size() || !disk.flush())
        qFatal("cannot write a temporary file");
    // Holds for the whole process, so it is set just for this load.
    storefile::setStretchBytes(stretch);
    ByteStore store;
    const storefile::LoadResult result = storefile::load(disk.fileName(), store, requested);
    // Set back before the outcome is looked at, so the early return below cannot leave the small
    // stretches to later cases.
    storefile::setStretchBytes(0);
    // Not fitting is an answer the tests ask for. Any other failure means the disk is at fault,
    // and it ends the program, since QVERIFY cannot leave a function that returns a value.
    if (result.outcome == storefile::Outcome::NotLossless)
        return std::nullopt;
    if (result.outcome != storefile::Outcome::Loaded)
        qFatal("cannot read a temporary file");
    return std::make_pair(store.toByteArray(), result.encoding);
}

} // namespace

// Also the table for reading in stretches, so a row added here is checked both ways.
void TestTextEncoding::detection_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<TextEncoding>("expected");
    const auto gbkText = TextEncoding::Gbk;
    // GBK sentences that happen to be valid UTF-8: every hanzi a lead byte C2..DF with a trail
    // byte 80..BF, which UTF-8 reads as a two-byte sequence.
    QTest::newRow("GBK 学习 is valid UTF-8") << gbkOf("学习") << gbkText;
    QTest::newRow("GBK 同时要去学习 is valid UTF-8") << gbkOf("同时要去学习") << gbkText;
    QTest::newRow("GBK 统一水位指示 with ASCII is valid UTF-8")
        << gbkOf("统一水位指示: ok\r\n") << gbkText;
    QTest::newRow("GBK sentence") << gbkOf("这是一个普通的中文句子。\r\n") << gbkText;
    QTest::newRow("ASCII") << QByteArray("plain text\nline two\n") << gbkText;
    QTest::newRow("empty") << QByteArray() << gbkText;
    QTest::newRow("binary") << bytes("\x00\x01\xFF\xFE\x80\x90\x00") << gbkText;
    QTest::newRow("UTF-8 Chinese") << QString("中文文本\n").toUtf8() << TextEncoding::Utf8;
    // A single sequence of three bytes among ASCII is enough.
    QTest::newRow("UTF-8 one three-byte sequence")
        << QByteArray("a \xE2\x82\xAC b") << TextEncoding::Utf8;
    // Accented letters are sequences of two bytes, the same form as the GBK sentences above.
    // Validity cannot part the two groups; these rows and those together hold the rule that does.
    QTest::newRow("UTF-8 Latin with many accents")
        << QString("Ça été déjà très élevé à Noël").toUtf8() << TextEncoding::Utf8;
    QTest::newRow("UTF-8 Latin with few accents")
        << QString("café résumé").toUtf8() << TextEncoding::Utf8;
    QTest::newRow("UTF-8 copyright line")
        << QString("Copyright: © 2003-2021 Example\n").toUtf8() << TextEncoding::Utf8;
    QTest::newRow("UTF-8 one accent") << QString("naïve\n").toUtf8() << TextEncoding::Utf8;
    QTest::newRow("UTF-8 em dash") << QString("a — b").toUtf8() << TextEncoding::Utf8;
    QTest::newRow("UTF-8 name with ü")
        << QString("Maintainer: Jürgen Müller\n").toUtf8() << TextEncoding::Utf8;
    // Whole words of two-byte sequences, in form the nearest to GBK hanzi.
    QTest::newRow("UTF-8 Cyrillic words")
        << QString("Привет мир, это текст\n").toUtf8() << TextEncoding::Utf8;
    QTest::newRow("UTF-8 Greek words") << QString("καλημέρα κόσμε\n").toUtf8() << TextEncoding::Utf8;
    QTest::newRow("GBK words among ASCII, valid UTF-8")
        << gbkOf("学习 notes: 学习 and 同时要去学习\n") << gbkText;
    QTest::newRow("UTF-8 four-byte sequence") << QString("smile 😀").toUtf8() << TextEncoding::Utf8;
    // 文 keeps two of its three bytes. A file that ends inside a character is not UTF-8.
    QTest::newRow("UTF-8 truncated last sequence")
        << QString("中文").toUtf8().chopped(1) << gbkText;
    // C0 AF spells "/" (2F) in two bytes. UTF-8 allows only the shortest form.
    QTest::newRow("UTF-8 overlong slash")
        << QByteArray("中文 \xC0\xAF").prepend(QString("中文").toUtf8()) << gbkText;
    // The same "/" in three bytes.
    QTest::newRow("UTF-8 overlong three-byte")
        << QString("中文").toUtf8() + bytes("\xE0\x80\xAF") << gbkText;
    // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 may not hold.
    QTest::newRow("UTF-8 lone surrogate")
        << QString("中文").toUtf8() + bytes("\xED\xA0\x80") << gbkText;
    // F4 90 80 80 would be U+110000, one past the last character there is.
    QTest::newRow("UTF-8 above U+10FFFF")
        << QString("中文").toUtf8() + bytes("\xF4\x90\x80\x80") << gbkText;
    QTest::newRow("UTF-8 with one bad byte")
        << QString("中文中文").toUtf8() + bytes("\xFF") << gbkText;
    // The editor joins its lines with U+2028. One that came from the file would be saved as a line
    // ending, so such a file is not taken as UTF-8.
    QTest::newRow("UTF-8 with the editor's line separator")
        << QString("中文").toUtf8() + bytes("\xE2\x80\xA8") << gbkText;
    QTest::newRow("UTF-8 with a GBK placeholder's code point")
        << QString("中文").toUtf8() + bytes("\xEF\x9E\x80") << gbkText;
    // Long enough for the scans' runs of eight bytes, with sequences cut by every such run.
    const QString mixed = QString("状态栏 hello 记事本 value=42 ").repeated(20);
    QTest::newRow("UTF-8 long mixed text") << (mixed + "😀 é\n").toUtf8() << TextEncoding::Utf8;
    // 0x80 only continues a character and none is open here. Good text on both sides must not hide
    // it.
    QTest::newRow("UTF-8 long mixed text, one bad byte late")
        << (mixed + "中文").toUtf8() + bytes("\x80") + mixed.toUtf8() << gbkText;
    // Only the first byte of 文 is left.
    QTest::newRow("UTF-8 long mixed text, cut at the end")
        << (mixed + "中文").toUtf8().chopped(2) << gbkText;
    QTest::newRow("UTF-8 eight accents over many lines")
        << QString("line é\r\n").repeated(8).toUtf8() << TextEncoding::Utf8;
    QTest::newRow("UTF-8 one accent on each of seven lines")
        << QString("line é\r\n").repeated(7).toUtf8() << TextEncoding::Utf8;
    QTest::newRow("UTF-8 with mark")
        << bytes("\xEF\xBB\xBF") + QByteArray("abc") << TextEncoding::Utf8Bom;
    // No text at all, yet the mark tells the encoding, so the locale is not asked as for an empty
    // file.
    QTest::newRow("only a UTF-8 mark") << bytes("\xEF\xBB\xBF") << TextEncoding::Utf8Bom;
    // The mark does not outweigh a bad byte: the file falls back to GBK with the mark's bytes as
    // part of it.
    QTest::newRow("UTF-8 mark then a bad byte") << bytes("\xEF\xBB\xBF\xFF") << gbkText;
    // utf16() puts the byte order mark in front; `true` gives big-endian.
    QTest::newRow("UTF-16LE") << utf16("中文\r\n", false) << TextEncoding::Utf16Le;
    QTest::newRow("UTF-16BE") << utf16("中文\r\n", true) << TextEncoding::Utf16Be;
    QTest::newRow("UTF-16LE surrogate pair") << utf16("😀", false) << TextEncoding::Utf16Le;
    // One byte too many for whole units of two bytes.
    QTest::newRow("UTF-16LE odd length") << utf16("中文", false) + "x" << gbkText;
    // A high surrogate followed by a plain letter; the next row has a low one that nothing
    // precedes.
    QTest::newRow("UTF-16LE lone high surrogate")
        << utf16(QString(QChar(0xD83D)) + "a", false) << gbkText;
    QTest::newRow("UTF-16BE lone low surrogate") << utf16(QString(QChar(0xDE00)), true) << gbkText;
}

void TestTextEncoding::detection() {
    QFETCH(QByteArray, file);
    QFETCH(TextEncoding, expected);
    QCOMPARE(textencoding::detect(file), expected);
}

void TestTextEncoding::readingInStretchesAgreesWithDetection_data() {
    detection_data();
}

// An open reads a file in stretches and tells its encoding as it goes; whatever the stretches
// cut, it must end with the encoding detect() gives for the whole file and with that encoding's
// text, which the store holds in GBK.
void TestTextEncoding::readingInStretchesAgreesWithDetection() {
    QFETCH(QByteArray, file);
    QFETCH(TextEncoding, expected);
    // Decoding in the expected encoding has to succeed, or the row itself is wrong.
    const std::optional<QString> whole = textencoding::decode(file, expected);
    QVERIFY(whole);
    // A GBK file goes into the store as it stands, bytes without a character included; every other
    // encoding is converted.
    const QByteArray text = expected == TextEncoding::Gbk ? file : gbk::encode(*whole);
    // Stretches of 1, 2, 3 and 5 bytes cut marks, characters and units in different places; 0
    // reads these small files at once.
    for (qsizetype stretch : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(5),
                              qsizetype(0)}) {
        const auto read = readInStretches(file, stretch);
        QVERIFY(read);
        QCOMPARE(read->second, expected);
        QVERIFY(read->first == text);
    }
}

void TestTextEncoding::requestedEncodingThatDoesNotFit_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<TextEncoding>("requested");
    QTest::addColumn<bool>("fits");
    QTest::newRow("GBK as UTF-8") << gbkOf("这是中文") << TextEncoding::Utf8 << false;
    // Detection takes the same bytes for GBK. On request, being valid is enough.
    QTest::newRow("GBK that is valid UTF-8, as UTF-8")
        << gbkOf("学习") << TextEncoding::Utf8 << true;
    // GBK refuses no bytes, so asking for it always fits.
    QTest::newRow("UTF-8 as GBK") << QString("中文").toUtf8() << TextEncoding::Gbk << true;
    QTest::newRow("no mark, as UTF-8 with mark")
        << QByteArray("abc") << TextEncoding::Utf8Bom << false;
    QTest::newRow("UTF-8 with mark, as UTF-8")
        << bytes("\xEF\xBB\xBF") + "abc" << TextEncoding::Utf8 << true;
    // The mark FF FE is not the FE FF that big-endian asks for.
    QTest::newRow("UTF-16LE as UTF-16BE") << utf16("ab", false) << TextEncoding::Utf16Be << false;
    // Even an empty file does not fit an encoding that needs a mark.
    QTest::newRow("empty as UTF-16LE") << QByteArray() << TextEncoding::Utf16Le << false;
}

void TestTextEncoding::requestedEncodingThatDoesNotFit() {
    QFETCH(QByteArray, file);
    QFETCH(TextEncoding, requested);
    QFETCH(bool, fits);
    for (qsizetype stretch : {qsizetype(1), qsizetype(0)}) {
        const auto read = readInStretches(file, stretch, requested);
        // Checked at one byte a stretch and at the usual size: where a bad byte or a missing mark
        // falls must not matter.
        QCOMPARE(bool(read), fits);
        if (read)
            QCOMPARE(read->second, requested);
    }
    // Decoding the whole file at once must accept and refuse the same files as the load.
    QCOMPARE(bool(textencoding::decode(file, requested)), fits);
}

void TestTextEncoding::encodingWritesTheDecodedBytesBack_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<TextEncoding>("encoding");
    // Holds characters of one, two, three and four bytes in UTF-8, the last a surrogate pair in
    // UTF-16, as well as a NUL and a CR LF. The NUL is added as a character of its own.
    const QString text = QStringLiteral("中文 text, déjà 😀 and NUL ") + QChar(0) + "\r\nend";
    QTest::newRow("UTF-8") << text.toUtf8() << TextEncoding::Utf8;
    QTest::newRow("UTF-8 with mark")
        << bytes("\xEF\xBB\xBF") + text.toUtf8() << TextEncoding::Utf8Bom;
    QTest::newRow("UTF-16LE") << utf16(text, false) << TextEncoding::Utf16Le;
    QTest::newRow("UTF-16BE") << utf16(text, true) << TextEncoding::Utf16Be;
    // FF and the 81 at the end are no characters in GBK. They have to come through decoding and
    // encoding as the same two bytes.
    QTest::newRow("GBK") << gbkOf("中文\r\n") + bytes("\xFF\x81") << TextEncoding::Gbk;
}

void TestTextEncoding::encodingWritesTheDecodedBytesBack() {
    QFETCH(QByteArray, file);
    QFETCH(TextEncoding, encoding);
    const std::optional<QString> text = textencoding::decode(file, encoding);
    QVERIFY(text);
    // The mark goes in first and the text is appended behind it. Decoding leaves the mark out of
    // the text and encoding writes none, so the file gets exactly one.
    QByteArray out = textencoding::byteOrderMark(encoding).toByteArray();
    // Lines as the editor keeps them: joined by U+2028, which stands for the usual ending.
    QString joined = *text;
    joined.replace(QStringLiteral("\r\n"), QString(QChar(lineSeparator)));
    // Each U+2028 is written as the ending given here, so the CR LF pairs replaced above come
    // back.
    textencoding::appendEncoded(joined, encoding, LineEnding::CrLf, out);
    QCOMPARE(out, file);
}

void TestTextEncoding::placeholdersAreWrittenAsTheirBytes() {
    // The literal is split because b is a hex digit and would become part of the escape. Decoding
    // turns FF into a placeholder character.
    const QString text = gbk::decode(bytes("a\xFF"
                                           "b"));
    QVERIFY(textencoding::holdsPlaceholders(text));
    QByteArray utf8;
    textencoding::appendEncoded(text, TextEncoding::Utf8, LineEnding::Lf, utf8);
    // The placeholder goes out as the bare byte FF and not as the three bytes of its code point.
    // The result is no valid UTF-8, but the byte is the one that was read.
    QCOMPARE(utf8, bytes("a\xFF"
                         "b"));
    QByteArray utf16le;
    textencoding::appendEncoded(text, TextEncoding::Utf16Le, LineEnding::Lf, utf16le);
    // In UTF-16 too the placeholder is one byte and not a unit of two: five bytes in all, and what
    // follows sits at an odd offset.
    QCOMPARE(utf16le, bytes("a\0\xFF"
                            "b\0"));
    QVERIFY(!textencoding::holdsPlaceholders(QStringLiteral("中文")));
}

void TestTextEncoding::utf8ConversionCountsGbkBytes_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII over eight bytes") << QStringLiteral("plain ASCII text, longer than 8");
    QTest::newRow("hanzi and full-width punctuation") << QStringLiteral("中文，记事本。“引号”");
    QTest::newRow("two-byte sequences in and outside GBK") << QStringLiteral("é ü ß ɐ Ω");
    // U+0800 is the lowest character that takes three bytes in UTF-8.
    QTest::newRow("outside GBK in the BMP") << QStringLiteral("\u0800 \u0E01 한국어 \uFFFD");
    // Characters of four bytes in UTF-8, which take four bytes in the store as well.
    QTest::newRow("supplementary plane") << QStringLiteral("😀 𠀀 a😀b");
    QTest::newRow("NUL and controls") << QString::fromUtf16(u"a\0b\x01\x7F");
    QTest::newRow("mixed, long") << QStringLiteral("状态栏 hello 😀 é 记事本 value=42 ").repeated(9);
}

// The one-pass conversion gives the bytes the GBK codec gives the text, which decode back to
// it, and counts the four-byte sequences among them as the codec does.
void TestTextEncoding::utf8ConversionCountsGbkBytes() {
    QFETCH(QString, text);
    const QByteArray utf8 = text.toUtf8();
    // Text can at most double: a two-byte character that GBK has no pair for becomes four bytes,
    // while three bytes become at most four and ASCII stays as it is.
    std::vector<char> out(size_t(2 * utf8.size() + 16));
    char* end = out.data();
    textencoding::Utf8Counts counts;
    qsizetype fourByte = 0;
    const textencoding::Utf8ToGbk converted =
        textencoding::utf8ToGbk(utf8, utf8.size(), end, counts, fourByte);
    QVERIFY(converted.valid);
    QCOMPARE(converted.used, utf8.size());
    const QByteArray gbkBytes(out.data(), end - out.data());
    QCOMPARE(gbk::decode(gbkBytes), text);
    qsizetype expectedFourByte = 0;
    QCOMPARE(gbkBytes.size(), gbk::encodedLength(text, 4, expectedFourByte));
    QCOMPARE(fourByte, expectedFourByte);
    QVERIFY(gbkBytes == gbk::encode(text));
}

// Random byte strings built from the bytes where UTF-8 has its edges: the one-pass conversion
// into GBK and the validator (whole and in pieces) must accept exactly what Qt's strict decoder
// accepts, less the characters the editor cannot keep, and the conversion must give that
// text's GBK bytes.
void TestTextEncoding::utf8CheckingAgreesWithQtOnRandomBytes() {
    // Lone bytes meet by chance and make new cases: C2 then 80 is a valid character, C0 then 80 is
    // not. The longer entries sit on both sides of a border: ED 9F BF is U+D7FF, the last before
    // the surrogates, ED A0 80 the first of them; F4 8F BF BF is U+10FFFF, and F4 90 80 80 lies
    // beyond.
    const QByteArray palette[] = {
        "a", " ", "\r\n", bytes("\0"), "\x7F", "\x80", "\xBF", "\xC0", "\xC1", "\xC2", "\xDF",
        "\xE0", "\xE2", "\xED", "\xEF", "\xF0", "\xF4", "\xF5", "\xFF", "\xA0", "\x9F",
        QString("中").toUtf8(), QString("é").toUtf8(), QString("😀").toUtf8(),
        QString("，").toUtf8(), "\xE2\x80\xA8", "\xEF\x9E\x80", "\xEF\xBF\xBC",
        "\xED\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xE0\x9F\xBF", "\xE0\xA0\x80", "\xC0\xAF", "\xF0\x8F\xBF\xBF",
        "\xE0\x80\xAF", "hello world", QString("€").toUtf8()};
    // Every other round is long text, mostly of what Chinese text is made of, with now and then
    // a piece of the palette: long runs of ASCII and of three-byte sequences, broken anywhere.
    const QByteArray common[] = {"a", " ", "\r\n", "hello world", QString("中").toUtf8(),
                                 QString("，").toUtf8(), QString("文本").toUtf8(),
                                 QString("€").toUtf8()};
    // A fixed seed: every run goes through the same 20000 strings, so a failure can be had again.
    QRandomGenerator random(8);
    for (int round = 0; round < 20000; ++round) {
        QByteArray utf8;
        const bool longText = round % 2 == 0;
        // bounded() leaves out its upper end: up to 119 pieces in long rounds, up to 11 in the
        // others, and sometimes none, which tests the empty string.
        const int pieces = int(random.bounded(longText ? 120 : 12));
        for (int i = 0; i < pieces; ++i) {
            // One piece in 40 comes from the palette. A long round has about 60 pieces, so one or
            // two odd ones on average, and a good share of the long texts stays valid.
            utf8 += longText && random.bounded(40) != 0
                        ? common[random.bounded(int(std::size(common)))]
                        : palette[random.bounded(int(std::size(palette)))];
        }

        // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
        // call. ConvertInitialBom keeps a mark at the start as a character, where the decoder
        // would otherwise drop it.
        QStringDecoder qt(QStringDecoder::Utf8,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString reference = qt.decode(utf8);
        bool keepable = true;
        // Goes by whole characters, so a surrogate pair is one value. The test against 0xFFFF must
        // come before the cast: U+1F780 cut to 16 bits would be F780, a placeholder.
        for (const char32_t cp : reference.toUcs4())
            keepable = keepable && cp != 0x2028 && cp != 0x2029 && cp != 0xFDD0 &&
                       cp != 0xFDD1 && cp != 0xFFFC &&
                       !(cp <= 0xFFFF && gbk::isPlaceholder(QChar(char16_t(cp))));
        const bool expected = !qt.hasError() && keepable;

        textencoding::Utf8Validator whole, inPieces;
        QVERIFY2((whole.feed(utf8) && whole.finish()) == expected, utf8.toHex(' ').constData());
        bool fed = true;
        // feed() stands ahead of `fed`, so every byte is handed over even after a refusal, and a
        // later good byte cannot make up for it.
        for (const char c : utf8)
            fed = inPieces.feed(QByteArrayView(&c, 1)) && fed;
        QVERIFY2((fed && inPieces.finish()) == expected, utf8.toHex(' ').constData());
        // Straight into GBK, checked alike.
        std::vector<char> gbkOut(size_t(2 * utf8.size() + 16));
        char* gbkEnd = gbkOut.data();
        textencoding::Utf8Counts gbkCounts;
        qsizetype gbkFourByte = 0;
        const textencoding::Utf8ToGbk toGbk =
            textencoding::utf8ToGbk(utf8, utf8.size(), gbkEnd, gbkCounts, gbkFourByte);
        // Stopping short of the end counts as a refusal too, not only a result marked invalid.
        const bool ok = toGbk.valid && toGbk.used == utf8.size();
        QVERIFY2(ok == expected, utf8.toHex(' ').constData());
        // What follows compares with the reference text, which means something only for accepted
        // input.
        if (!ok)
            continue;
        qsizetype fourByte = 0;
        QCOMPARE(gbkEnd - gbkOut.data(), gbk::encodedLength(reference, 4, fourByte));
        // The validator and the conversion count sequences separately and must agree.
        QCOMPARE(gbkCounts.twoByte, whole.counts().twoByte);
        QCOMPARE(gbkCounts.longer, whole.counts().longer);
        QVERIFY(QByteArrayView(gbkOut.data(), gbkEnd - gbkOut.data()) == gbk::encode(reference));
        QCOMPARE(gbkFourByte, fourByte);
        // Only the characters that start before a limit, read on behind it to their end.
        const qsizetype limit = random.bounded(utf8.size() + 1);
        // Writes over the buffer from its start. The counters run on from the full conversion and
        // are not looked at again.
        char* partEnd = gbkOut.data();
        const textencoding::Utf8ToGbk part =
            textencoding::utf8ToGbk(utf8, limit, partEnd, gbkCounts, gbkFourByte);
        QVERIFY(part.valid && part.used >= limit && part.used <= utf8.size());
        // What was used ends where a character ends: the next byte, if there is one, must not be a
        // continuation byte (10xxxxxx).
        QVERIFY(part.used == utf8.size() || (uchar(utf8[part.used]) & 0xC0) != 0x80);
        // At most three bytes behind the limit: with limit 1 at the start of 😀 all four bytes are
        // used.
        QVERIFY(part.used < limit + 4);
        // The part converted must be the GBK of just those characters, with nothing of the next
        // one.
        QVERIFY(QByteArrayView(gbkOut.data(), partEnd - gbkOut.data()) ==
                gbk::encode(QString::fromUtf8(utf8.first(part.used))));
    }
}

void TestTextEncoding::asciiTakesTheLocalesEncoding_data() {
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<TextEncoding>("expected");
    // An empty LC_ALL must not count as a choice, or LANG would have no say in this row and those
    // below.
    QTest::newRow("C") << QByteArray() << QByteArray("C") << TextEncoding::Gbk;
    QTest::newRow("POSIX") << QByteArray() << QByteArray("POSIX") << TextEncoding::Gbk;
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << TextEncoding::Gbk;
    QTest::newRow("C.UTF-8") << QByteArray() << QByteArray("C.UTF-8") << TextEncoding::Utf8;
    QTest::newRow("zh_CN.UTF-8") << QByteArray() << QByteArray("zh_CN.UTF-8") << TextEncoding::Utf8;
    // The name without a hyphen and a modifier behind the @ must not hide that the locale is
    // UTF-8.
    QTest::newRow("en_US.utf8@euro")
        << QByteArray() << QByteArray("en_US.utf8@euro") << TextEncoding::Utf8;
    QTest::newRow("zh_CN.GBK") << QByteArray() << QByteArray("zh_CN.GBK") << TextEncoding::Gbk;
    QTest::newRow("zh_CN.GB18030") << QByteArray() << QByteArray("zh_CN.GB18030") << TextEncoding::Gbk;
    // LC_ALL outranks LANG, even where it only says C.
    QTest::newRow("LC_ALL over LANG")
        << QByteArray("C") << QByteArray("zh_CN.UTF-8") << TextEncoding::Gbk;
}

// A file of nothing but ASCII, and an empty one, reads the same in any encoding: it takes the
// one that every other program of the user's desktop writes, which the locale tells.
void TestTextEncoding::asciiTakesTheLocalesEncoding() {
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lang);
    QFETCH(TextEncoding, expected);
    // Kept so that the cases that follow do not run under this row's locale.
    const QByteArray oldAll = qgetenv("LC_ALL"), oldType = qgetenv("LC_CTYPE"),
                     oldLang = qgetenv("LANG");
    qputenv("LC_ALL", lcAll);
    // LC_CTYPE ranks above LANG, so a value from outside would decide in its place.
    qunsetenv("LC_CTYPE");
    qputenv("LANG", lang);
    // All results are gathered first and compared only after the variables are set back: a failed
    // QCOMPARE returns at once and would leave the row's locale in force.
    const TextEncoding system = textencoding::systemEncoding();
    const TextEncoding ascii = textencoding::detect("plain text\nline two\n");
    const TextEncoding empty = textencoding::detect(QByteArrayView());
    // Eleven bytes in stretches of three: no stretch tells an encoding, so the load has to ask the
    // locale as well.
    const auto inPieces = readInStretches("plain text\n", 3);
    const TextEncoding chinese = textencoding::detect(QString("中文\n").toUtf8());
    qputenv("LC_ALL", oldAll);
    qputenv("LC_CTYPE", oldType);
    qputenv("LANG", oldLang);
    QCOMPARE(system, expected);
    QCOMPARE(ascii, expected);
    QCOMPARE(empty, expected);
    QVERIFY(inPieces);
    QCOMPARE(inPieces->second, expected);
    QCOMPARE(chinese, TextEncoding::Utf8); // a file that says what it is keeps it
}

// Needs no display: a core application is enough for files and text.
QTEST_GUILESS_MAIN(TestTextEncoding)
#include "test_text_encoding.moc"
