#pragma once
// The page list of the properties views, with a Back button through the
// pages visited while it is shown, and the label and value rows of a page.
// Neither knows what the pages hold; the properties view owns the titles,
// the selection and the rows. Main thread.

#include "storage/propertiesservice.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace tarnwick::views {

class PropertiesSidebar : public QScrollArea {
    Q_OBJECT
public:
    // pages: English titles in display order.
    PropertiesSidebar(const QStringList& pages, const QString& selection, QWidget* parent = nullptr);

    QString selection() const { return m_selection; }
    // Selects a page (from the properties view or a row); records it in the
    // history unless it is the page shown last.
    void setSelection(const QString& page);
    const QStringList& history() const { return m_history; }
    void back();

    QAbstractButton* backButton() const { return m_back; }
    QAbstractButton* pageButton(const QString& page) const;

    // The symbol of a page by its English title.
    static QString symbol(const QString& page);

signals:
    void selectionChanged(const QString& page);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QStringList m_pages;
    QString m_selection;
    QStringList m_history;
    QAbstractButton* m_back;
    std::vector<QAbstractButton*> m_rows;
};

class PropertyRows : public QScrollArea {
public:
    explicit PropertyRows(const std::vector<storage::PropertyValue>& values, QWidget* parent = nullptr);
};

} // namespace tarnwick::views
