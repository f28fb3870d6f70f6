#pragma once
// The column browser of a pane: an error line (while the last listing
// failed) above a horizontally scrolling row of 240-px columns, each
// followed by a divider, and the 320-px preview of the file chosen last.
// Column 0 lists the pane's visible items, each further column the folder
// chosen in the column before (model::ColumnsLayout holds that path).
//
// A column builds row widgets only for the rows in view and reuses them as
// it scrolls, so a column of any length costs its visible rows. A row shows
// the item's icon, its name and, for a folder, a chevron; it is filled in
// the accent colour while selected or chosen on the open path. Each row is
// an item interaction host, so clicks, double clicks, the checkbox, hover
// selection, the item menu, drags out and drops onto folders behave as in
// the other file views. The browser never scrolls by itself.
//
// Main thread. It keeps the pane alive; the window and settings outlive it.

#include "model/pane/columnslayout.h"
#include "views/files/fileinteractionhost.h"
#include "views/preview/filepreview.h"
#include "views/files/inlinerename.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QFrame;
class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace tarnwick::model {
class MainPageViewModel;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class ColumnRowContent;

// One row of a column: the interaction host around the drawn item.
class ColumnRow : public FileInteractionHost {
    Q_OBJECT
public:
    ColumnRow(model::SettingsService& settings, QWidget* parent = nullptr);

    // Draws item, filled when highlighted.
    void setShown(const shared::ListedItem& item, bool highlighted);
    bool highlighted() const;
    // 2 while a double click is handled, else 1.
    int clickCount() const { return m_clicks; }
    // Where the name is drawn, in the row's coordinates.
    QRect nameRect() const;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ColumnRow(ColumnRowContent* content, model::SettingsService& settings, QWidget* parent);

    ColumnRowContent* m_content;
    int m_clicks = 1;
};

// One column: a vertical list of rows over a list of items, building only
// the rows in view.
class ColumnList : public QAbstractScrollArea {
    Q_OBJECT
public:
    ColumnList(model::ColumnsLayout& state, model::MainPageViewModel& window, model::SettingsService& settings,
        int index, QWidget* parent = nullptr);
    ~ColumnList() override;

    int index() const { return m_index; }
    const model::ColumnsLayout::Column& items() const { return m_items; }
    // A new list; the scroll position stays unless it lists another folder.
    void setItems(model::ColumnsLayout::Column items, bool sameFolder);
    void setRowHeight(int height);
    // Redraws the rows in view (selection, path, settings).
    void refreshRows();

    // The row widgets now in view, top to bottom.
    std::vector<ColumnRow*> rows() const;
    // The row widget showing url, when it is in view.
    ColumnRow* rowOf(const QUrl& url) const;
    // The rectangle of row `row` in viewport coordinates.
    QRect rowRect(int row) const;
    int rowOfUrl(const QUrl& url) const;
    // Scrolls just enough to show the row (a rename asked for it).
    void reveal(int row);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateRange();
    void layoutRows();

    model::ColumnsLayout& m_state;
    model::MainPageViewModel& m_window;
    model::SettingsService& m_settings;
    int m_index;
    model::ColumnsLayout::Column m_items;
    int m_rowHeight = 34;
    // Widgets in view first; the rest wait hidden.
    std::vector<ColumnRow*> m_pool;
    int m_shown = 0;
};

class ColumnBrowser : public QWidget {
    Q_OBJECT
public:
    ColumnBrowser(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
        model::SettingsService& settings, FilePreview::Materializer materializer = {}, QWidget* parent = nullptr);
    ~ColumnBrowser() override;

    // Puts the browser into the panes' shared file layout for the columns
    // layout. The program calls it once at start.
    static void install();

    model::ColumnsLayout& state() const { return *m_state; }
    QLabel* errorLine() const { return m_error; }
    QScrollArea* scroller() const { return m_scroller; }
    int columnCount() const { return int(m_columns.size()); }
    ColumnList* column(int index) const { return m_columns.at(size_t(index)); }
    // The preview column; null when there is none.
    FilePreview* preview() const { return m_preview; }
    int rowHeight() const;
    // The field renaming an item in place; null when none is open.
    RenameField* renameField() const { return m_renameField; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void colour();
    void applySettings();
    void takeRename(const std::shared_ptr<InlineRenameRequest>& request);
    void endRename(const std::optional<QString>& name);

    model::MainPageViewModel& m_window;
    std::shared_ptr<model::PaneViewModel> m_pane;
    model::SettingsService& m_settings;
    FilePreview::Materializer m_materializer;
    std::unique_ptr<model::ColumnsLayout> m_state;
    QLabel* m_error;
    QScrollArea* m_scroller;
    QWidget* m_row;
    QHBoxLayout* m_rowLayout;
    std::vector<ColumnList*> m_columns;
    std::vector<QFrame*> m_dividers;
    // The folder each shown column lists (none for the pane's column).
    std::vector<std::optional<QUrl>> m_folders;
    FilePreview* m_preview = nullptr;
    // Lives in a column's viewport, which a cut path may delete.
    QPointer<RenameField> m_renameField;
};

} // namespace tarnwick::views
