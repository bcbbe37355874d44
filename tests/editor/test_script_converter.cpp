/*
 * Checks the conversion of GBK text between simplified and traditional Chinese, first on single
 * byte arrays and then on a document held in a ByteStore. The one-piece conversion is tested
 * against fixed strings and then serves as the reference for the store version, which works in
 * stretches and returns rewrites for the caller to apply.
 */
#include "editor/script_converter.h"
#include "text/byte_store.h"
#include "text/gbk_characters.h"
#include "text/gbk_codec.h"
#include "text/parallel_work.h"

#include <QScopeGuard>
#include <QTest>

// Lets the enum travel through QVariant, which addColumn() and QFETCH rely on; the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(ScriptConversion)

namespace {

// The literals in this source are UTF-8, while the converter takes GBK bytes. The argument ends at
// its first NUL, so a test that needs a NUL joins it in separately.
QByteArray gbkText(const char* utf8) {
    return gbk::encode(QString::fromUtf8(utf8));
}

} // namespace

class TestScriptConverter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void converts_data();
    void converts();
    void storeConvertedInStretchesEqualsOnePiece_data();
    void storeConvertedInStretchesEqualsOnePiece();
};

void TestScriptConverter::converts_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<ScriptConversion>("conversion");
    QTest::addColumn<QByteArray>("expected");
    const auto toTraditional = ScriptConversion::ToTraditional;
    const auto toSimplified = ScriptConversion::ToSimplified;

    QTest::newRow("simplified to traditional")
        << gbkText("简体中文") << toTraditional << gbkText("簡體中文");
    QTest::newRow("traditional to simplified")
        << gbkText("簡體中文") << toSimplified << gbkText("简体中文");
    QTest::newRow("empty to traditional") << QByteArray() << toTraditional << QByteArray();
    QTest::newRow("empty to simplified") << QByteArray() << toSimplified << QByteArray();
    QTest::newRow("ASCII and line endings unchanged")
        << gbkText("发展 v2\r\n后来\n") << toTraditional << gbkText("發展 v2\r\n後來\n");
    // 0xFF, a lead byte before a space and a lead byte at the end are not GBK characters.
    QTest::newRow("bytes that are not GBK kept")
        << gbkText("简体") + "\xFF" + gbkText("中文") + "\x81 " + gbkText("后") + "\x81"
        << toTraditional
        << gbkText("簡體") + "\xFF" + gbkText("中文") + "\x81 " + gbkText("後") + "\x81";
    QTest::newRow("bytes that are not GBK kept the other way")
        << "\xFF" + gbkText("簡體") + "\x81" << toSimplified << "\xFF" + gbkText("简体") + "\x81";
    // Built with an explicit length because a C string literal would end at the NUL and give an
    // empty array.
    const QByteArray nul(1, '\0');
    QTest::newRow("text after a NUL byte converted too")
        << gbkText("头发") + nul + gbkText("头发") << toTraditional
        << gbkText("頭髮") + nul + gbkText("頭髮");
}

void TestScriptConverter::converts() {
    QFETCH(QByteArray, input);
    QFETCH(ScriptConversion, conversion);
    QFETCH(QByteArray, expected);
    const std::optional<QByteArray> converted = convertScript(input, conversion);
    // An empty optional means no result, which is different from an empty result: the two empty
    // rows must still hold a value.
    QVERIFY(converted.has_value());
    QCOMPARE(*converted, expected);
}

void TestScriptConverter::storeConvertedInStretchesEqualsOnePiece_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ScriptConversion>("conversion");
    const QByteArray nul(1, '\0');
    // 头发 and 后来 are phrases that OpenCC converts as a whole (发 alone would become 發, 后
    // alone would stay).
    QTest::newRow("edges at CR LF")
        << gbkText("头发\r\n后来\r\n中文 abc\r\n").repeated(9) << ScriptConversion::ToTraditional;
    QTest::newRow("edges at a lone CR")
        << gbkText("头发\r后来\r\r").repeated(9) << ScriptConversion::ToTraditional;
    QTest::newRow("edges at LF") << gbkText("头发\n后来\n\n").repeated(9)
                                 << ScriptConversion::ToTraditional;
    // Here the line break splits both phrases in the text itself, so the whole-text conversion
    // must not join them either, and the stretches have to give the same bytes.
    QTest::newRow("a phrase cut by a line break is two characters")
        << gbkText("头\n发后\r\n来").repeated(9) << ScriptConversion::ToTraditional;
    // A lead byte directly before LF must not swallow the line break as its second byte, or the
    // line edges would shift.
    QTest::newRow("undecodable bytes next to edges")
        << ("\xFF\n" + gbkText("头发") + "\x81\n\x81" + gbkText("后来") + "\r\n\xFF").repeated(9)
        << ScriptConversion::ToTraditional;
    QTest::newRow("NUL next to edges")
        << (gbkText("头发\n") + nul + gbkText("后来") + nul + "\r\n" + nul).repeated(9)
        << ScriptConversion::ToTraditional;
    // Two four-byte sequences stand on both sides of a line break; they also give the count of
    // such sequences something to count.
    QTest::newRow("characters outside GBK next to edges")
        << (gbkText("头发") + "\x81\x30\x81\x30\n\x95\x32\x82\x36" + gbkText("后来\r\n"))
               .repeated(9)
        << ScriptConversion::ToTraditional;
    QTest::newRow("the other way, with lines that stay")
        << gbkText("頭髮\r\nabc\r\n\r\n後來\n").repeated(9) << ScriptConversion::ToSimplified;
}

// A big document is converted in stretches of lines on several threads; wherever the edges
// fall, the store ends with the bytes of one conversion of the whole text, in one step that
// undo takes back.
void TestScriptConverter::storeConvertedInStretchesEqualsOnePiece() {
    QFETCH(QByteArray, text);
    QFETCH(ScriptConversion, conversion);
    // These three settings are global to the process. Several threads and 7-byte pieces make short
    // texts cross piece borders, as a large document would.
    parallelwork::setThreads(3);
    ByteStore::setPieceBytes(7);
    // Runs on every way out, also when a failed QVERIFY or QCOMPARE returns early, so that the
    // small sizes do not leak into later rows.
    const auto restore = qScopeGuard([] {
        parallelwork::setThreads(0);
        ByteStore::setPieceBytes(0);
        ByteStore::setParallelStretchBytes(0);
    });
    const std::optional<QByteArray> whole = convertScript(text, conversion);
    // The text has to change, or the check for non-empty rewrites below would fail for a row that
    // has nothing to convert.
    QVERIFY(whole && *whole != text);
    // The small sizes move the edges through the text; 1000 is longer than each text in the table,
    // so it covers the case of a single stretch.
    for (const qint64 stretchBytes : {1, 2, 3, 5, 8, 13, 1000}) {
        ByteStore::setParallelStretchBytes(stretchBytes);
        ByteStore store;
        store.append(text);
        std::atomic<qint64> outsideGbkChange = 0;
        // The store is only read here: the changes come back as a list, and nothing is altered
        // until rewrite() takes that list.
        std::optional<std::vector<ByteStore::Rewrite>> rewrites =
            convertScriptInStore(store, conversion, nullptr, nullptr, &outsideGbkChange);
        QVERIFY(rewrites && !rewrites->empty());
        store.rewrite(std::move(*rewrites));
        QCOMPARE(store.toByteArray(), *whole);
        // The reported change is a difference, count after minus count before, so it may be zero
        // or negative.
        QCOMPARE(outsideGbkChange.load(),
                 gbk::countFourByteSequences(*whole) - gbk::countFourByteSequences(text));
        // However many rewrites were applied, one undo must bring back the original bytes.
        QCOMPARE(store.undoSteps(), 1);
        store.undo();
        QCOMPARE(store.toByteArray(), text);
    }
}

QTEST_GUILESS_MAIN(TestScriptConverter)
#include "test_script_converter.moc"
