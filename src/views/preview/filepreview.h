#pragma once
// A large preview of one listed item, for the gallery, the column browser's
// preview column and the information pane. A local file shows at once; an
// archive member or remote item is first copied into a private folder by
// its pane's session (the Materializer) and the copy is shown. 3D models
// show the placeholder of items that cannot be previewed.
//
// States: loading (a busy indicator), showing, or failed (the reason as a
// caption). An item that no archive or server session can resolve fails
// with "The item is no longer available." rather than loading forever. A
// newer item or the preview's end makes an older answer void: it never
// reaches the view.
//
// Main thread.

#include "shared/listeditem.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QLabel;
class QProgressBar;
class QStackedLayout;

namespace tarnwick::model {
class PaneViewModel;
}

namespace tarnwick::views {

class QuickLookView;

class FilePreview : public QWidget {
    Q_OBJECT

public:
    // Answers with the local copy or the failure's text. Returns false at
    // once when no session of the pane knows the item.
    using Answer = std::function<void(const std::variant<QUrl, QString>&)>;
    using Materializer = std::function<bool(const shared::ListedItem& item, Answer answer)>;

    FilePreview(shared::ListedItem item, Materializer materializer, QWidget* parent = nullptr);
    // The pane's own: archive members are extracted into a staging folder.
    static Materializer of(model::PaneViewModel& pane);
    ~FilePreview() override;

    void setItem(shared::ListedItem item);
    const shared::ListedItem& item() const { return m_item; }

    // The local file shown, and the failure shown; neither while loading.
    const std::optional<QUrl>& url() const { return m_url; }
    const std::optional<QString>& error() const { return m_error; }
    // The view showing url (null while loading or failed).
    QuickLookView* look() const { return m_look; }

signals:
    void stateChanged();

private:
    void load();
    void showUrl(const QUrl& url);
    void showError(const QString& text);

    shared::ListedItem m_item;
    Materializer m_materializer;
    std::optional<QUrl> m_url;
    std::optional<QString> m_error;
    // Bumped by every load; an answer carrying an older number is void.
    std::shared_ptr<int> m_generation;
    QStackedLayout* m_stack = nullptr;
    QProgressBar* m_busy = nullptr;
    QLabel* m_caption = nullptr;
    QuickLookView* m_look = nullptr;
    QWidget* m_shown = nullptr;
};

} // namespace tarnwick::views
