#include "text/gbk_codec.h"
#include "editor/script_converter.h"

#include <QTest>

Q_DECLARE_METATYPE(ScriptConversion)

namespace {

QByteArray gbkText(const char* utf8) {
    return gbk::encode(QString::fromUtf8(utf8));
}

} // namespace

class TestScriptConverter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void converts_data();
    void converts();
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
    QVERIFY(converted.has_value());
    QCOMPARE(*converted, expected);
}

QTEST_GUILESS_MAIN(TestScriptConverter)
#include "test_script_converter.moc"
