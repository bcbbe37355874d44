#pragma once

// Small fixtures for tests of every layer; header-only and Qt Core only, so that the tests of
// the core library use them without linking the widgets.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace testing {

// A byte string literal with its NUL bytes, without the terminating one.
template <qsizetype N> QByteArray bytes(const char (&literal)[N]) {
    return QByteArray(literal, N - 1);
}

// The text as UTF-16 with its byte-order mark, big- or little-endian.
inline QByteArray utf16(const QString& text, bool bigEndian) {
    QByteArray out = bigEndian ? bytes("\xFE\xFF") : bytes("\xFF\xFE");
    for (QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
        out.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return out;
}

// Root passes every permission check, so where the tests run as root the cases about
// unreadable and unwritable files run with the rights of the ordinary user "nobody" while one
// of these lives. The real ids change too, since Qt asks access(2), which checks them; the
// saved ids let root return.
class OrdinaryUser {
public:
    OrdinaryUser() {
        if (geteuid() == 0)
            m_switched = setresgid(65534, 65534, 0) == 0 && setresuid(65534, 65534, 0) == 0;
    }
    ~OrdinaryUser() {
        if (m_switched && setresuid(0, 0, 0) == 0)
            setresgid(0, 0, 0);
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

    bool switched() const { return m_switched; }

private:
    bool m_switched = false;
};

// A file-size limit (`ulimit -f`) on this process while one lives: writes past it fail with
// EFBIG, as the program sees them with SIGXFSZ ignored, instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A tmpfs of `bytes` (or another file system of memory) mounted on a new folder `disk` in
// `parent` while one lives (root only; mounted() says whether it worked): a disk that fills
// up where the test says.
class SmallDisk {
public:
    SmallDisk(const QString& parent, qint64 bytes, const char* type = "tmpfs")
        : m_path(QDir(parent).filePath(QStringLiteral("disk"))) {
        QDir().mkpath(m_path);
        // ramfs takes no size: it grows as long as memory lasts, and has no fallocate.
        const QByteArray options = "mode=0777,size=" + QByteArray::number(bytes);
        m_mounted =
            mount(type, QFile::encodeName(m_path).constData(), type, 0, options.constData()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return QDir(m_path).filePath(name); }
    // Bytes still free, in whole pages.
    qint64 freeBytes() const {
        struct statvfs status {};
        if (statvfs(QFile::encodeName(m_path).constData(), &status) != 0)
            return -1;
        return qint64(status.f_bavail) * qint64(status.f_frsize);
    }
    // Fills the disk with a file of its own (".filler") until `bytes`, rounded down to whole
    // pages, are left free; false when less than that is free already.
    bool leaveFree(qint64 bytes) {
        const qint64 page = sysconf(_SC_PAGESIZE);
        const qint64 filler = freeBytes() - bytes / page * page;
        if (filler < 0)
            return false;
        QFile file(filePath(QStringLiteral(".filler")));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(filler, 'f')) != filler)
            return false;
        file.close();
        return freeBytes() == bytes / page * page;
    }

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace testing
