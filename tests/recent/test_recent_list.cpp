/*
 * Tests the list of recent paths and the INI-like file that stores it. Helpers turn string lists
 * into slots and back, handle raw files, and run a read or write of the store on a thread with a
 * time limit. A test on disk makes its own temporary folder, puts something at the store or lock
 * path, calls the store's functions and compares the outcome. Where nothing may change, stateOf
 * takes a snapshot before the call, as nothing else records the earlier state.
 */
#include "recent/recent_list.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include "test_fixtures.h"

using testing::bytes;

using recent::RecentPaths;

namespace {

// Slots past the end of the list keep their default value, and paths beyond slotCount are dropped
// without notice.
RecentPaths slots(const QStringList& paths) {
    RecentPaths result;
    for (int i = 0; i < recent::slotCount && i < paths.size(); ++i)
        result[i] = paths[i];
    return result;
}

// Qt compares a null and an empty string as equal, so rows may write an empty slot as none or as
// "".
QStringList list(const RecentPaths& paths) {
    return {paths.begin(), paths.end()};
}

// QVERIFY leaves only this helper; the calling test records the failure but runs on. The bytes are
// flushed when file is destroyed on return.
void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readRaw(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the store on a thread of its own, so that a read that never returns fails the test
// instead of hanging it; a writer that opens and closes the FIFO then lets the reader go.
std::optional<RecentPaths> readWithin(const QString& store, std::chrono::seconds limit) {
    // The path is copied because the detached thread has its own lifetime. The future must be
    // taken before the task is moved away.
    std::packaged_task<RecentPaths()> task([store] { return recent::readStore(store); });
    std::future<RecentPaths> result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(limit) == std::future_status::ready)
        return result.get();
    // With O_NONBLOCK this open cannot wait: it fails at once on a FIFO without a reader, and with
    // the stuck reader there it succeeds, so that closing it gives the reader end of file.
    const int writer = ::open(QFile::encodeName(store).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    result.wait();
    return std::nullopt;
}

struct PathState {
    bool isSymLink = false;
    bool isFile = false;
    qint64 size = 0;
    QString target;
    QByteArray content;
    bool operator==(const PathState&) const = default;
};

PathState stateOf(const QString& path) {
    const QFileInfo info(path);
    // isFile and size follow a link to its target, while isSymLink and symLinkTarget describe the
    // link itself, so a link swapped for a plain file shows even when the content is equal.
    PathState state{
        info.isSymLink(), info.isFile(), info.isFile() ? info.size() : 0, info.symLinkTarget(), {}};
    // Only regular files are opened, since reading a FIFO can block and /dev/zero has no end. From
    // 4096 bytes on only the size is compared, so the 300 MB file is not loaded.
    if (state.isFile && state.size < 4096)
        state.content = readRaw(path);
    return state;
}

// Writes the store on a thread of its own, so that a write that waits for its lock fails the
// test instead of hanging it. A write that does not return in time is let go by moving what is
// at the lock path away (and opening a FIFO there for writing, which lets its reader go).
std::optional<bool> writeWithin(const QString& store, const RecentPaths& paths,
                                std::chrono::seconds limit) {
    std::packaged_task<bool()> task([store, paths] { return recent::writeStore(store, paths); });
    std::future<bool> result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(limit) == std::future_status::ready)
        return result.get();
    const QString lock = store + QStringLiteral(".lock");
    const QString away = lock + QStringLiteral(".away");
    // This frees the lock path for a writer that keeps trying. A writer stuck on a FIFO is reached
    // through the new name, as a rename keeps the same FIFO.
    QFile::rename(lock, away);
    const int writer = ::open(QFile::encodeName(away).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    // With a limit of 5 seconds a stuck write costs at most about 15. A detached thread cannot be
    // stopped, so qFatal then ends the whole program.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        qFatal("the store's write is still waiting for its lock");
    return std::nullopt;
}

} // namespace

// A function and its _data partner are matched by name, so both must be slots here and be renamed
// together. unwritableStoreReportsFailure has a single case and no partner.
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
    void storeThatIsNoSaneFileIsLeftAlone_data();
    void storeThatIsNoSaneFileIsLeftAlone();
    void lockFileIsNeverWaitedFor_data();
    void lockFileIsNeverWaitedFor();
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
    // B equals the b in slot 2 when case is ignored, yet it is stored: an empty slot ends the
    // search for an equal path.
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
    // The first path holds a backslash followed by n, the second a real line break, stored as
    // backslash and n. Reading back must tell them apart.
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
    // A bad line costs only itself: the unclosed header, the line without an equals sign, the one
    // without a key and the stray bytes are skipped, and keys 2 and 4 are still read.
    QTest::newRow("garbage around good lines")
        << QByteArray("junk\n[常用文件\n[常用文件]\nno equals\n=/nokey\n2=/b\n\xff\xfe\n4=/d\n")
        << QStringList{none, "/b", none, "/d"};
    QTest::newRow("key 1 empty, others filled, CR LF endings")
        << QByteArray("[常用文件]\r\n1=\r\n2=/b\r\n3=/c\r\n4=/d\r\n")
        << QStringList{none, "/b", "/c", "/d"};
    // Blanks around a key are dropped, whereas blanks in a path are kept, as the row with /lead
    // and /trail shows.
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

// checkStore, the read and the write must agree on usable: a store that is not usable reads as
// four empty slots and refuses the write.
void TestRecentList::storeThatIsNoSaneFileIsLeftAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("usable");
    QTest::newRow("FIFO: no wait for a writer") << "fifo" << false;
    QTest::newRow("300 MB file: not read, not replaced") << "huge" << false;
    QTest::newRow("link to a FIFO") << "link to fifo" << false;
    QTest::newRow("link to a device") << "link to device" << false;
    QTest::newRow("link to nothing: nothing created") << "dangling link" << false;
    QTest::newRow("link to a folder") << "link to folder" << false;
    QTest::newRow("link to a regular file: read, written, still a link") << "link" << true;
    QTest::newRow("just under 1 MB: read and written") << "large" << true;
}

void TestRecentList::storeThatIsNoSaneFileIsLeftAlone() {
    QFETCH(QString, kind);
    QFETCH(bool, usable);
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("Qiro 记事本.ini"));
    const QString elsewhere = dir.filePath(QStringLiteral("dotfiles/记事本.ini"));
    // Makes the dotfiles folder but not the file in it, so the dangling link's target is missing.
    QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
    const QByteArray goodStore("[常用文件]\n1=/a\n");
    if (kind == QStringLiteral("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(store).constData(), 0600), 0);
    } else if (kind == QStringLiteral("huge") || kind == QStringLiteral("large")) {
        QFile file(store); // sparse: takes no room on disk
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Both sizes start with a valid path, so reading the huge file would give /a; the empty
        // slots expected there show it was turned down. In the large one, zero bytes follow the
        // path and must not disturb it.
        file.write(goodStore);
        QVERIFY(file.resize(kind == QStringLiteral("huge") ? 300 * 1024 * 1024
                                                           : recent::maxStoreSize - 1));
    } else if (kind == QStringLiteral("link to fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(elsewhere).constData(), 0600), 0);
        QVERIFY(QFile::link(elsewhere, store));
    } else if (kind == QStringLiteral("link to device")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), store));
    } else if (kind == QStringLiteral("dangling link")) {
        QVERIFY(QFile::link(elsewhere, store));
    } else if (kind == QStringLiteral("link to folder")) {
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, store));
    } else if (kind == QStringLiteral("link")) {
        writeRaw(elsewhere, goodStore);
        QVERIFY(QFile::link(elsewhere, store));
    }
    const PathState before = stateOf(store);
    const PathState targetBefore = stateOf(elsewhere);

    const std::optional<RecentPaths> read = readWithin(store, std::chrono::seconds(5));
    QVERIFY2(read, "reading the store did not return");
    const QStringList expected = usable ? QStringList{"/a", "", "", ""} : QStringList(4);
    QCOMPARE(list(*read), expected);
    QCOMPARE(recent::checkStore(store),
             usable ? recent::StoreCheck::Usable : recent::StoreCheck::Unusable);

    // A fault here would put a regular file in place of the machine's /dev/zero.
    if (kind == QStringLiteral("link to device"))
        return;
    const RecentPaths written = slots({"/new", "", "", ""});
    QCOMPARE(recent::writeStore(store, written), usable);
    if (usable) {
        QCOMPARE(list(recent::readStore(store)), list(written));
        // A write that renames a new file over the store's path would turn the link into a regular
        // file.
        QCOMPARE(QFileInfo(store).isSymLink(), before.isSymLink);
    } else {
        // For the dangling link, the second comparison catches a file created through it.
        QCOMPARE(stateOf(store), before);
        QCOMPARE(stateOf(elsewhere), targetBefore);
    }
    if (kind == QStringLiteral("link"))
        QCOMPARE(list(recent::readStore(elsewhere)), list(written));
}

void TestRecentList::lockFileIsNeverWaitedFor_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("written");
    QTest::newRow("FIFO: no wait for a writer") << "fifo" << false;
    QTest::newRow("link to a character device") << "link to device" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("held by another writer") << "held" << false;
    QTest::newRow("left over by a run that ended: taken over") << "stale" << true;
    QTest::newRow("link to a left-over lock: taken over") << "link to stale" << true;
}

void TestRecentList::lockFileIsNeverWaitedFor() {
    QFETCH(QString, kind);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("Qiro 记事本.ini"));
    const QString lock = store + QStringLiteral(".lock");
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.lock"));
    writeRaw(store, "[常用文件]\n1=/a\n");
    // Lives outside the branches so that the lock is still held while the write runs; the
    // destructor releases it at the end of the test.
    std::optional<QLockFile> heldLock;
    if (kind == QStringLiteral("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    } else if (kind == QStringLiteral("link to device")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), lock));
    } else if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(lock));
    } else if (kind == QStringLiteral("held")) {
        heldLock.emplace(lock);
        QVERIFY(heldLock->tryLock());
    } else {
        // No process to ask about, and older than any write takes.
        const QString target = kind == QStringLiteral("stale") ? lock : elsewhere;
        writeRaw(target, "not a lock of this machine\n");
        // setFileTime needs an open file. Going back 3600 seconds makes the lock an hour old; just
        // written, it would look fresh.
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
        if (target == elsewhere)
            QVERIFY(QFile::link(elsewhere, lock));
    }
    const PathState storeBefore = stateOf(store);
    const PathState lockBefore = stateOf(lock);

    const RecentPaths paths = slots({"/new", "", "", ""});
    const std::optional<bool> result = writeWithin(store, paths, std::chrono::seconds(5));
    QVERIFY2(result, "writing the store waited for its lock file");
    QCOMPARE(*result, written);
    if (written) {
        QCOMPARE(list(recent::readStore(store)), list(paths));
        // exists() follows a link and is false when the target is gone, so isSymLink() is asked
        // too, or a link left at the lock path would pass.
        QVERIFY(!QFileInfo(lock).exists() && !QFileInfo(lock).isSymLink());
    } else {
        // A refused write may touch neither file: the store keeps /a and the other writer's lock
        // keeps its content.
        QCOMPARE(stateOf(store), storeBefore);
        QCOMPARE(stateOf(lock), lockBefore);
    }
}

// No window is needed, so this main makes a QCoreApplication. The moc file is included because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestRecentList)
#include "test_recent_list.moc"
