/*
 * Each row of the list carries its colour as item data, except the last, and that missing data is
 * what makes onActivated open the colour dialog. A colour chosen there goes through pick, which
 * reuses a matching row or adds one.
 */
#include "app/color_picker.h"

#include <QColorDialog>
#include <QPixmap>

namespace {

struct NamedColor {
    const char* name;
    QRgb rgb;
};

constexpr NamedColor namedColors[] = {
    {"白色", 0xFFFFFF}, {"黑色", 0x000000}, {"红色", 0xFF0000}, {"绿色", 0x008000},
    {"蓝色", 0x0000FF}, {"黄色", 0xFFFF00}, {"青色", 0x00FFFF}, {"品红", 0xFF00FF},
    {"灰色", 0x808080}, {"银色", 0xC0C0C0}, {"米色", 0xF5F5DC}, {"浅绿", 0xC7EDCC},
    {"浅蓝", 0xDDEEFF}, {"浅黄", 0xFFFFE0}, {"粉红", 0xFFC0CB}, {"橙色", 0xFFA500},
};

QIcon swatch(const QColor& color) {
    QPixmap pixmap(14, 14);
    pixmap.fill(color);
    return QIcon(pixmap);
}

} // namespace

ColorPicker::ColorPicker(QWidget* parent) : QComboBox(parent) {
    for (const NamedColor& named : namedColors)
        addItem(swatch(QColor(named.rgb)), QString::fromUtf8(named.name), QColor(named.rgb));
    addItem(QStringLiteral("其他颜色…"));
    // Row 0 is white, which m_color also starts as.
    setCurrentIndex(0);
    connect(this, &QComboBox::activated, this, &ColorPicker::onActivated);
}

int ColorPicker::indexOf(const QColor& color) const {
    for (int i = 0; i < count(); ++i) {
        const QVariant itemColor = itemData(i);
        // rgb() ignores alpha, so colours differing only in transparency share a row.
        if (itemColor.isValid() && itemColor.value<QColor>().rgb() == color.rgb())
            return i;
    }
    return -1;
}

void ColorPicker::pick(const QColor& color) {
    int index = indexOf(color);
    if (index < 0) {
        // The dialog's row stays last: the first custom colour goes in at 16, behind the 16 named
        // ones, and moves it to 17.
        index = count() - 1;
        insertItem(index, swatch(color), color.name(QColor::HexRgb).toUpper(), color);
    }
    setCurrentIndex(index);
    m_color = color;
    Q_EMIT colorPicked(m_color);
}

void ColorPicker::onActivated(int index) {
    const QVariant itemColor = itemData(index);
    if (itemColor.isValid()) {
        m_color = itemColor.value<QColor>();
        Q_EMIT colorPicked(m_color);
        return;
    }
    QColor chosen = QColorDialog::getColor(m_color, this, QStringLiteral("其他颜色"),
                                           QColorDialog::DontUseNativeDialog);
    if (!chosen.isValid()) {
        // On cancel the box still shows the dialog's row, so the row of m_color is selected again.
        setCurrentIndex(std::max(0, indexOf(m_color)));
        return;
    }
    pick(chosen);
}
