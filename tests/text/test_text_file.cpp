#include "text/text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include "test_fixtures.h"

using testing::OrdinaryUser;

using textfile::FileIdentity;

namespace {

void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readRaw(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the file's modification time back to what an identity recorded, as a write within the
// same tick of a coarse clock leaves it.
void restoreModificationTime(const QString& path, const FileIdentity& identity) {
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {time_t(identity.modifiedNs / 1'000'000'000), long(identity.modifiedNs % 1'000'000'000)}};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A folder the user may not add files to, holding one file the user may write.
struct LockedFolder {
    QString folder;
    QString file;
    LockedFolder(const QString& parent, const QByteArray& content) {
        folder = QDir(parent).filePath(QStringLiteral("锁定"));
        file = QDir(folder).filePath(QStringLiteral("文件.txt"));
        QDir().mkpath(folder);
        writeRaw(file, content);
        chown(QFile::encodeName(file).constData(), 65534, 65534);
        chmod(QFile::encodeName(folder).constData(), 0755);
        chmod(QFile::encodeName(parent).constData(), 0755);
    }
};

} // namespace

class TestTextFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void identityTellsChanges_data();
    void identityTellsChanges();
    void inPlaceWriteReservesRoomFirst_data();
    void inPlaceWriteReservesRoomFirst();
    void fullFileSystemLeavesTheFileWhole();
};

#define SKIP_UNLESS_ROOT()                                                                         \
    if (geteuid() != 0)                                                                            \
    QSKIP("needs root, to act as an ordinary user in a folder that takes no new files")

void TestTextFile::cleanup() {
    textfile::setSpaceReservation({});
}

void TestTextFile::identityTellsChanges_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changed");
    QTest::newRow("untouched") << "none" << false;
    QTest::newRow("line appended") << "append" << true;
    QTest::newRow("same size rewritten within the same tick") << "same tick" << true;
    QTest::newRow("replaced by another file") << "replace" << true;
    QTest::newRow("deleted") << "delete" << true;
    QTest::newRow("read again, no write") << "read" << false;
}

void TestTextFile::identityTellsChanges() {
    QFETCH(QString, change);
    QFETCH(bool, changed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("文档.txt"));
    // Written as a save writes it: in pieces, the digest taken on the way.
    const QByteArray pieces[] = {"first ", "line\n"};
    int next = 0;
    QByteArray digest;
    QVERIFY(textfile::write(
        path, [&] { return next < 2 ? QByteArrayView(pieces[next++]) : QByteArrayView(); },
        &digest));
    FileIdentity known = textfile::identifyAfterWrite(path, digest);
    QVERIFY(known.exists);
    QVERIFY2(!known.digest.isEmpty(), "a file written just now keeps a digest");
    QCOMPARE(known.digest, textfile::identifyAfterAccess(path).digest);

    if (change == QStringLiteral("append")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("appended\n");
    } else if (change == QStringLiteral("same tick")) {
        writeRaw(path, "FIRST LINE\n");
        restoreModificationTime(path, known);
        QVERIFY(textfile::sameState(known, textfile::identify(path)));
    } else if (change == QStringLiteral("replace")) {
        const QString other = dir.filePath(QStringLiteral("新.txt"));
        writeRaw(other, "first line\n");
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(other, path));
        restoreModificationTime(path, known);
    } else if (change == QStringLiteral("delete")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QStringLiteral("read")) {
        QCOMPARE(readRaw(path), QByteArray("first line\n"));
    }
    QCOMPARE(textfile::hasChanged(known, path), changed);
    QCOMPARE(textfile::hasChanged(known, path), changed); // asking again gives the same answer
}

void TestTextFile::inPlaceWriteReservesRoomFirst_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("roomLeft");
    QTest::newRow("longer text, room left")
        << QByteArray("old") << QByteArray("new, longer") << true;
    QTest::newRow("shorter text: the old tail goes")
        << QByteArray("old and long") << QByteArray("new") << true;
    QTest::newRow("empty text") << QByteArray("old") << QByteArray() << true;
    QTest::newRow("disk full: old text whole")
        << QByteArray("old content") << QByteArray(100000, 'x') << false;
}

void TestTextFile::inPlaceWriteReservesRoomFirst() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, roomLeft);
    SKIP_UNLESS_ROOT();
    QTemporaryDir dir;
    LockedFolder locked(dir.path(), before);
    qint64 reserved = -1;
    textfile::setSpaceReservation([&](int, qint64 size) {
        reserved = size;
        errno = roomLeft ? 0 : ENOSPC;
        return roomLeft;
    });
    bool written = false;
    {
        OrdinaryUser user;
        QVERIFY(user.switched());
        written = textfile::write(locked.file, after);
    }
    QCOMPARE(written, roomLeft);
    QCOMPARE(readRaw(locked.file), roomLeft ? after : before);
    QCOMPARE(reserved, after.isEmpty() ? qint64(-1) : qint64(after.size()));
    QCOMPARE(QDir(locked.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("文件.txt")});
}

void TestTextFile::fullFileSystemLeavesTheFileWhole() {
    SKIP_UNLESS_ROOT();
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    const QString mountPoint = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(mountPoint));
    const QByteArray target = QFile::encodeName(mountPoint);
    if (mount("tmpfs", target.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        QSKIP("no tmpfs can be mounted here");
    const QByteArray old = QByteArray("old line\n").repeated(4000); // 36 KB of the 64
    LockedFolder locked(mountPoint, old);
    bool written = true;
    {
        OrdinaryUser user;
        written = textfile::write(locked.file, QByteArray(80000, 'n')); // more than the disk
    }
    const QByteArray after = readRaw(locked.file);
    umount2(target.constData(), MNT_DETACH);
    QVERIFY(!written);
    QCOMPARE(after.size(), old.size());
    QCOMPARE(after, old);
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "test_text_file.moc"
