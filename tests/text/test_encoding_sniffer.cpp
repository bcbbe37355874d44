// The sniffer on its own, fed as a reader feeds it: the bytes it hands on, the encoding it
// decides and when it asks to read the file again, whatever the piece ends cut.
#include "text/encoding_sniffer.h"

#include <QTest>
#include "test_fixtures.h"

#include <optional>

// Column types are looked up in the meta-type system, so addColumn and QFETCH can carry these
// types once they are declared.
Q_DECLARE_METATYPE(std::optional<TextEncoding>)
Q_DECLARE_METATYPE(EncodingSniffer::Utf8Check)
Q_DECLARE_METATYPE(EncodingSniffer::Result)

using testing::bytes;
using testing::utf16;
using Check = EncodingSniffer::Utf8Check;
using Result = EncodingSniffer::Result;

class TestEncodingSniffer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sniffing_data();
    void sniffing();
};

namespace {

// The defaults are what a row must expect in the fields its result leaves unset: after NotLossless
// the encoding stays Gbk, though nothing chose it.
struct Outcome {
    Result result = Result::Go;
    TextEncoding encoding = TextEncoding::Gbk; // when Go the file's, when Restart the next
    bool guess = false;                        // when Restart: whether the next is a guess
    QByteArray kept;                           // when Go
    bool keptUtf8 = false;
};

// Feeds the file in pieces as a reader does. With Check::ByReader the reader checks what is
// handed on as UTF-8 itself, as the store's reader does.
Outcome sniff(const QByteArray& file, qsizetype pieceSize, Check check,
              std::optional<TextEncoding> requested, bool guessed) {
    EncodingSniffer sniffer(file.size(), check, requested, guessed);
    textencoding::Utf8Validator reader;
    Outcome outcome;
    // The bytes are copied before they are checked, since every result but Go clears them later.
    // The validator lives as long as the run, so a sequence cut between two pieces is judged as
    // one. handsOnUtf8 is asked anew for each piece.
    auto keep = [&](QByteArrayView kept) {
        outcome.kept += kept;
        if (check == Check::ByReader && sniffer.handsOnUtf8() && !reader.feed(kept))
            return sniffer.reject();
        return Result::Go;
    };
    // The sniffer sets this view; keep copies its bytes into the outcome before the next feed, so
    // nothing here relies on an older view.
    QByteArrayView kept;
    Result result = Result::Go;
    // A file of 7 bytes in pieces of 3 goes in as 3, 3 and 1. An empty file is never fed and goes
    // straight to finish.
    for (qsizetype done = 0; done < file.size() && result == Result::Go; done += pieceSize) {
        result = sniffer.feed(QByteArrayView(file).sliced(done, std::min(pieceSize, file.size() - done)),
                              kept);
        if (result == Result::Go)
            result = keep(kept);
    }
    // finish may hand on a last stretch, which has to pass through keep like any piece.
    if (result == Result::Go && (result = sniffer.finish(kept)) == Result::Go)
        result = keep(kept);
    // A sequence still open at the end shows only in reader.finish(). When the reader checks, its
    // counts go to decide, which gets none when the sniffer does.
    if (result == Result::Go && check == Check::ByReader)
        result = reader.finish() ? sniffer.decide(reader.counts()) : sniffer.reject();
    else if (result == Result::Go)
        result = sniffer.decide();
    outcome.result = result;
    // A restart reads the file again from its first byte, so what was kept so far must not be
    // joined to it.
    if (result == Result::Restart) {
        outcome.encoding = sniffer.restartEncoding();
        outcome.guess = sniffer.restartIsGuess();
        outcome.kept.clear();
    } else if (result == Result::Go) {
        outcome.encoding = sniffer.encoding();
        outcome.keptUtf8 = sniffer.handsOnUtf8();
    } else {
        outcome.kept.clear();
    }
    return outcome;
}

// Three bytes a character. Behind an "a", pieces of 3 cut both: a E4 B8, AD E6 96, 87.
const QByteArray zhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文
const QByteArray zhongwenGbk = "\xD6\xD0\xCE\xC4";

} // namespace

void TestEncodingSniffer::sniffing_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<TextEncoding>>("requested");
    QTest::addColumn<bool>("guessed");
    QTest::addColumn<QList<qsizetype>>("pieceSizes");
    QTest::addColumn<Check>("check");
    QTest::addColumn<Result>("result");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<bool>("guess");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<bool>("keptUtf8");

    const std::optional<TextEncoding> detect;
    // Pieces of 1 cut at every place there is; 1 << 20 is longer than each file here, so it comes
    // whole.
    const QList<qsizetype> any{1, 2, 3, 5, 1 << 20};
    const QByteArray none;
    for (const Check check : {Check::BySniffer, Check::ByReader}) {
        const char* by = check == Check::BySniffer ? "sniffer checks: " : "reader checks: ";
        // Returned through std::ref because a plain auto return would try to copy the row, and the
        // values must be streamed into the one Qt Test keeps.
        auto row = [&](const char* name) {
            return std::ref(QTest::newRow(qPrintable(QString::fromLatin1(by) + name)));
        };
        // Asked for at run time, because a file of ASCII alone is expected to take the system's
        // encoding, which differs between machines.
        const TextEncoding ascii = textencoding::systemEncoding();
        row("empty") << QByteArray() << detect << false << any << check << Result::Go << ascii
                     << false << none << false;
        row("fewer bytes than a mark") << QByteArray("ab") << detect << false << any << check
                                       << Result::Go << ascii << false << QByteArray("ab")
                                       << false;
        row("GBK Chinese, kept as it stands")
            << zhongwenGbk + "\r\n" << detect << false << any << check << Result::Go
            << TextEncoding::Gbk << false << zhongwenGbk + "\r\n" << false;
        row("UTF-8 whose sequences piece ends cut")
            << "a" + zhongwenUtf8 << detect << false << any << check << Result::Go
            << TextEncoding::Utf8 << false << "a" + zhongwenUtf8 << true;
        row("a UTF-8 mark cut by piece ends, taken off")
            << bytes("\xEF\xBB\xBF") + zhongwenUtf8 << detect << false << any << check
            << Result::Go << TextEncoding::Utf8Bom << false << zhongwenUtf8 << true;
        row("UTF-16LE, a surrogate pair cut by piece ends")
            << utf16(QString::fromUcs4(U"\U0001F600x"), false) << detect << false << any
            << check << Result::Go << TextEncoding::Utf16Le << false
            << bytes("\xF0\x9F\x98\x80x") << true;
        // The size passed to the constructor tells this before the last piece arrives, so the
        // bytes can be kept as they stand and no restart is due.
        row("UTF-16LE of odd length is no UTF-16")
            << utf16(QStringLiteral("ab"), false) + "x" << detect << false << any << check
            << Result::Go << TextEncoding::Gbk << false << utf16(QStringLiteral("ab"), false) + "x"
            << false;
        // The length is even here, so only reading the units shows that the text is no UTF-16.
        row("UTF-16BE with a lone surrogate: GBK from the start")
            << utf16(QString(QChar(0xDE00)), true) << detect << false << any << check
            << Result::Restart << TextEncoding::Gbk << false << none << false;
        // The mark is no longer among the bytes handed on, so going on as GBK without a restart
        // would lose three bytes.
        row("UTF-8 with a mark, then a bad byte: GBK from the start")
            << bytes("\xEF\xBB\xBF\xFF") << detect << false << any << check << Result::Restart
            << TextEncoding::Gbk << false << none << false;
        // EF 9E 80 is valid UTF-8 for U+F780, which lies where GBK decoding puts bytes it cannot
        // read: D6 becomes U+F7D6.
        row("a placeholder's code point in UTF-8: GBK")
            << zhongwenUtf8 + bytes("\xEF\x9E\x80") << detect << false << QList<qsizetype>{1 << 20}
            << check << Result::Go << TextEncoding::Gbk << false
            << zhongwenUtf8 + bytes("\xEF\x9E\x80") << false;
        // Validity cannot settle this one: the bytes are U+0467 U+03F0 as UTF-8 and 学习 as GBK.
        row("GBK words that are valid UTF-8")
            << QByteArray("\xD1\xA7\xCF\xB0") << detect << false << QList<qsizetype>{1 << 20}
            << check << (check == Check::BySniffer ? Result::Go : Result::Restart)
            << TextEncoding::Gbk << false
            << (check == Check::BySniffer ? QByteArray("\xD1\xA7\xCF\xB0") : none) << false;
        // UTF-8 for a whole piece, then not: bytes kept as they stand are GBK already, lines
        // decoded as UTF-8 are not.
        row("UTF-8 for a piece, then a bad byte")
            << bytes("\xC3\xA9xx\xFF") << detect << false << QList<qsizetype>{4} << check
            << (check == Check::BySniffer ? Result::Go : Result::Restart) << TextEncoding::Gbk
            << false << (check == Check::BySniffer ? bytes("\xC3\xA9xx\xFF") : none) << false;
        // The last character lacks its third byte, which shows only once the input ends.
        row("UTF-8 cut at the very end")
            << "a" + zhongwenUtf8.chopped(1) << detect << false << any << check
            << (check == Check::BySniffer ? Result::Go : Result::Restart) << TextEncoding::Gbk
            << false << (check == Check::BySniffer ? "a" + zhongwenUtf8.chopped(1) : none)
            << false;
        // Written back with a mark, the file would grow by three bytes it never had.
        row("asked for UTF-8 with a mark, none there")
            << QByteArray("abc") << std::optional(TextEncoding::Utf8Bom) << false << any << check
            << Result::NotLossless << TextEncoding::Gbk << false << none << false;
        row("asked for UTF-16BE, an odd length")
            << bytes("\xFE\xFF\x00") << std::optional(TextEncoding::Utf16Be) << false << any
            << check << Result::NotLossless << TextEncoding::Gbk << false << none << false;
        // An encoding asked for outright is not swapped for another: the answer is NotLossless,
        // where a guess would bring a restart.
        row("asked for UTF-8, GBK there")
            << zhongwenGbk << std::optional(TextEncoding::Utf8) << false << any << check
            << Result::NotLossless << TextEncoding::Gbk << false << none << false;
        row("asked for GBK, UTF-8 there")
            << zhongwenUtf8 << std::optional(TextEncoding::Gbk) << false << any << check
            << Result::Go << TextEncoding::Gbk << false << zhongwenUtf8 << false;
        // A4 A4 and A4 E5 are 中 and 文. Pieces of 1 and 3 cut these pairs, and the UTF-8 must come
        // out the same.
        row("asked for Big5, turned into UTF-8")
            << QByteArray("\xA4\xA4\xA4\xE5") << std::optional(TextEncoding::Big5) << false
            << any << check << Result::Go << TextEncoding::Big5 << false << zhongwenUtf8 << true;
        // FF begins no Big5 character. With guessed set, the failure moves on to the next
        // candidate, which is again a guess.
        row("a guessed Big5 that does not read: Big5-HKSCS next")
            << QByteArray("a\xFF") << std::optional(TextEncoding::Big5) << true << any << check
            << Result::Restart << TextEncoding::Big5Hkscs << true << none << false;
        // GBK ends the chain and is no guess, as bytes it cannot read still have placeholders to
        // stand for them.
        row("a guessed Big5-HKSCS that does not read: GBK next")
            << QByteArray("a\xFF") << std::optional(TextEncoding::Big5Hkscs) << true << any
            << check << Result::Restart << TextEncoding::Gbk << false << none << false;
    }
}

void TestEncodingSniffer::sniffing() {
    QFETCH(QByteArray, file);
    QFETCH(std::optional<TextEncoding>, requested);
    QFETCH(bool, guessed);
    QFETCH(QList<qsizetype>, pieceSizes);
    QFETCH(Check, check);
    QFETCH(Result, result);
    QFETCH(TextEncoding, encoding);
    QFETCH(bool, guess);
    QFETCH(QByteArray, kept);
    QFETCH(bool, keptUtf8);
    for (const qsizetype pieceSize : pieceSizes) {
        const Outcome outcome = sniff(file, pieceSize, check, requested, guessed);
        // Qt Test reports the row by name but not the piece size, so each check carries it in its
        // message.
        const QByteArray where = "pieces of " + QByteArray::number(pieceSize);
        // Compared first, since the other fields only have meaning under the right result.
        QVERIFY2(outcome.result == result, where.constData());
        QVERIFY2(outcome.encoding == encoding, where.constData());
        QVERIFY2(outcome.guess == guess, where.constData());
        QVERIFY2(outcome.kept == kept, where.constData());
        QVERIFY2(outcome.keptUtf8 == keptUtf8, where.constData());
    }
}

QTEST_GUILESS_MAIN(TestEncodingSniffer)
#include "test_encoding_sniffer.moc"
