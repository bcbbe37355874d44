#pragma once

#include <QMainWindow>

#include <functional>

class QCloseEvent;
class QDropEvent;

// The main window: forwards the events its form binds (close query, destroy, resize, files
// dropped on it) to the handlers; holds no program logic of its own.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    std::function<bool()> onCloseQuery;
    std::function<void()> onDestroying;
    std::function<void()> onResized;
    std::function<void(const QStringList&)> onFilesDropped;
    // The window became the active window (the user came back to it).
    std::function<void()> onActivated;
    // Ctrl+wheel over the editor: steps > 0 to enlarge the text, < 0 to shrink it.
    std::function<void(int steps)> onZoomWheel;

    // Files dropped on `child`, which takes drops of its own (the editor would paste their URLs
    // as text), are opened like files dropped on the window; Ctrl+wheel over it zooms.
    void takeFileDropsFrom(QWidget* child);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_destroyed = false;
    int m_wheelRemainder = 0; // of a touchpad's small wheel deltas, until they make a step
};
