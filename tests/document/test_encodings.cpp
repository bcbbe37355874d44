/*
 * Checks that documents keep their bytes and characters through opening, editing, saving,
 * reopening and converting between encodings. Each test builds a Running, which starts a program
 * session with its own home and temporary folder, and drives it with command functions, key events
 * and scripted dialog answers. A typical test writes bytes to a file, opens it, reads the
 * encoding's name from the status panel, edits or converts, saves, and compares the file on disk
 * with the expected bytes. saveDocument returns 0 once the file is written and 1 when a dialog
 * answer stops the save.
 */
#include "app/editor_control.h"
#include "app/window_runtime.h"
#include "document/document_commands.h"
#include "document/encoding_commands.h"
#include "editor/editor_commands.h"
#include "search/search_commands.h"
#include "shell/startup.h"
#include "text/gbk_codec.h"
#include "test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "test_fixtures.h"

using testing::bytes;
using testing::utf16;

using testing::DialogScript;

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// runs before the slot it is named after and fills its table; the test then runs once per row and
// takes the columns with QFETCH, so a variable there must match its column in name and type. Each
// run makes its own Running, so no document passes from one run to the next.
class TestEncodings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openThenSaveWritesTheSameBytes_data();
    void openThenSaveWritesTheSameBytes();
    void typingAtTheEndOfAUtf8File();
    void legacyEncodingsReadAndWriteByteForByte_data();
    void legacyEncodingsReadAndWriteByteForByte();
    void aCharacterTheEncodingLacksAsksBeforeSaving();
    void newDocumentsTakeTheLocalesEncoding_data();
    void newDocumentsTakeTheLocalesEncoding();
    void everyCharacterSavesAsItWasRead_data();
    void everyCharacterSavesAsItWasRead();
    void editsKeepPrivateUseCharacters_data();
    void editsKeepPrivateUseCharacters();
    void findAndReplaceAllInAUtf8Document();
    void reopenWithALosslessEncoding();
    void reopenWithALossyEncodingKeepsTheDocument();
    void reopenTakesInTheFileAsItIsNow();
    void convertGbkToUtf8();
    void convertingPlaceholdersAsksFirst_data();
    void convertingPlaceholdersAsksFirst();
    void gb18030ShowsForCharactersOutsideGbk();
    void clickingThePanelPopsUpTheMenu();
};

namespace {

// The member order matters: home is built before the session and destroyed after it, so the
// program spends its whole life inside the isolated home, and the folder with the test's files
// outlives the session too. start() is called in the constructor body, when all three members
// exist.
struct Running {
    testing::IsolatedHome home;
    QTemporaryDir dir;
    ProgramSession session;

    Running() { session.start(); }
    Program& program() { return session.program(); }
    EditorControl& editor() { return session.editor(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Refreshes the status bar before reading it, so the text matches the document at the moment
    // of the call and a test need not wait for the program to update the panel by itself.
    QString panel(int number) {
        refreshStatusBar(program());
        return session.runtime().statusPanelText(number);
    }
    // Types text at the caret as the keyboard would deliver it.
    void type(const QString& text) {
        // The key code is 0, so the event's text is what tells the editor what was typed. A whole
        // string, or an emoji's surrogate pair, arrives in one key press. sendEvent delivers it
        // synchronously, so the edit is done when type() returns.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(editor().widget(), &press);
    }
    // Opening a file leaves the caret at the start, so tests that append have to call this before
    // type().
    void caretToEnd() { QTest::keyClick(editor().widget(), Qt::Key_End, Qt::ControlModifier); }
    // Writes the bytes to file.txt in the test's folder and opens that file. The returned path is
    // empty when opening fails. A second call within one test overwrites the file of the first.
    QString open(const QByteArray& file) {
        const QString name = testing::writeFile(path(QStringLiteral("file.txt")), file);
        return openDocument(program(), name) ? name : QString();
    }
};

// Chooses an encoding under "重新以此编码打开" in the menu the encoding panel pops up.
void chooseReopenEncoding(Program& program, const QString& encoding) {
    // The menu is built but not shown, and the unique_ptr deletes it with its submenu and actions
    // on return. The submenu is looked up by object name, not by title. A failing QVERIFY or QFAIL
    // leaves just this helper: the calling test is recorded as failed but carries on with its next
    // line.
    const std::unique_ptr<QMenu> menu = buildEncodingMenu(program);
    auto* reopen = menu->findChild<QMenu*>(QStringLiteral("重新以此编码打开"));
    QVERIFY(reopen && reopen->isEnabled());
    for (QAction* item : reopen->actions()) {
        if (item->text() == encoding) {
            item->trigger();
            return;
        }
    }
    QFAIL("no such encoding in the menu");
}

// A mix of line endings: CR LF, LF, CR, and a last line without one.
const QString mixedText = QStringLiteral("第一行 one\r\nsecond 第二\nthird\rlast 最后");

// The private-use characters GBK once gave pairs that now stand for the characters they stood
// for (vertical forms, CJK ideographs, supplementary ideographs).
const QString formerGbkPrivateUse = QStringLiteral(
    "\uE78D\uE78E\uE78F\uE790\uE791\uE792\uE793\uE794\uE795\uE796\uE816\uE817\uE818\uE81E"
    "\uE826\uE82B\uE82C\uE831\uE832\uE83B\uE843\uE854\uE855\uE864");

// Gives the bytes a file with this text should hold. The UTF-8 BOM and UTF-16 results begin with
// the byte order mark even for a single character, so a caller that wants the character alone has
// to cut the mark off.
QByteArray encoded(const QString& text, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Gbk:
        return gbk::encode(text);
    case TextEncoding::Utf8:
        return text.toUtf8();
    case TextEncoding::Utf8Bom:
        return bytes("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
        return utf16(text, encoding == TextEncoding::Utf16Be);
    default:
        break;
    }
    QByteArray legacy;
    textencoding::appendEncoded(text, encoding, LineEnding::Lf, legacy);
    return legacy;
}

} // namespace

// The panel column is the encoding the program should settle on when it opens the bytes. The rows
// named "stays GBK" each break one rule of UTF-8 or UTF-16; read as GBK instead, they must still
// come back byte for byte.
void TestEncodings::openThenSaveWritesTheSameBytes_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("panel");
    QTest::newRow("UTF-8") << mixedText.toUtf8() << "UTF-8";
    QTest::newRow("UTF-8 ending in a line break") << (mixedText + "\r\n").toUtf8() << "UTF-8";
    QTest::newRow("UTF-8 with mark") << bytes("\xEF\xBB\xBF") + mixedText.toUtf8() << "UTF-8 BOM";
    QTest::newRow("only a UTF-8 mark") << bytes("\xEF\xBB\xBF") << "UTF-8 BOM";
    QTest::newRow("UTF-16LE") << utf16(mixedText, false) << "UTF-16LE";
    QTest::newRow("UTF-16BE") << utf16(mixedText, true) << "UTF-16BE";
    QTest::newRow("only a UTF-16LE mark") << bytes("\xFF\xFE") << "UTF-16LE";
    QTest::newRow("UTF-8 supplementary plane") << QString("表情 😀 𠀀\n").toUtf8() << "UTF-8";
    QTest::newRow("UTF-16BE supplementary plane") << utf16("表情 😀 𠀀\n", true) << "UTF-16BE";
    // The escape \0 ends before the x, so four bytes follow the two characters: 00 78 00 0A. NULs
    // alone must not turn the file away from UTF-8.
    QTest::newRow("UTF-8 with NUL") << QString("中文").toUtf8() + bytes("\0x\0\n") << "UTF-8";
    QTest::newRow("UTF-16LE with NUL")
        << utf16(QString("中") + QChar(0) + "\r\n", false) << "UTF-16LE";
    // 0xFF occurs nowhere in valid UTF-8, so this one byte after four well-formed characters rules
    // UTF-8 out for the whole file.
    QTest::newRow("UTF-8 with one bad byte stays GBK")
        << QString("中文中文").toUtf8() + bytes("\xFF\r\n") << "GBK";
    // A two-byte mark, two characters of two bytes each and the x make seven bytes, which cannot
    // be split into 16-bit units.
    QTest::newRow("UTF-16 odd length stays GBK") << utf16("中文", false) + "x"
                                                 << "GBK";
    // 0xD800 is a high surrogate and needs a low one (0xDC00 to 0xDFFF) right after it; here the
    // letter a follows.
    QTest::newRow("UTF-16 lone surrogate stays GBK")
        << utf16(QString(QChar(0xD800)) + "ab", false) << "GBK";
    QTest::newRow("GBK") << testing::gbk("中文\r\n文字") + bytes("\xFF") << "GBK";
    // Several megabytes: loaded in the background and written in many pieces.
    const QString big = (mixedText + "\r\n").repeated(1 << 16) + mixedText;
    // The repeated piece is 34 UTF-16 units, 7 of them hanzi. That is 48 bytes in UTF-8, 68 in
    // UTF-16 and 41 in GBK, so 65536 copies make 3 MiB, 4.25 MiB and about 2.6 MiB.
    QTest::newRow("UTF-8, several megabytes") << big.toUtf8() << "UTF-8";
    QTest::newRow("UTF-16BE, several megabytes") << utf16(big, true) << "UTF-16BE";
    QTest::newRow("GBK, several megabytes")
        << gbk::encode(big) + bytes("\xFF") << "GBK";
}

void TestEncodings::openThenSaveWritesTheSameBytes() {
    QFETCH(QByteArray, file);
    QFETCH(QString, panel);
    Running running;
    const QString name = running.open(file);
    QVERIFY(!name.isEmpty());
    QCOMPARE(running.panel(encodingPanel), panel);
    QVERIFY(!running.editor().isModified());
    // An empty name with false saves to the file the document came from. A name with true, as
    // further down, saves under that name.
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    QCOMPARE(testing::readFile(name), file);
    // Save As keeps the encoding.
    const QString other = running.path(QStringLiteral("other.txt"));
    QCOMPARE(saveDocument(running.program(), other, true), 0);
    // other.txt did not exist before, so this comparison cannot pass on bytes left over from the
    // input: they must have come out of the document.
    QCOMPARE(testing::readFile(other), file);
}

void TestEncodings::typingAtTheEndOfAUtf8File() {
    Running running;
    const QByteArray file = QString("中文文本\r\nline 二\r\n").toUtf8();
    const QString name = running.open(file);
    running.caretToEnd();
    running.type(QStringLiteral("你好"));
    running.type(QStringLiteral("😀"));
    // The document still counts GBK bytes: 7 hanzi of two, "line " and two CR LF, and the
    // emoji's four-byte GB18030 sequence.
    QCOMPARE(running.editor().byteLength(), qint64(7 * 2 + 5 + 2 * 2 + 4));
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    // On disk the typed characters add 3 + 3 + 4 = 10 bytes, while the editor's count above took 2
    // + 2 + 4 = 8 for them. The two measures differ for any UTF-8 file with hanzi.
    QCOMPARE(testing::readFile(name), file + QString("你好😀").toUtf8());
}

namespace {

// Sentences of two lines in the legacy encodings, as other programs wrote them.
const QByteArray big5Sentences = bytes(
    "\xc1\x63\xc5\xe9\xa4\xa4\xa4\xe5\xaa\xba\xb4\xfa\xb8\xd5\xa4\xe5\xa6\x72\xa1\x41\xb3\x6f"
    "\xac\x4f\xa4\x40\xac\x71\xa5\x78\xc6\x57\xa8\xcf\xa5\xce\xaa\xba\xa5\x79\xa4\x6c\xa1\x43"
    "\x0a\xb2\xc4\xa4\x47\xa6\xe6\xa1\x47\xb9\x71\xb8\xa3\xb3\x6e\xc5\xe9\xbb\x50\xba\xf4\xbb"
    "\xda\xba\xf4\xb8\xf4\xa1\x43\x0a");
// Has to stay the exact decoding of big5Sentences: the Big5 row compares the editor's text with
// it, and the test that switches to UTF-8 builds its expected file from it.
const QString big5Text = QStringLiteral("繁體中文的測試文字，這是一段台灣使用的句子。\n"
                                        "第二行：電腦軟體與網際網路。\n");

} // namespace

// The file column must survive a save unchanged. The typed column is a character entered
// afterwards, and typedBytes is its form in the encoding the panel names, which shows that new
// text is written in that encoding and not in GBK or UTF-8.
void TestEncodings::legacyEncodingsReadAndWriteByteForByte_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("text"); // empty: not checked
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("typedBytes");
    QTest::newRow("Big5") << big5Sentences << big5Text << "Big5" << "中" << bytes("\xa4\xa4");
    QTest::newRow("Big5-HKSCS, with Cantonese characters plain Big5 lacks")
        << bytes("\xad\xbb\xb4\xe4\xaa\xba\xbc\x73\xaa\x46\xb8\xdc\xa4\xe5\xa6\x72\xa1\x47\xca"
                 "\x5c\x92\x5d\xa4\xb5\xa4\xe9\xad\xf8\x91\xc1\xa1\x41\xa7\xda\x92\x5d\xad\xb9"
                 "\x9d\xf7\xb6\xba\xa5\xfd\xa1\x43\x0a\xa9\x4f\xad\xd3\xab\x59\xc1\x63\xc5\xe9"
                 "\xa4\xa4\xa4\xe5\x9d\xef\xb4\xfa\xb8\xd5\xa1\x43\x0a")
        << QStringLiteral("香港的廣東話文字：佢哋今日唔嚟，我哋食咗飯先。\n呢個係繁體中文嘅測試。\n")
        << "Big5-HKSCS" << "中" << bytes("\xa4\xa4");
    QTest::newRow("Shift_JIS")
        << bytes("\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc5\x82"
                 "\xb7\x81\x42\x82\xb1\x82\xea\x82\xcd\x83\x65\x83\x58\x83\x67\x82\xc5\x82\xb7"
                 "\x81\x42\x0a\x93\xf1\x8d\x73\x96\xda\x81\x46\x83\x52\x83\x93\x83\x73\x83\x85"
                 "\x81\x5b\x83\x5e\x82\xc6\x95\xb6\x8e\x9a\x83\x52\x81\x5b\x83\x68\x81\x42\x0a")
        << QStringLiteral("日本語のテキストです。これはテストです。\n二行目：コンピュータと文字コード。\n")
        << "Shift_JIS" << "中" << bytes("\x92\x86");
    // The same text as the Shift_JIS row in other bytes, so the two rows together show that the
    // detector tells the two Japanese encodings apart.
    QTest::newRow("EUC-JP")
        << bytes("\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8\xa4\xc7\xa4"
                 "\xb9\xa1\xa3\xa4\xb3\xa4\xec\xa4\xcf\xa5\xc6\xa5\xb9\xa5\xc8\xa4\xc7\xa4\xb9"
                 "\xa1\xa3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\xa1\xa7\xa5\xb3\xa5\xf3\xa5\xd4\xa5\xe5"
                 "\xa1\xbc\xa5\xbf\xa4\xc8\xca\xb8\xbb\xfa\xa5\xb3\xa1\xbc\xa5\xc9\xa1\xa3\x0a")
        << QStringLiteral("日本語のテキストです。これはテストです。\n二行目：コンピュータと文字コード。\n")
        << "EUC-JP" << "中" << bytes("\xc3\xe6");
    QTest::newRow("EUC-KR")
        << bytes("\xc7\xd1\xb1\xb9\xbe\xee\x20\xc5\xd8\xbd\xba\xc6\xae\xc0\xd4\xb4\xcf\xb4\xd9"
                 "\x2e\x20\xc0\xcc\xb0\xcd\xc0\xba\x20\xbd\xc3\xc7\xe8\xc0\xd4\xb4\xcf\xb4\xd9\x2e"
                 "\x0a\xb5\xce\x20\xb9\xf8\xc2\xb0\x20\xc1\xd9\x3a\x20\xc4\xc4\xc7\xbb\xc5\xcd\xbf"
                 "\xcd\x20\xb9\xae\xc0\xda\x20\xc4\xda\xb5\xe5\x2e\x0a")
        << QStringLiteral("한국어 텍스트입니다. 이것은 시험입니다.\n두 번째 줄: 컴퓨터와 문자 코드.\n")
        << "EUC-KR" << "가" << bytes("\xb0\xa1");
    // Read as GBK, byte for byte: no detector claims Latin-1, binary bytes are no text, and a
    // Big5 character with a second form (A2CC, a duplicate of 十) would not come back.
    QTest::newRow("Latin-1")
        << bytes("caf\xe9 na\xefve r\xe9sum\xe9, gar\xe7on \xe0 la fen\xeatre\n") << QString()
        << "GBK" << "中" << bytes("\xd6\xd0");
    QTest::newRow("binary") << bytes("\x00\x01\xff\xfe\x80\x90\x00\x1b\x9b") << QString() << "GBK"
                            << "中" << bytes("\xd6\xd0");
    QTest::newRow("Big5 with a character of two forms")
        << big5Sentences + bytes("\xa2\xcc\x0a") << QString() << "GBK" << "中"
        << bytes("\xd6\xd0");
}

void TestEncodings::legacyEncodingsReadAndWriteByteForByte() {
    QFETCH(QByteArray, file);
    QFETCH(QString, text);
    QFETCH(QString, panel);
    QFETCH(QString, typed);
    QFETCH(QByteArray, typedBytes);
    Running running;
    const QString name = running.open(file);
    QVERIFY(!name.isEmpty());
    QCOMPARE(running.panel(encodingPanel), panel);
    if (!text.isEmpty())
        QCOMPARE(running.editor().widget()->toPlainText(), text);
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    QCOMPARE(testing::readFile(name), file);
    // Reading it again in the encoding it has, from the panel, gives the same document.
    QVERIFY(reopenWithEncoding(running.program(), running.editor().encoding()));
    running.type(typed);
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    // Reopening puts the caret back at the start, which is why the typed bytes are expected in
    // front of the file's own.
    QCOMPARE(testing::readFile(name), typedBytes + file);
}

void TestEncodings::aCharacterTheEncodingLacksAsksBeforeSaving() {
    Running running;
    const QString name = running.open(big5Sentences);
    QCOMPARE(running.panel(encodingPanel), QStringLiteral("Big5"));
    running.type(QStringLiteral("说")); // simplified: Big5 has only 說
    {
        // Answering no abandons the save: 1 comes back, the file keeps its old bytes and the
        // document stays modified, so the typed character is not lost. The script has its own
        // block, so its counts cover this one save.
        DialogScript script({DialogScript::button(QStringLiteral("否"))});
        QCOMPARE(saveDocument(running.program(), QString(), false), 1);
        QCOMPARE(script.seen().size(), size_t(1));
        QCOMPARE(script.seen()[0].text,
                 QStringLiteral("文档中的字符“说”（U+8BF4）不能以 Big5 编码保存。是否改用 UTF-8 编码保存？"));
        QCOMPARE(script.unexpected(), 0);
    }
    QCOMPARE(testing::readFile(name), big5Sentences);
    QVERIFY(running.editor().isModified());
    {
        DialogScript script({DialogScript::button(QStringLiteral("是"))});
        QCOMPARE(saveDocument(running.program(), QString(), false), 0);
        QCOMPARE(script.unexpected(), 0);
    }
    // Answering yes converts the whole document, not just the new character: the former Big5 text
    // is written as UTF-8 too, and the document keeps that encoding from then on.
    QCOMPARE(testing::readFile(name), (QStringLiteral("说") + big5Text).toUtf8());
    QCOMPARE(running.panel(encodingPanel), QStringLiteral("UTF-8"));
    QVERIFY(!running.editor().isModified());
}

// The charmap column is what localedef is given to build the locale; it is empty where none needs
// building. The C locale names no Chinese character set, and a new document is then GBK.
void TestEncodings::newDocumentsTakeTheLocalesEncoding_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("charmap");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("zh_CN.UTF-8") << "zh_CN.UTF-8" << "UTF-8" << "UTF-8" << bytes("\xe5\xa5\xbd");
    QTest::newRow("zh_CN.GBK") << "zh_CN.GBK" << "GBK" << "GBK" << bytes("\xba\xc3");
    QTest::newRow("C") << "C" << QString() << "GBK" << bytes("\xba\xc3");
}

void TestEncodings::newDocumentsTakeTheLocalesEncoding() {
    QFETCH(QString, locale);
    QFETCH(QString, charmap);
    QFETCH(QString, panel);
    QFETCH(QByteArray, saved);
    Running running;
    // The locale is made in the test's own folder where the tools are there; without them,
    // its name still tells its character set.
    if (!charmap.isEmpty()) {
        // The compiled locale goes into a folder named after the locale inside the test's folder,
        // which is where LOCPATH makes the C library look. execute() waits for localedef to end,
        // so the result is in place before the document is made.
        QProcess::execute(QStringLiteral("localedef"),
                          {QStringLiteral("-i"), QStringLiteral("zh_CN"), QStringLiteral("-f"),
                           charmap, running.path(locale)});
    }
    const QByteArray oldLocPath = qgetenv("LOCPATH"), oldLang = qgetenv("LANG");
    qputenv("LOCPATH", running.dir.path().toLocal8Bit());
    qputenv("LANG", locale.toLatin1());
    // The two variables are changed just around the command that makes the document. They are put
    // back before the first check because a failing QCOMPARE returns at once and would leave them
    // set for the tests after it.
    onNewCommand(running.program());
    qputenv("LOCPATH", oldLocPath);
    qputenv("LANG", oldLang);
    QCOMPARE(running.panel(encodingPanel), panel);
    running.type(QStringLiteral("好"));
    const QString name = running.path(QStringLiteral("new.txt"));
    // A new document has no path yet, so even a plain save asks for one. The script must exist
    // before the call, since the save does not return until its dialog is answered.
    DialogScript script({DialogScript::file(name)});
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    QCOMPARE(testing::readFile(name), saved);
}

// Sixteen rows: two sizes, four encodings and two kinds of line. The encodings pass through the
// table as int and are cast back in the test. encodingNumber says how the file is written and
// readAsNumber how the program should read it; they differ for the reserved line, which has to
// fall back to GBK.
void TestEncodings::everyCharacterSavesAsItWasRead_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("encodingNumber");
    QTest::addColumn<bool>("big");
    QTest::addColumn<int>("readAsNumber");
    // Private-use characters (the first and last, ones GBK has pairs for, ones it has not),
    // U+FFFD and U+FEFF inside the text: read in the file's encoding.
    const QString privateUse =
        QStringLiteral("\uE78D\uE000 \uE5E5\uE796\uE816\uE864 \uF8FF\uFFFD\uFEFF 中文");
    // Characters the editor keeps for itself (U+F780 to U+F7FF for undecodable bytes, the line
    // separator, the object marker): such a file is read as GBK, byte for byte.
    const QString reserved = QStringLiteral("\uF780\uF7FF\uE78D\u2028\uFFFC 中文");
    for (const bool big : {false, true}) {
        for (const TextEncoding encoding : {TextEncoding::Utf8, TextEncoding::Utf8Bom,
                                            TextEncoding::Utf16Le, TextEncoding::Utf16Be}) {
            const QString name = textencoding::name(encoding) + (big ? ", 17 MB" : ", 1 KB");
            QTest::addRow("%s, private use", qPrintable(name))
                << privateUse << int(encoding) << big << int(encoding);
            QTest::addRow("%s, reserved", qPrintable(name))
                << reserved << int(encoding) << big << int(TextEncoding::Gbk);
        }
    }
}

void TestEncodings::everyCharacterSavesAsItWasRead() {
    QFETCH(QString, line);
    QFETCH(int, encodingNumber);
    QFETCH(bool, big);
    QFETCH(int, readAsNumber);
    const auto encoding = TextEncoding(encodingNumber);
    const auto readAs = TextEncoding(readAsNumber);
    // The line, then ASCII lines up to the size: a big file is windowed.
    const qsizetype size = big ? 17 << 20 : 1 << 10;
    const QString filler = QStringLiteral("line of text\r\n");
    // Turns the size in bytes into a number of filler lines of 14 units, rounding down. For 1 KB
    // this gives 1024 / 1 / 14 = 73 lines in UTF-8 and 1024 / 2 / 14 = 36 in UTF-16, so both files
    // come out near the same size on disk.
    const qsizetype unitBytes =
        encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be ? 2 : 1;
    const QString text = line + "\r\n" + filler.repeated(size / unitBytes / filler.size());
    const QByteArray file = encoded(text, encoding);
    Running running;
    const QString name = running.open(file);
    QVERIFY(!name.isEmpty());
    QCOMPARE(running.panel(encodingPanel), textencoding::name(readAs));
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    QVERIFY(testing::readFile(name) == file);

    // A character typed at the start is written in the encoding the file was read in.
    QTest::keyClick(running.editor().widget(), Qt::Key_Home, Qt::ControlModifier);
    running.type(QStringLiteral("字"));
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    const QByteArray mark = textencoding::byteOrderMark(readAs).toByteArray();
    // Cuts off the mark that encoded() puts in front. For UTF-8 BOM it gives EF BB BF E5 AD 97,
    // and slicing off three bytes leaves E5 AD 97, the character alone.
    const QByteArray typed = encoded(QStringLiteral("字"), readAs).sliced(mark.size());
    // The new character belongs after the mark and before all other content. In the reserved rows
    // the file was read as GBK, which has no mark, so the character goes in front of the whole
    // file, the file's own Unicode mark included.
    QVERIFY(testing::readFile(name) == mark + typed + file.sliced(mark.size()));
    // Taken back, the file is as it was.
    QTest::keyClick(running.editor().widget(), Qt::Key_Backspace);
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    QVERIFY(testing::readFile(name) == file);
}

// The edit column picks the branch the test takes, and any value it does not name means typing.
// The inserted column stays empty for the edits that work on text already in the file.
void TestEncodings::editsKeepPrivateUseCharacters_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("inserted"); // pasted or typed at the end
    QTest::addColumn<QByteArray>("expected");
    const QString line = "A" + formerGbkPrivateUse + "B";
    const QByteArray rest = QString("\n第二行").toUtf8();
    const QString none;
    // Only the leading A may change. The rest of the expected bytes comes from the input, so a
    // private-use character swapped for the one it once stood for would show up as a difference.
    QTest::newRow("Replace All, UTF-8")
        << line.toUtf8() + rest << "replace all" << none << "a" + line.sliced(1).toUtf8() + rest;
    QTest::newRow("Replace, UTF-8")
        << line.toUtf8() + rest << "replace" << none << "a" + line.sliced(1).toUtf8() + rest;
    QTest::newRow("Replace All, UTF-16BE")
        << utf16(line, true) << "replace all" << none << utf16("a" + line.sliced(1), true);
    QTest::newRow("to Traditional, UTF-8")
        << QString("汉" + line).toUtf8() << "traditional" << none << QString("漢" + line).toUtf8();
    QTest::newRow("paste, UTF-8") << rest << "paste" << formerGbkPrivateUse
                                  << rest + formerGbkPrivateUse.toUtf8();
    QTest::newRow("typing, UTF-8") << line.toUtf8() << "type" << QStringLiteral("字")
                                   << line.toUtf8() + QString("字").toUtf8();
    // In a GBK file they are written as GB18030 four-byte forms or their old pairs.
    const QByteArray gbkForms = bytes("\x84\x31\x82\x36\xFE\x51\x82\x35\x91\x34");
    // The three pasted characters give 4 + 2 + 4 bytes, in order: U+E78D is 84 31 82 36, U+E816 is
    // the pair FE 51 and U+E864 is 82 35 91 34.
    QTest::newRow("paste, GBK") << testing::gbk("中") << "paste"
                                << QStringLiteral("\uE78D\uE816\uE864")
                                << testing::gbk("中") + gbkForms;
    QTest::newRow("Replace All, GBK") << "A" + gbkForms + "B"
                                      << "replace all" << none << "a" + gbkForms + "B";
}

void TestEncodings::editsKeepPrivateUseCharacters() {
    QFETCH(QByteArray, file);
    QFETCH(QString, edit);
    QFETCH(QString, inserted);
    QFETCH(QByteArray, expected);
    Running running;
    const QString name = running.open(file);
    QVERIFY(!name.isEmpty());
    Program& program = running.program();
    // The search fields are set directly, as no find dialog is opened here. Position 0 with
    // searchDown makes the search begin at the top, where the A stands.
    program.state.findText = "A";
    program.state.replaceText = "a";
    program.state.searchDown = true;
    program.state.searchPos = 0;
    if (edit == "replace all") {
        replaceAll(program);
    } else if (edit == "replace") {
        // findNext selects the match and replaceSelection then works on that selection, so the two
        // calls cannot change places.
        findNext(program);
        replaceSelection(program);
    } else if (edit == "traditional") {
        onToTraditional(program);
    } else if (edit == "paste") {
        QGuiApplication::clipboard()->setText(inserted);
        running.caretToEnd();
        onPasteCommand(program);
    } else {
        running.caretToEnd();
        running.type(inserted);
    }
    // Catches an edit that did nothing at this point, before the file comparison, where the cause
    // would be harder to see.
    QVERIFY(running.editor().isModified());
    QCOMPARE(saveDocument(program, QString(), false), 0);
    QCOMPARE(testing::readFile(name), expected);
}

void TestEncodings::findAndReplaceAllInAUtf8Document() {
    Running running;
    const QString name = running.open(QString("旧词 and 旧词\n旧").toUtf8());
    Program& program = running.program();
    // The search text, the replacement and the editor's selected text are GBK bytes even though
    // the file is UTF-8, so strings have to go through gbk() before they are stored or compared.
    program.state.findText = testing::gbk("旧词");
    program.state.searchDown = true;
    program.state.searchPos = 0;
    findNext(program);
    QCOMPARE(running.editor().selectedText(), testing::gbk("旧词"));
    QCOMPARE(running.editor().selectionStart(), 0);
    program.state.replaceText = testing::gbk("新的词语");
    // findNext has already selected the first match, and it must be replaced all the same: the
    // expected file has both occurrences changed. The single 旧 on the last line is not a full
    // match and stays.
    replaceAll(program);
    QCOMPARE(saveDocument(program, QString(), false), 0);
    QCOMPARE(testing::readFile(name), QString("新的词语 and 新的词语\n旧").toUtf8());
}

void TestEncodings::reopenWithALosslessEncoding() {
    Running running;
    // GBK 学习 is also valid UTF-8 (as "ѧϰ"), too short to be taken for it.
    const QByteArray file = testing::gbk("学习");
    const QString name = running.open(file);
    QCOMPARE(running.panel(encodingPanel), "GBK");
    QVERIFY(reopenWithEncoding(running.program(), TextEncoding::Utf8));
    QCOMPARE(running.panel(encodingPanel), "UTF-8");
    // The four bytes are D1 A7 CF B0. As two-byte UTF-8 sequences, D1 A7 gives 0x11 * 64 + 0x27 =
    // U+0467 and CF B0 gives 0x0F * 64 + 0x30 = U+03F0. No byte is left over, so saving the new
    // reading gives the file back.
    QCOMPARE(running.editor().widget()->toPlainText(), QString::fromUtf8(file));
    QVERIFY(!running.editor().isModified());
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    QCOMPARE(testing::readFile(name), file);
}

void TestEncodings::reopenWithALossyEncodingKeepsTheDocument() {
    Running running;
    const QByteArray file = testing::gbk("这是中文");
    running.open(file);
    running.caretToEnd();
    running.type(QStringLiteral("改"));
    {
        // The guard asks first (not saved), then the encoding does not fit.
        DialogScript script({DialogScript::button(QStringLiteral("否")),
                             DialogScript::button(QStringLiteral("确定"))});
        QVERIFY(!reopenWithEncoding(running.program(), TextEncoding::Utf8));
        QCOMPARE(script.seen().size(), size_t(2));
        QVERIFY(script.seen()[1].text.contains(QStringLiteral("无损")));
        QCOMPARE(script.unexpected(), 0);
    }
    // Declining to save does not yet discard anything. As the reopening failed, the typed
    // character, the encoding and the modified state must all be as they were before the attempt.
    QCOMPARE(running.editor().text(), testing::gbk("这是中文改"));
    QCOMPARE(running.panel(encodingPanel), "GBK");
    QVERIFY(running.editor().isModified());
}

void TestEncodings::reopenTakesInTheFileAsItIsNow() {
    Running running;
    const QString name = running.open(testing::gbk("学习"));
    // Another program writes the file anew, in UTF-8, before it is read again.
    const QByteArray outside = QString("另一个程序写的 text\n").toUtf8();
    testing::writeFile(name, outside);
    {
        DialogScript script; // the document holds what the other program wrote: no question
        chooseReopenEncoding(running.program(), QStringLiteral("UTF-8"));
        QCOMPARE(running.editor().widget()->toPlainText(), QString::fromUtf8(outside));
        running.caretToEnd();
        running.type(QStringLiteral("加"));
        // Reopening also renews what the program knows of the file on disk, so this save raises no
        // question although another program wrote the file after it was first opened.
        QCOMPARE(saveDocument(running.program(), QString(), false), 0);
        QCOMPARE(script.unexpected(), 0);
    }
    QCOMPARE(testing::readFile(name), outside + QString("加").toUtf8());
    // Changed again afterwards: that change is the other program's.
    const QByteArray again = QString("第三次\n").toUtf8();
    testing::writeFile(name, again);
    running.type(QStringLiteral("再"));
    DialogScript script({DialogScript::button(QStringLiteral("否"))});
    // This time the file changed without being reopened, so the save has to ask. Answering no
    // returns 1 and leaves the other program's text on disk.
    QCOMPARE(saveDocument(running.program(), QString(), false), 1);
    QCOMPARE(script.seen().size(), size_t(1));
    QCOMPARE(script.seen()[0].text, QStringLiteral("文件已被其他程序修改。是否覆盖？"));
    QCOMPARE(testing::readFile(name), again);
}

void TestEncodings::convertGbkToUtf8() {
    Running running;
    running.type(QStringLiteral("新文件 text\n第二行"));
    QCOMPARE(running.panel(encodingPanel), "GBK");
    convertToEncoding(running.program(), TextEncoding::Utf8);
    QCOMPARE(running.panel(encodingPanel), "UTF-8");
    // Converting leaves the text alone but changes the bytes a save would write, so the document
    // has to count as modified.
    QVERIFY(running.editor().isModified());
    const QString name = running.path(QStringLiteral("new.txt"));
    QCOMPARE(saveDocument(running.program(), name, true), 0);
    QCOMPARE(testing::readFile(name), running.editor().widget()->toPlainText().toUtf8());
    QCOMPARE(testing::readFile(name), QString("新文件 text\n第二行").toUtf8());
    // And back: GBK again, characters outside GBK as GB18030.
    running.type(QStringLiteral("😀"));
    convertToEncoding(running.program(), TextEncoding::Gbk);
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    // U+1F600 lies 62976 above 0x10000, and 62976 = 4 * 12600 + 9 * 1260 + 123 * 10 + 6. The
    // GB18030 bytes are therefore 0x90 + 4, 0x30 + 9, 0x81 + 123 and 0x30 + 6, that is 94 39 FC
    // 36.
    QCOMPARE(testing::readFile(name),
             testing::gbk("新文件 text\n第二行") + bytes("\x94\x39\xFC\x36"));
}

void TestEncodings::convertingPlaceholdersAsksFirst_data() {
    QTest::addColumn<int>("encodingNumber");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QByteArray>("zhong");
    QTest::newRow("UTF-8") << int(TextEncoding::Utf8) << "UTF-8" << QString("中").toUtf8();
    QTest::newRow("Big5") << int(TextEncoding::Big5) << "Big5" << bytes("\xa4\xa4");
}

void TestEncodings::convertingPlaceholdersAsksFirst() {
    QFETCH(int, encodingNumber);
    QFETCH(QString, panel);
    QFETCH(QByteArray, zhong);
    const auto encoding = TextEncoding(encodingNumber);
    Running running;
    // 0xFF starts no GBK pair, so the editor holds it as a placeholder for a raw byte, while the
    // two bytes after it still read as 中.
    const QByteArray file = bytes("ab\xFF") + testing::gbk("中");
    const QString name = running.open(file);
    {
        // Cancelling must leave both the encoding and the unmodified state untouched, so that the
        // second attempt below starts from the same document.
        DialogScript script({DialogScript::button(QStringLiteral("取消"))});
        convertToEncoding(running.program(), encoding);
        QCOMPARE(script.seen().size(), size_t(1));
    }
    QCOMPARE(running.panel(encodingPanel), "GBK");
    QVERIFY(!running.editor().isModified());
    {
        DialogScript script({DialogScript::button(QStringLiteral("确定"))});
        convertToEncoding(running.program(), encoding);
        QCOMPARE(script.seen().size(), size_t(1));
    }
    QCOMPARE(running.panel(encodingPanel), panel);
    QCOMPARE(saveDocument(running.program(), QString(), false), 0);
    // The placeholder goes back to its raw byte in the new encoding as well, and just the real
    // character is converted. For UTF-8 the file 61 62 FF D6 D0 becomes 61 62 FF E4 B8 AD.
    QCOMPARE(testing::readFile(name), bytes("ab\xFF") + zhong);
}

void TestEncodings::gb18030ShowsForCharactersOutsideGbk() {
    Running running;
    running.open(testing::gbk("文字"));
    QCOMPARE(running.panel(encodingPanel), "GBK");
    running.caretToEnd();
    running.type(QStringLiteral("😀"));
    // The name follows the content and not a setting: one character that needs a four-byte
    // sequence turns GBK into GB18030, and deleting it turns the name back. A single Backspace
    // removes the whole emoji, both of its surrogates.
    QCOMPARE(running.panel(encodingPanel), "GB18030");
    QTest::keyClick(running.editor().widget(), Qt::Key_Backspace);
    QCOMPARE(running.panel(encodingPanel), "GBK");
    // A file that holds a four-byte sequence shows it at once.
    running.open(testing::gbk("文") + bytes("\x81\x30\x81\x30"));
    QCOMPARE(running.panel(encodingPanel), "GB18030");
    // The eight written panels keep their texts.
    QCOMPARE(running.panel(0), QStringLiteral("文本行数："));
    QCOMPARE(running.panel(3), QStringLiteral(" 3字"));
}

void TestEncodings::clickingThePanelPopsUpTheMenu() {
    Running running;
    running.open(QString("中文文本").toUtf8());
    QLabel* panel = running.session.runtime().statusPanel(encodingPanel);
    QVERIFY(panel && panel->isVisible());
    QStringList reopenItems;
    QString checked;
    bool reopenEnabled = false;
    // Has to be set before the click, because the open menu keeps mouseClick from returning. The
    // lambda runs while the menu is up, fills the locals it holds by reference, and closes the
    // menu so that the test can go on. If no menu has popped up after 200 ms it returns early, and
    // the empty list fails the comparison below.
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("重新以此编码打开") && action->menu()) {
                reopenEnabled = action->isEnabled();
                for (QAction* item : action->menu()->actions()) {
                    reopenItems << item->text();
                    if (item->isChecked())
                        checked = item->text();
                }
            }
        }
        menu->close();
    });
    QTest::mouseClick(panel, Qt::LeftButton);
    // Compares the order of the entries as well as their names, so an encoding added to the menu
    // has to be added here in the same place.
    QCOMPARE(reopenItems, QStringList({"GBK", "UTF-8", "UTF-8 BOM", "UTF-16LE", "UTF-16BE", "Big5",
                                       "Big5-HKSCS", "Shift_JIS", "EUC-JP", "EUC-KR"}));
    QCOMPARE(checked, QStringLiteral("UTF-8"));
    QVERIFY(reopenEnabled);
}

// Makes a main() that creates the QApplication the widgets need and runs the slots. As the
// Q_OBJECT class is declared in a .cpp file, moc's output has to be included after it, or its
// meta-object would be missing at link time.
QTEST_MAIN(TestEncodings)
#include "test_encodings.moc"
