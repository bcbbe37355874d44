#pragma once

#include <QtGlobal>

#include <cstring>

// Scans over bytes at memory speed: sixteen bytes at a time with the compiler's vector
// extensions (plain SSE2 or NEON, which every build target has; wider vectors that the target
// lacks would be split into slow pieces), one byte at a time elsewhere.
namespace bytescan {

#if defined(__GNUC__)
#define QIJIAN_BYTE_VECTORS 1
using Vector = unsigned char __attribute__((vector_size(16)));
inline constexpr int vectorBytes = 16;

inline Vector load(const unsigned char* p) {
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether any lane of a comparison's result is set.
inline bool any(Vector v) {
    quint64 halves[2];
    std::memcpy(halves, &v, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}
#endif

// The line breaks whose last byte lies in the `size` bytes at data: every LF, and every CR that
// no LF follows. `following` is the byte behind them (anything but an LF where there is none).
qint64 countLineBreaks(const char* data, qsizetype size, char following);

} // namespace bytescan
