#pragma once
// The page list of the properties views, with a Back button through the
// pages visited while it is shown, and the label and value rows of a page.
// Neither knows what the pages hold; the properties view owns the titles,
// the selection and the rows. Main thread.

#include "storage/propertiesservice.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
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

// The rows of a page: each label beside its value. A value is plain text
// that can be selected and copied as it is; it wraps at word boundaries, and
// a word wider than the row (a digest, a fingerprint, a path) anywhere, so
// that no value is cut or widens the sheet.
class PropertyRows : public QScrollArea {
public:
    explicit PropertyRows(const std::vector<storage::PropertyValue>& values, QWidget* parent = nullptr);
};

// One value of the rows above.
class PropertyValueText : public QTextEdit {
public:
    explicit PropertyValueText(const QString& text, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_laidOutWidth = -1;
};

// What both properties views are made of: the page list on the left; on the
// right a title, a "Loading…" row with Cancel, the page and a message, all
// plain text. Built into owner, which gets a layout of its own.
struct PropertiesFrame {
    PropertiesSidebar* sidebar = nullptr;
    QLabel* title = nullptr;
    QWidget* loading = nullptr;
    QVBoxLayout* page = nullptr;
    QLabel* message = nullptr;
};
PropertiesFrame buildPropertiesFrame(
    QWidget* owner, const QStringList& pages, const QString& selection, std::function<void()> cancel);

// A secondary caption under a page's controls.
QLabel* propertiesNote(const QString& english, QWidget* parent);
// A push button named by its English title (tests find it so).
QPushButton* propertiesButton(
    const QString& english, QWidget* parent, std::function<void()> action, bool enabled = true);

} // namespace tarnwick::views
