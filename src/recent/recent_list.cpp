#include "recent/recent_list.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QLockFile>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>

#include <chrono>

namespace recent {

bool addPath(RecentPaths& paths, const QString& path) {
    int free = slotCount;
    for (int i = 0; i < slotCount; ++i) {
        if (paths[i].isEmpty()) {
            free = i;
            break;
        }
        if (paths[i].compare(path, Qt::CaseInsensitive) == 0)
            return false;
    }
    if (free == slotCount) {
        std::move(paths.begin() + 1, paths.end(), paths.begin());
        free = slotCount - 1;
    }
    paths[free] = path;
    return true;
}

namespace {

const QString storeName = QStringLiteral("Qiro 记事本");
const QString section = QStringLiteral("常用文件");

// Qt's own INI format writes non-ASCII section and key names as %U escapes; the store is a
// plain UTF-8 file instead, so that a user who opens it sees 常用文件 and the paths as they
// are. Only the characters that would break a line are escaped in values.
QString escapeValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (QChar ch : value) {
        if (ch == u'\\')
            out += QStringLiteral("\\\\");
        else if (ch == u'\n')
            out += QStringLiteral("\\n");
        else if (ch == u'\r')
            out += QStringLiteral("\\r");
        else
            out += ch;
    }
    return out;
}

// Unknown escapes are kept as written, so a hand-edited value with a lone backslash survives.
QString unescapeValue(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar ch = value[i];
        const QChar next = i + 1 < value.size() ? value[i + 1] : QChar();
        if (ch == u'\\' && (next == u'\\' || next == u'n' || next == u'r')) {
            out += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : QChar(u'\\');
            ++i;
        } else {
            out += ch;
        }
    }
    return out;
}

// Reads every "key=value" line it understands and skips the rest, so that a garbled store
// still gives what it holds and never stops the program from starting.
bool readPlainIni(QIODevice& device, QSettings::SettingsMap& map) {
    const QString content = QString::fromUtf8(device.readAll());
    QString prefix;
    for (QStringView line : QStringView(content).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            const QString name = trimmed.mid(1, trimmed.size() - 2).trimmed().toString();
            prefix = name.isEmpty() || name == u"General" ? QString() : name + u'/';
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toString();
        if (!key.isEmpty())
            map.insert(prefix + key, unescapeValue(line.mid(equals + 1)));
    }
    return true;
}

bool writePlainIni(QIODevice& device, const QSettings::SettingsMap& map) {
    // "section/key" names; keys without a section come first, before any [section] line.
    QMap<QString, QString> sections;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        const QString name = slash < 0 ? QString() : it.key().left(slash);
        const QString key = slash < 0 ? it.key() : it.key().mid(slash + 1);
        sections[name] += key + u'=' + escapeValue(it.value().toString()) + u'\n';
    }
    QString out = sections.take(QString());
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it) {
        if (!out.isEmpty())
            out += u'\n';
        out += u'[' + it.key() + QStringLiteral("]\n") + it.value();
    }
    const QByteArray bytes = out.toUtf8();
    return device.write(bytes) == bytes.size();
}

QSettings::Format plainIniFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readPlainIni, writePlainIni);
    return format;
}

QString keyOf(int slot) {
    return section + u'/' + QString::number(slot + 1);
}

} // namespace

QString storeFilePath() {
    // Asked afresh on every use (QSettings' own user scope keeps the first folder it saw).
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(folder).filePath(storeName + QStringLiteral(".ini"));
}

StoreCheck checkStore(const QString& file) {
    const QFileInfo entry(file);
    if (!entry.exists() && !entry.isSymLink())
        return StoreCheck::Absent;
    // QFileInfo follows a symbolic link to what it names; a link that names nothing is left
    // alone, since writing through it would create whatever file it points at.
    if (!entry.isFile() || entry.size() >= maxStoreSize)
        return StoreCheck::Unusable;
    return StoreCheck::Usable;
}

RecentPaths readStore(const QString& file) {
    if (checkStore(file) != StoreCheck::Usable)
        return {};
    QSettings store(file, plainIniFormat());
    RecentPaths paths;
    for (int i = 0; i < slotCount; ++i)
        paths[i] = store.value(keyOf(i)).toString();
    return paths;
}

namespace {

// QSettings takes "<store>.lock" before it writes and waits for it without a limit: a FIFO
// there is opened and waits for a writer, and a device or a lock it cannot read is waited on
// until it looks stale. So what is at that path is checked as the store is, and a lock that
// someone else holds is given a moment, not the whole close of the window.
QString lockFilePath(const QString& file) {
    return file + QStringLiteral(".lock");
}

bool lockIsFree(const QString& file) {
    QLockFile lock(lockFilePath(file));
    return lock.tryLock(std::chrono::milliseconds(100));
}

} // namespace

bool writeStore(const QString& file, const RecentPaths& paths) {
    if (checkStore(file) == StoreCheck::Unusable ||
        checkStore(lockFilePath(file)) == StoreCheck::Unusable)
        return false;
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (!lockIsFree(file))
        return false;
    QSettings store(file, plainIniFormat());
    for (int i = 0; i < slotCount; ++i)
        store.setValue(keyOf(i), paths[i]);
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace recent
