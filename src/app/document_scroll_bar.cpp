/*
 * Lays a second vertical scroll bar over an editor's own and converts between 64-bit document
 * positions and a QScrollBar's int steps. The first setOn(true) creates the bar, and setRange and
 * setTop do nothing before that. setRange fixes the positions per step that setTop and
 * topRequested then use. Filtered events of the editor and its own bar lead to place, which
 * realigns the two.
 */
#include "app/document_scroll_bar.h"

#include <QEvent>
#include <QPlainTextEdit>

#include <algorithm>
#include <limits>

DocumentScrollBar::DocumentScrollBar(QPlainTextEdit* editor) : QObject(editor), m_editor(editor) {}

void DocumentScrollBar::setOn(bool on) {
    if (on == m_on)
        return;
    m_on = on;
    if (on) {
        if (!m_bar) {
            m_bar = new QScrollBar(Qt::Vertical, m_editor);
            m_bar->setObjectName(QStringLiteral("documentScrollBar"));
            connect(m_bar, &QScrollBar::valueChanged, this, [this](int value) {
                if (!m_setting)
                    Q_EMIT topRequested(value * m_positionsPerStep);
            });
        }
        // The widget's bar keeps its room, under this one, and this one follows it wherever
        // the widget lays it out (a horizontal bar coming or going makes it shorter or longer).
        m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        for (QObject* watched : watchedObjects())
            watched->installEventFilter(this);
        m_bar->show();
        m_bar->raise();
        place();
    } else {
        for (QObject* watched : watchedObjects())
            watched->removeEventFilter(this);
        m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        if (m_bar)
            m_bar->hide();
    }
}

void DocumentScrollBar::setRange(qint64 positions, qint64 visible) {
    if (!m_bar)
        return;
    constexpr qint64 intSteps = std::numeric_limits<int>::max();
    visible = std::max<qint64>(1, visible);
    const qint64 lastTop = std::max<qint64>(0, positions - visible);
    // The smallest step that surely keeps the maximum within int: 5,000,000,000 positions with 50
    // visible give 4,999,999,950 / 2,147,483,647 + 1 = 3, so the bar runs to 1,666,666,650.
    m_positionsPerStep = lastTop / intSteps + 1;
    // A smaller range can clamp the bar's value and emit valueChanged; the flag keeps that from
    // going out as topRequested.
    m_setting = true;
    m_bar->setRange(0, int(lastTop / m_positionsPerStep));
    m_bar->setPageStep(int(std::clamp<qint64>(visible / m_positionsPerStep, 1, intSteps)));
    m_bar->setSingleStep(1);
    m_setting = false;
}

void DocumentScrollBar::setTop(qint64 position) {
    if (!m_bar)
        return;
    m_setting = true;
    // Rounds down to a whole step: at 3 positions a step, position 100 becomes value 33, which
    // top() reports as 99.
    m_bar->setValue(int(std::clamp<qint64>(position / m_positionsPerStep, 0, m_bar->maximum())));
    m_setting = false;
}

std::vector<QObject*> DocumentScrollBar::watchedObjects() const {
    QScrollBar* own = m_editor->verticalScrollBar();
    std::vector<QObject*> watched{m_editor, own};
    // The bar's coordinates are relative to its parent, so a move of the parent alone sends the
    // bar no Move event.
    if (own->parentWidget() && own->parentWidget() != m_editor)
        watched.push_back(own->parentWidget());
    return watched;
}

bool DocumentScrollBar::eventFilter(QObject* watched, QEvent* event) {
    Q_UNUSED(watched);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        place();
        break;
    default:
        break;
    }
    // False lets the watched widget still handle the event itself.
    return false;
}

// Over the widget's own bar, wherever the widget has put it.
void DocumentScrollBar::place() {
    if (!m_bar || !m_on)
        return;
    QScrollBar* own = m_editor->verticalScrollBar();
    const QRect area(own->mapTo(m_editor, QPoint(0, 0)), own->size());
    m_bar->setGeometry(area);
    m_bar->raise();
}
