#pragma once

// Small fixtures for tests of every layer; header-only and Qt Core only, so that the tests of
// the core library use them without linking the widgets.

#include <QByteArray>
#include <QString>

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

} // namespace testing
