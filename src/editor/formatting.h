#pragma once

#include <QDate>
#include <QPoint>
#include <QString>

// The texts the status bar and the Insert Date / Insert Time commands show.
namespace formatting {

// The shortest decimal text that reads back as the same value: no exponent, no trailing
// zeros, no group separators ("1.5", "6", "52428800.5").
QString decimal(double value);

// Status bar value panels; each starts with one blank.
QString lineCountPanel(qint64 lineCount);       // " 12行"
QString characterCountPanel(qint64 byteLength); // " 1.5字": a double-byte character is one
QString caretPanel(qint64 byteOffset);          // " 0字符"
QString pointerPanel(QPoint screenPosition);    // " 横向：3像素  纵向：4像素"

QString dateText(QDate date);                       // "2026年12月13日"
QString timeText(int hour, int minute, int second); // "9时5分7秒"

} // namespace formatting
