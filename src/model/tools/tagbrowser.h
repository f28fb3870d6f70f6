#pragma once
// The tag browser's state and actions: every local item that carries tags,
// narrowed to one tag name, sorted by name, opened one at a time or all at
// once.
//
// A search shows the items the tag index records at once (each checked
// against its attributes now), then walks the home folder for items tagged
// by other programs and shows the whole list; the index is rewritten with
// what the walk found. Only the newest search changes what is shown.
//
// Main thread; the reading runs on a worker and is cancelled by stop(), by a
// newer search and when this object goes.

#include "platform/cancel.h"
#include "shared/listeditem.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

class TagBrowser : public QObject {
    Q_OBJECT
public:
    // More items than this are opened only after a question.
    static constexpr int quietOpenLimit = 10;

    // The folders walked: the home folder when empty.
    TagBrowser(MainPageViewModel& window, QString tag, std::vector<QString> roots = {}, QObject* parent = nullptr);
    ~TagBrowser() override;

    // The search field's text, used exactly as typed.
    QString tag;

    const std::vector<shared::ListedItem>& items() const { return m_items; }
    // Raised whenever items() is replaced.
    quint64 revision() const { return m_revision; }
    const QSet<QUrl>& selection() const { return m_selection; }
    void setSelection(const QSet<QUrl>& selection);
    bool searching() const { return m_searching; }
    // English; translated where it is shown.
    const QString& message() const { return m_message; }

    void search();
    void stop();
    // Folders open in new tabs; anything else goes through the window's
    // opening rules (nothing runs from here). Asks first for more than
    // quietOpenLimit items.
    void open(const std::vector<shared::ListedItem>& items);
    void openAll() { open(m_items); }
    void openSelected();

    // Whether one of the item's tag names equals the text, ignoring case.
    static bool matches(const shared::ListedItem& item, const QString& tag);
    // The items of these paths that still carry tags and match, sorted by
    // name (equal names keep their order). Blocking.
    static std::vector<shared::ListedItem> collect(
        const std::vector<QString>& paths, const QString& tag, const platform::CancelToken& cancel = {});

signals:
    void changed();

private:
    void openNow(const std::vector<shared::ListedItem>& items);

    MainPageViewModel& m_window;
    std::vector<QString> m_roots;
    std::vector<shared::ListedItem> m_items;
    QSet<QUrl> m_selection;
    bool m_searching = false;
    QString m_message;
    quint64 m_generation = 0;
    quint64 m_revision = 0;
    std::optional<platform::CancelToken> m_task;
};

} // namespace tarnwick::model
