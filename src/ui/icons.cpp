#include "ui/icons.h"

#include <QPainter>
#include <QSvgRenderer>

// The artwork is compiled into a static library, whose resources the linker would drop unless
// something asks for them by name. Q_INIT_RESOURCE must not stand inside a namespace.
static void ensureResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(registered);
}

QPixmap programPixmap(int size) {
    ensureResources();
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/qijian-notepad.svg"));
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    return pixmap;
}

QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(programPixmap(size));
    return icon;
}
