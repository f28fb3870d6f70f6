#pragma once
// What the information pane beside the panes describes: the first selected
// item of its pane, else the pane's folder (read off the main thread), or a
// count and total for several; and the folder size it calculates on demand.
//
// Thread: main thread. The location read and the size walk run on workers;
// a result that arrives after its item stopped being described is dropped.

#include "platform/cancel.h"
#include "shared/listeditem.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::model {

class PaneViewModel;

class InfoPane : public QObject {
    Q_OBJECT
public:
    explicit InfoPane(PaneViewModel& pane, QObject* parent = nullptr);
    ~InfoPane() override;

    // The first selected item, else the pane's folder once it was read.
    std::optional<shared::ListedItem> item() const;
    // The folder holding an item: its local path, or for an archive member
    // or a server item the path inside the archive or on the server.
    static QString location(const shared::ListedItem& item);
    // Two or more selected.
    bool several() const;
    int selectedCount() const;
    // Bytes of the selected items that are not folders.
    std::int64_t selectedFilesSize() const;

    const QString& folderSize() const { return m_folderSize; }
    bool calculating() const { return m_calculating; }
    // Walks the described folder; nothing for another item.
    void calculateSize();
    void cancelSize();

signals:
    void changed();

private:
    void readLocation();
    void itemMayHaveChanged();

    QPointer<PaneViewModel> m_pane;
    std::optional<shared::ListedItem> m_location;
    std::optional<QUrl> m_described;
    QString m_folderSize;
    bool m_calculating = false;
    platform::CancelToken m_sizeCancel;
    int m_sizeGeneration = 0;
    int m_locationGeneration = 0;
};

} // namespace tarnwick::model
