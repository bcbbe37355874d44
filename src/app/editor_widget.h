#pragma once

#include <QPlainTextEdit>

class QMimeData;

// The widget of the editor 编辑框1. Every way text comes in from outside (Ctrl+V,
// Shift+Insert, 编辑 > 粘贴, the context menu, a middle click, a drop) ends in
// insertFromMimeData; here a clipboard that nobody owns, which hands over no data or data
// without text, inserts nothing instead of reaching Qt's own insertion, which crashes on it.
class EditorWidget : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit EditorWidget(QWidget* parent = nullptr);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};
