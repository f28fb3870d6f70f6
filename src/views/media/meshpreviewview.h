#pragma once
// The preview of one 3D model file: a busy indicator while the sandboxed
// loader reads it, the loader's message when it fails, or the model with
// Reset, a Wireframe toggle and the triangle count. Another file puts it
// back to loading, drawn filled; an older load's answer never reaches it.
//
// Main thread; the load runs on a worker thread and is cancelled when the
// file changes or the view goes away.

#include "media/meshpreviewloader.h"

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedLayout;
class QToolButton;

namespace tarnwick::views {

class MeshViewport;

class MeshPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit MeshPreviewView(QWidget* parent = nullptr);
    ~MeshPreviewView() override;

    void showFile(const QString& path);

    enum class State { loading, failed, loaded };
    State state() const;
    QString failureText() const;
    QString triangleText() const;
    MeshViewport* viewport() const { return m_viewport; }
    QToolButton* resetButton() const { return m_reset; }
    QToolButton* wireframeButton() const { return m_wireframe; }

signals:
    // The load ended, either way.
    void settled();

protected:
    void changeEvent(QEvent* event) override;

private:
    // The symbols drawn in the appearance's colours.
    void colour();
    void showMesh(const media::LoadedMesh& mesh);
    void showFailure(const QString& text);

    QStackedLayout* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_failed = nullptr;
    QWidget* m_loaded = nullptr;
    QLabel* m_failure = nullptr;
    QLabel* m_failureIcon = nullptr;
    QLabel* m_triangles = nullptr;
    MeshViewport* m_viewport = nullptr;
    QToolButton* m_reset = nullptr;
    QToolButton* m_wireframe = nullptr;
    quint64 m_generation = 0;
    std::shared_ptr<platform::CancelToken> m_cancel;
};

} // namespace tarnwick::views
