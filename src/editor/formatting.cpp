/*
 * Builds display strings from plain values, keeping no state, so each result depends on the
 * arguments alone.
 */
#include "editor/formatting.h"

#include <QLocale>

namespace formatting {

QString decimal(double value) {
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QString lineCountPanel(qint64 lineCount) {
    return u' ' + QString::number(lineCount) + u'行';
}

QString characterCountPanel(qint64 byteLength) {
    // Dividing as a double keeps the half left by an odd byte count: 3 bytes give 1.5, where
    // integer division would give 1.
    return u' ' + decimal(double(byteLength) / 2.0) + u'字';
}

QString caretPanel(qint64 byteOffset) {
    return u' ' + QString::number(byteOffset) + QStringLiteral("字符");
}

QString pointerPanel(QPoint screenPosition) {
    return QStringLiteral(" 横向：%1像素  纵向：%2像素")
        .arg(screenPosition.x())
        .arg(screenPosition.y());
}

QString dateText(QDate date) {
    // Qt's Chinese long format appends the weekday; the date alone is wanted here.
    return QLocale::c().toString(date, QStringLiteral("yyyy年M月d日"));
}

QString timeText(int hour, int minute, int second) {
    // Numbers are not padded with zeros: minute 5 stays one digit.
    return QStringLiteral("%1时%2分%3秒").arg(hour).arg(minute).arg(second);
}

} // namespace formatting
