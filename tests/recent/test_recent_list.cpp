#include "recent/recent_list.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using recent::RecentPaths;

namespace {

// A byte string literal with its NUL bytes, without the terminating one.
template <qsizetype N> QByteArray bytes(const char (&literal)[N]) {
    return QByteArray(literal, N - 1);
}

RecentPaths slots(const QStringList& paths) {
    RecentPaths result;
    for (int i = 0; i < recent::slotCount && i < paths.size(); ++i)
        result[i] = paths[i];
    return result;
}

QStringList list(const RecentPaths& paths) {
    return {paths.begin(), paths.end()};
}

void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readRaw(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRecentList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addPath_data();
    void addPath();
    void storeKeepsPathsAndReadsPlainly_data();
    void storeKeepsPathsAndReadsPlainly();
    void badStoresReadWhatTheyCan_data();
    void badStoresReadWhatTheyCan();
    void unwritableStoreReportsFailure();
};

void TestRecentList::addPath_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("changed");

    const QString none;
    QTest::newRow("empty list: slot 1")
        << QStringList{none, none, none, none} << "a" << QStringList{"a", none, none, none} << true;
    QTest::newRow("first empty slot")
        << QStringList{"a", none, none, none} << "b" << QStringList{"a", "b", none, none} << true;
    QTest::newRow("full list: first in, first out")
        << QStringList{"a", "b", "c", "d"} << "e" << QStringList{"b", "c", "d", "e"} << true;
    QTest::newRow("same path in other letter case: nothing moves")
        << QStringList{"x", "c:\\a.txt", none, none} << "C:\\A.TXT"
        << QStringList{"x", "c:\\a.txt", none, none} << false;
    QTest::newRow("already in slot 4 of a full list: order kept")
        << QStringList{"a", "b", "c", "d"} << "d" << QStringList{"a", "b", "c", "d"} << false;
    QTest::newRow("Chinese path listed: no second entry")
        << QStringList{"/文档/笔记 一.txt", none, none, none} << "/文档/笔记 一.txt"
        << QStringList{"/文档/笔记 一.txt", none, none, none} << false;
    QTest::newRow("slot 1 empty: taken without comparing the rest")
        << QStringList{none, "b", "c", "d"} << "B" << QStringList{"B", "b", "c", "d"} << true;
    QTest::newRow("a path behind an empty slot is not seen")
        << QStringList{"a", none, "c", none} << "c" << QStringList{"a", "c", "c", none} << true;
}

void TestRecentList::addPath() {
    QFETCH(QStringList, before);
    QFETCH(QString, path);
    QFETCH(QStringList, after);
    QFETCH(bool, changed);
    RecentPaths paths = slots(before);
    QCOMPARE(recent::addPath(paths, path), changed);
    QCOMPARE(list(paths), after);
}

void TestRecentList::storeKeepsPathsAndReadsPlainly_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArray>("expectedLine");

    QTest::newRow("Chinese and blanks")
        << QStringList{"/home/用户/我的 文档/笔记 一.txt", "/tmp/a b.txt", "", ""}
        << QByteArray("1=/home/用户/我的 文档/笔记 一.txt\n");
    QTest::newRow("equals sign, semicolon, ampersand and brackets")
        << QStringList{"/x/a=b;c&d[e].txt", "", "", ""} << QByteArray("1=/x/a=b;c&d[e].txt\n");
    QTest::newRow("blanks at both ends")
        << QStringList{" /lead", "/trail ", "", ""} << QByteArray("2=/trail \n");
    QTest::newRow("backslashes and a line break")
        << QStringList{"C:\\dir\\n.txt", "/odd\nname", "", ""} << QByteArray("2=/odd\\nname\n");
    QTest::newRow("all four slots") << QStringList{"/1", "/2", "/3", "/4"} << QByteArray("4=/4\n");
}

void TestRecentList::storeKeepsPathsAndReadsPlainly() {
    QFETCH(QStringList, paths);
    QFETCH(QByteArray, expectedLine);
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("Qiro 记事本.ini"));

    QVERIFY(recent::writeStore(store, slots(paths)));
    QCOMPARE(list(recent::readStore(store)), paths);
    // Someone reading the file sees the section, the keys and the paths as they are.
    const QByteArray content = readRaw(store);
    QVERIFY2(content.startsWith(QByteArray("[常用文件]\n")), content.constData());
    QVERIFY2(content.contains(expectedLine), content.constData());
}

void TestRecentList::badStoresReadWhatTheyCan_data() {
    QTest::addColumn<QByteArray>("content"); // "<dir>": a folder in place of the file
    QTest::addColumn<QStringList>("expected");
    const QString none;
    const QStringList empty{none, none, none, none};

    QTest::newRow("missing file") << QByteArray("<missing>") << empty;
    QTest::newRow("empty file") << QByteArray() << empty;
    QTest::newRow("folder in place of the file") << QByteArray("<dir>") << empty;
    QTest::newRow("binary garbage") << bytes("\x00\xff\xfe[\x01=\x02\n\x80\x81") << empty;
    QTest::newRow("garbage around good lines")
        << QByteArray("junk\n[常用文件\n[常用文件]\nno equals\n=/nokey\n2=/b\n\xff\xfe\n4=/d\n")
        << QStringList{none, "/b", none, "/d"};
    QTest::newRow("key 1 empty, others filled, CR LF endings")
        << QByteArray("[常用文件]\r\n1=\r\n2=/b\r\n3=/c\r\n4=/d\r\n")
        << QStringList{none, "/b", "/c", "/d"};
    QTest::newRow("other sections and comments ignored")
        << QByteArray("; comment\n[别的]\n1=/other\n[常用文件]\n# note\n 3 =/c\n")
        << QStringList{none, none, "/c", none};
}

void TestRecentList::badStoresReadWhatTheyCan() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("Qiro 记事本.ini"));
    if (content == "<dir>")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Qiro 记事本.ini")));
    else if (content != "<missing>")
        writeRaw(store, content);
    QCOMPARE(list(recent::readStore(store)), expected);
}

void TestRecentList::unwritableStoreReportsFailure() {
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("Qiro 记事本.ini"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Qiro 记事本.ini")));
    QVERIFY(!recent::writeStore(store, slots({"/a", "", "", ""})));
}

QTEST_GUILESS_MAIN(TestRecentList)
#include "test_recent_list.moc"
