/*
 * Tests that saving a text file either stores the new content whole or leaves the old content in
 * place, and that a recorded file identity tells later changes. Content goes to textfile::write as
 * one array or as a source of pieces, and the file is then read back with plain QFile calls to
 * compare bytes, size and folder entries. Failures are provoked with a replaced space reservation,
 * a small mounted disk or a file-size limit. Writes in place are forced by a folder that takes no
 * new files, which needs root to set up and an ordinary user for the write. The reservation hook
 * is shared state, so it is reset after each test.
 */
#include "text/text_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <thread>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include "test_fixtures.h"

using testing::FileSizeLimit;
using testing::OrdinaryUser;
using testing::SmallDisk;

using textfile::FileIdentity;

namespace {

// Truncates and refills the existing file rather than replacing it, so the file keeps its inode. A
// failed check in here returns from this helper alone; the calling test goes on.
void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readRaw(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the file's modification time back to what an identity recorded, as a write within the
// same tick of a coarse clock leaves it.
void restoreModificationTime(const QString& path, const FileIdentity& identity) {
    // UTIME_OMIT leaves the access time alone. The nanosecond count is split into seconds and
    // remainder: 1,500,000,000 becomes 1 s and 500,000,000 ns.
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {time_t(identity.modifiedNs / 1'000'000'000), long(identity.modifiedNs % 1'000'000'000)}};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Sets the file's modification time an hour back, as for a file last written long ago.
void makeOld(const QString& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Waits until the clock that stamps status changes has moved past the file's last one, so
// that the next change shows in it.
void waitPastStatusChange(const QString& path) {
    // The loop ends when the coarse clock is strictly later than the file's st_ctim. An equal time
    // isn't enough, as a change made then would get the same stamp.
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    timespec now{};
    do {
        std::this_thread::yield();
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < status.st_ctim.tv_sec ||
             (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec <= status.st_ctim.tv_nsec));
}

// Text of lines, `size` bytes long.
QByteArray linesOf(qint64 size) {
    // The line is 40 bytes, and one repeat more than fits is made before cutting: for 1024 bytes,
    // 1024 / 40 + 1 = 26 lines give 1040 bytes, cut to 1024. The last line may thus end in the
    // middle.
    QByteArray line("a line of the old text, 40 bytes long.\r\n");
    return line.repeated(size / line.size() + 1).left(size);
}

// The content in pieces of at most textfile::pieceBytes, as a big document gives it.
textfile::PieceSource piecesOf(const QByteArray& content) {
    // The offset is shared, so copies of the returned callable go on from the same place and one
    // source serves one write. The content is captured by reference and must outlive it. Once
    // everything is handed out, the size comes to 0 and the empty piece marks the end.
    auto done = std::make_shared<qsizetype>(0);
    return [&content, done]() {
        const qsizetype size = std::min(textfile::pieceBytes, content.size() - *done);
        const QByteArrayView piece(content.constData() + *done, size);
        *done += size;
        return piece;
    };
}

QStringList entriesOf(const QString& folder) {
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                 QDir::System | QDir::Hidden);
    // Dropped so that a filler file appearing between two listings doesn't count as a difference.
    entries.removeAll(QStringLiteral(".filler"));
    return entries;
}

// A folder the user may not add files to, holding one file the user may write.
struct LockedFolder {
    // Built as root: the folder stays root's with mode 0755, so others can enter but not create
    // files, while the file itself is handed to user 65534. The parent is opened to 0755 too,
    // since the path must be reachable. There is no destructor, so the files stay after the object
    // is gone.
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

// Qt Test pairs a slot with the one of the same name plus _data and runs it once per row;
// cleanup() runs after each run.
class TestTextFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void identityTellsChanges_data();
    void identityTellsChanges();
    void inPlaceWriteReservesRoomFirst_data();
    void inPlaceWriteReservesRoomFirst();
    void fullFileSystemLeavesTheFileWhole();
    void shortWriteLeavesTheOldFile_data();
    void shortWriteLeavesTheOldFile();
    void inPlaceWriteFallingShortPutsTheOldFileBack_data();
    void inPlaceWriteFallingShortPutsTheOldFileBack();
};

// QSKIP returns from the enclosing function, so this belongs directly in a test's body. It expands
// to an if without braces: an else written after it would bind to that if.
#define SKIP_UNLESS_ROOT()                                                                         \
    if (geteuid() != 0)                                                                            \
    QSKIP("needs root, to act as an ordinary user in a folder that takes no new files")

// Drops the hook a test has set. One of those hooks captures locals of its test by reference and
// must not be called after that test has returned.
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
    QTest::newRow("old file rewritten in the same size, its time put back")
        << "time put back" << true;
}

void TestTextFile::identityTellsChanges() {
    QFETCH(QString, change);
    QFETCH(bool, changed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("文档.txt"));
    // Written as a save writes it: in pieces, the digest taken on the way.
    const QByteArray pieces[] = {"first ", "line\n"};
    // Two pieces are handed out, then an empty view ends the content.
    int next = 0;
    QByteArray digest;
    QVERIFY(textfile::write(
        path, [&] { return next < 2 ? QByteArrayView(pieces[next++]) : QByteArrayView(); },
        &digest));
    FileIdentity known = textfile::identifyAfterWrite(path, digest);
    QVERIFY(known.exists);
    QVERIFY2(!known.digest.isEmpty(), "a file written just now keeps a digest");
    // The digest gathered while writing must equal the one taken from the file on disk, or a file
    // just saved would count as changed.
    QCOMPARE(known.digest, textfile::identifyAfterAccess(path).digest);

    if (change == QStringLiteral("time put back")) {
        // Written long ago, then by another program in the same size, which sets the time
        // back as `touch -r` does.
        makeOld(path);
        // Taken after makeOld, because setting the modification time also moves the status change
        // time.
        known = textfile::identifyAfterAccess(path);
        waitPastStatusChange(path);
        // Same 11 bytes in length as "first line\n", so the size gives nothing away.
        writeRaw(path, "FIRST LINE\n");
        restoreModificationTime(path, known);
        QVERIFY2(!textfile::sameState(known, textfile::identify(path)),
                 "the status change time tells the write");
    } else if (change == QStringLiteral("append")) {
        // Closed, and so flushed, at the end of this branch, before hasChanged looks at the file.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("appended\n");
    } else if (change == QStringLiteral("same tick")) {
        writeRaw(path, "FIRST LINE\n");
        restoreModificationTime(path, known);
        // Its status change time cannot be put back: taken afresh, as a write in the same
        // tick leaves it, with the digest of the content written before.
        const QByteArray digestBefore = known.digest;
        // Everything but the digest now describes the file as it is, so the content alone can
        // reveal the change.
        known = textfile::identify(path);
        known.digest = digestBefore;
    } else if (change == QStringLiteral("replace")) {
        const QString other = dir.filePath(QStringLiteral("新.txt"));
        // Written while the old file still exists, so the two have different inodes; deleting
        // first could let the number be reused. Content and time end up the same, yet a replaced
        // file must count as changed.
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
    // Serves both as the hook's answer and as the expected result of the write.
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
    // Stays -1 if no reservation is asked for, which is what the empty text expects.
    qint64 reserved = -1;
    textfile::setSpaceReservation([&](int, qint64 size) {
        reserved = size;
        // ENOSPC must end the write, unlike EOPNOTSUPP, after which a write may still succeed.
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
    // The request is for the whole new length, not the growth: "new" over the 12 bytes of "old and
    // long" reserves 3.
    QCOMPARE(reserved, after.isEmpty() ? qint64(-1) : qint64(after.size()));
    QCOMPARE(QDir(locked.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("文件.txt")});
}

void TestTextFile::fullFileSystemLeavesTheFileWhole() {
    SKIP_UNLESS_ROOT();
    QTemporaryDir dir;
    // The hex digits are Qt's permission groups and amount to mode 0755. QTemporaryDir makes its
    // folder for the owner alone, which would keep the ordinary user out.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    const QString mountPoint = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(mountPoint));
    const QByteArray target = QFile::encodeName(mountPoint);
    if (mount("tmpfs", target.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        QSKIP("no tmpfs can be mounted here");
    const QByteArray old = QByteArray("old line\n").repeated(4000); // 36 KB of the 64
    LockedFolder locked(mountPoint, old);
    // Starts as the wrong answer, so the check passes only if the write reported failure.
    bool written = true;
    {
        OrdinaryUser user;
        written = textfile::write(locked.file, QByteArray(80000, 'n')); // more than the disk
    }
    const QByteArray after = readRaw(locked.file);
    // Read first, unmount next, check last: a failing check returns at once and would leave the
    // disk mounted. MNT_DETACH detaches it even while in use.
    umount2(target.constData(), MNT_DETACH);
    QVERIFY(!written);
    QCOMPARE(after.size(), old.size());
    QCOMPARE(after, old);
}

void TestTextFile::shortWriteLeavesTheOldFile_data() {
    QTest::addColumn<qint64>("size"); // of the old content
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("inPlace");
    // Five sizes, two limits and two ways of writing make 20 rows. 1024 and 5000 lie below the 16
    // KiB buffer size, 20000 just above it.
    const std::pair<const char*, qint64> sizes[] = {{"1 KB", 1024},
                                                    {"5 KB", 5000},
                                                    {"20 KB", 20000},
                                                    {"3 MB", 3 << 20},
                                                    {"20 MB in pieces", 20 << 20}};
    // Up to 16 KiB the whole content sits in the write buffer until the file is committed.
    for (const auto& [name, size] : sizes) {
        for (const char* limit : {"disk full", "file-size limit"}) {
            for (bool inPlace : {false, true}) {
                QTest::addRow("%s, %s, %s", name, limit, inPlace ? "in place" : "beside")
                    << size << QString::fromLatin1(limit) << inPlace;
            }
        }
    }
}

void TestTextFile::shortWriteLeavesTheOldFile() {
    QFETCH(qint64, size);
    QFETCH(QString, limit);
    QFETCH(bool, inPlace);
    if (inPlace)
        SKIP_UNLESS_ROOT();
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    // Declared after dir and so destroyed before it, as the disk lies inside that folder.
    std::optional<SmallDisk> disk;
    QString folder = dir.path();
    if (limit == QStringLiteral("disk full")) {
        // Big enough for the old file and a second copy, plus 1 MiB; leaveFree later takes the
        // spare room away.
        disk.emplace(dir.path(), 2 * size + (1 << 20));
        if (!disk->mounted())
            QSKIP("no tmpfs can be mounted here (needs root)");
        folder = disk->path();
    }
    const QByteArray old = linesOf(size);
    QString path = QDir(folder).filePath(QStringLiteral("文档.txt"));
    if (inPlace)
        path = LockedFolder(folder, old).file;
    else
        writeRaw(path, old);
    const QStringList entriesBefore = entriesOf(QFileInfo(path).path());
    // Beside the old file there is no room for the last page of the new one; in place, where
    // the old file's pages are taken over, none for the page it grows by.
    const QByteArray content = old + QByteArray(inPlace ? 4096 : 1, 'x');
    if (disk)
        QVERIFY(disk->leaveFree(inPlace ? 0 : size));

    bool written = true;
    {
        std::optional<FileSizeLimit> sizeLimit;
        // The limit is the old length, so the new content passes it by 1 byte beside the old file
        // and by 4096 in place.
        if (limit == QStringLiteral("file-size limit"))
            sizeLimit.emplace(rlim_t(size));
        std::optional<OrdinaryUser> user;
        if (inPlace)
            user.emplace();
        written = textfile::write(path, piecesOf(content));
    }
    QVERIFY(!written);
    QCOMPARE(QFileInfo(path).size(), old.size());
    QVERIFY(readRaw(path) == old);
    // A failed write must not leave a temporary file behind.
    QCOMPARE(entriesOf(QFileInfo(path).path()), entriesBefore);
}

void TestTextFile::inPlaceWriteFallingShortPutsTheOldFileBack_data() {
    QTest::addColumn<QString>("reservation");
    QTest::addColumn<QString>("disk");
    QTest::addColumn<bool>("hole"); // the old file is sparse: writing over it takes room
    QTest::addColumn<qsizetype>("newSize");
    QTest::addColumn<bool>("written");
    QTest::newRow("no reservation, room enough: longer text written")
        << "not supported" << "plain" << false << qsizetype(30000) << true;
    QTest::newRow("no reservation, room enough: shorter text written")
        << "not supported" << "plain" << false << qsizetype(5) << true;
    QTest::newRow("no reservation, disk nearly full: old file as it was")
        << "not supported" << "nearly full" << false << qsizetype(30000) << false;
    // The hook says yes without setting room aside, so the write runs out midway. The old file
    // takes one page and 30000 bytes take eight, with two pages free.
    QTest::newRow("reservation that does not hold, disk full half way: old length back")
        << "claims room" << "nearly full" << false << qsizetype(30000) << false;
    // Old and new are both 40000 bytes long, so putting back the length is not enough: overwritten
    // bytes must return as well. Of ten pages the old file has the first and last on disk, and two
    // free pages can't fill the eight between.
    QTest::newRow("reservation that does not hold, old file with a hole: old bytes back")
        << "claims room" << "nearly full" << true << qsizetype(40000) << false;
    // Sets no hook, so the real reservation is used. A ramfs doesn't enforce a size, hence the
    // file-size limit of 16384 to stop the 30000 bytes.
    QTest::newRow("fallocate on a file system without it, file-size limit: old file as it was")
        << "fallocate" << "ramfs, limit" << false << qsizetype(30000) << false;
}

void TestTextFile::inPlaceWriteFallingShortPutsTheOldFileBack() {
    QFETCH(QString, reservation);
    QFETCH(QString, disk);
    QFETCH(bool, hole);
    QFETCH(qsizetype, newSize);
    QFETCH(bool, written);
    SKIP_UNLESS_ROOT();
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    std::optional<SmallDisk> smallDisk;
    QString parent = dir.path();
    if (disk != QStringLiteral("plain")) {
        smallDisk.emplace(dir.path(), 64 * 1024,
                          disk == QStringLiteral("nearly full") ? "tmpfs" : "ramfs");
        if (!smallDisk->mounted())
            QSKIP("no tmpfs or ramfs can be mounted here");
        parent = smallDisk->path();
    }
    LockedFolder locked(parent, "old content\n");
    if (hole) { // "old" at the start, "end" at 40000, nothing on disk between them
        QFile file(locked.file);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write("old") == 3 && file.seek(40000 - 3) && file.write("end") == 3);
    }
    const QByteArray before = readRaw(locked.file);
    if (disk == QStringLiteral("nearly full"))
        QVERIFY(smallDisk->leaveFree(8192));
    if (reservation == QStringLiteral("not supported")) {
        // Reports that reserving is impossible, not that the disk is full: the write must go ahead
        // where there is room and still keep the old file where there isn't.
        textfile::setSpaceReservation([](int, qint64) {
            errno = EOPNOTSUPP;
            return false;
        });
    } else if (reservation == QStringLiteral("claims room")) {
        textfile::setSpaceReservation([](int, qint64) { return true; });
    }
    // Lines of 9 bytes, one more than fits, then cut: a size of 5 gives one line cut to "new l".
    const QByteArray after = QByteArray("new line\n").repeated(newSize / 9 + 1).left(newSize);
    // Starts as the opposite of what is expected, so the comparison can't pass on a value the
    // write never set.
    bool result = !written;
    {
        std::optional<FileSizeLimit> sizeLimit;
        if (disk == QStringLiteral("ramfs, limit"))
            sizeLimit.emplace(16384);
        OrdinaryUser user;
        QVERIFY(user.switched());
        result = textfile::write(locked.file, after);
    }
    QCOMPARE(result, written);
    const QByteArray now = readRaw(locked.file);
    QCOMPARE(now.size(), written ? after.size() : before.size());
    QVERIFY(now == (written ? after : before));
    QCOMPARE(entriesOf(locked.folder), QStringList{QStringLiteral("文件.txt")});
}

// Runs the tests without a GUI application. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTextFile)
#include "test_text_file.moc"
