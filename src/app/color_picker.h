#pragma once

#include <QColor>
#include <QComboBox>

// A colour picker: a list of named colours with swatches, and "其他颜色…" for any colour
// through the colour dialog. Choosing an entry emits colorPicked at once.
class ColorPicker : public QComboBox {
    Q_OBJECT
public:
    explicit ColorPicker(QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    // Picks a colour as the user would: selects it (adding a custom entry if needed) and
    // emits colorPicked.
    void pick(const QColor& color);

Q_SIGNALS:
    void colorPicked(const QColor& color);

private:
    void onActivated(int index);
    int indexOf(const QColor& color) const;

    QColor m_color = Qt::white;
};
