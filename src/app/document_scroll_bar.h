#pragma once

#include <QObject>
#include <QPointer>
#include <QScrollBar>

#include <vector>

class QPlainTextEdit;

// The vertical scroll bar of a document the editor shows only a window of: it spans the whole
// document, in positions the document chooses (its lines, or parts of long ones), and lies
// over the widget's own bar (which spans the window and goes on taking the room). Dragging it,
// clicking its track or its arrows asks for a position to be shown at the top of the view;
// the document answers by moving the window and telling the position back.
class DocumentScrollBar : public QObject {
    Q_OBJECT
public:
    explicit DocumentScrollBar(QPlainTextEdit* editor);

    // Shown over the widget's bar while on; the widget's own bar as before while off.
    void setOn(bool on);
    bool isOn() const { return m_on; }
    // The document's positions, those the view holds, and the one at its top.
    void setRange(qint64 positions, qint64 visible);
    void setTop(qint64 position);
    qint64 top() const { return m_bar ? m_bar->value() * m_positionsPerStep : 0; }
    QScrollBar* bar() const { return m_bar; }

Q_SIGNALS:
    void topRequested(qint64 position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    std::vector<QObject*> watchedObjects() const;

    QPlainTextEdit* m_editor;
    QPointer<QScrollBar> m_bar;
    bool m_on = false;
    bool m_setting = false;
    // QScrollBar counts in int: a document of more positions scrolls this many at a step.
    qint64 m_positionsPerStep = 1;
};
