/*
 * Connects a TagBrowser model to the widgets that show it. The controls write into the model, and
 * its changed signal comes back through update(), which refreshes the buttons and footer each time
 * but refills the table only when the model's revision differs from the one shown last. Rows hold
 * their item's URL in column 0, and that URL is the link from a selected or activated row back to
 * the model's items. Show and hide events start and stop the search, with m_started as the state
 * between them.
 */
#include "views/tools/tagbrowserview.h"

#include "model/tools/tagbrowser.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicons.h"
#include "views/look/tonelabel.h"
#include "views/look/visiblename.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

} // namespace

// build() has to run before changed is connected and before update() is called, because update()
// uses the widgets without null checks. The closing update() gives the controls their first state
// without waiting for a signal. The browser is a child of the view and is destroyed with it.
TagBrowserView::TagBrowserView(model::MainPageViewModel& window, const QString& tag, QWidget* parent)
    : QWidget(parent)
    , m_browser(new model::TagBrowser(window, tag, {}, this))
{
    setObjectName(QStringLiteral("tagBrowser"));
    build();
    connect(m_browser, &model::TagBrowser::changed, this, &TagBrowserView::update);
    update();
}

void TagBrowserView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    m_tag = new QLineEdit(m_browser->tag, this);
    m_tag->setPlaceholderText(localized(QStringLiteral("Tag (blank = all tags)")));
    m_tag->setAccessibleName(m_tag->placeholderText());
    top->addWidget(m_tag, 1);
    m_search = new DialogButton(QStringLiteral("Search"), DialogButton::Role::primary, this);
    top->addWidget(m_search);
    m_busy = new QProgressBar(this);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, as the length of a
    // search is not known.
    m_busy->setRange(0, 0);
    m_busy->setFixedWidth(60);
    m_busy->setTextVisible(false);
    top->addWidget(m_busy);
    m_stop = new DialogButton(QStringLiteral("Stop"), DialogButton::Role::secondary, this);
    top->addWidget(m_stop);
    column->addLayout(top);
    // The text goes into the model before search() is called, so the search uses what is in the
    // field now. m_focusField is set first as well: whenever update() next finds no search
    // running, it puts the focus back in the field.
    const auto start = [this] {
        m_browser->tag = m_tag->text();
        m_focusField = true;
        m_browser->search();
    };
    // Return and the button share one path. update() disables both the field and the button during
    // a search, so the user cannot start a second one over the first.
    connect(m_tag, &QLineEdit::returnPressed, this, start);
    connect(m_search, &QPushButton::clicked, this, start);
    connect(m_stop, &QPushButton::clicked, m_browser, &model::TagBrowser::stop);

    auto* note = new ToneLabel(localized(QStringLiteral("Results come from the program's index of tagged items and a "
                                                     "walk of your home folder. Hidden folders are included only "
                                                     "for items tagged here.")),
        ToneLabel::Tone::secondary, this);
    note->setWordWrap(true);
    note->setFont(ExplorerFont::font(11));
    column->addWidget(note);

    m_table = new QTreeWidget(this);
    m_table->setObjectName(QStringLiteral("taggedItems"));
    m_table->setRootIsDecorated(false);
    m_table->setUniformRowHeights(true);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setHeaderLabels(
        {localized(QStringLiteral("Name")), localized(QStringLiteral("Tags")), localized(QStringLiteral("Path"))});
    m_table->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->header()->setStretchLastSection(true);
    m_table->header()->resizeSection(0, 220);
    m_table->header()->resizeSection(1, 160);
    m_table->setTextElideMode(Qt::ElideMiddle);
    column->addWidget(m_table, 1);
    // Hands the model the complete selection each time, not the difference, so the two cannot
    // drift apart. update() reads it back to decide whether "Open" is enabled.
    connect(m_table, &QTreeWidget::itemSelectionChanged, this, [this] {
        QSet<QUrl> chosen;
        for (auto* row : m_table->selectedItems())
            chosen.insert(row->data(0, Qt::UserRole).toUrl());
        m_browser->setSelection(chosen);
    });
    // A row knows only its URL, so the item is looked up in the current results. Without a match
    // nothing opens, and the return after the first match means that a URL listed twice opens
    // once.
    connect(m_table, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* row) {
        const QUrl url = row->data(0, Qt::UserRole).toUrl();
        for (const auto& item : m_browser->items())
            if (item.url() == url) {
                m_browser->open({item});
                return;
            }
    });

    auto* bottom = new QHBoxLayout;
    m_openAll = new DialogButton(QStringLiteral("OpenAllTaggedItems"), DialogButton::Role::secondary, this);
    connect(m_openAll, &QPushButton::clicked, m_browser, &model::TagBrowser::openAll);
    bottom->addWidget(m_openAll);
    m_open = new DialogButton(QStringLiteral("Open"), DialogButton::Role::secondary, this);
    connect(m_open, &QPushButton::clicked, m_browser, &model::TagBrowser::openSelected);
    bottom->addWidget(m_open);
    bottom->addStretch(1);
    m_footer = new QLabel(this);
    m_footer->setObjectName(QStringLiteral("tagBrowserFooter"));
    m_footer->setFont(ExplorerFont::font(11));
    m_footer->setTextFormat(Qt::PlainText);
    bottom->addWidget(m_footer);
    column->addLayout(bottom);
}

void TagBrowserView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Another show event with no hide event in between must not restart the search.
    if (m_started)
        return;
    m_started = true;
    m_focusField = true;
    m_browser->search();
}

void TagBrowserView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hidden view does not keep a search running.
    m_browser->stop();
    // Shown again, it searches again.
    m_started = false;
}

void TagBrowserView::update()
{
    const auto& browser = *m_browser;
    const bool searching = browser.searching();
    m_tag->setEnabled(!searching);
    m_search->setEnabled(!searching);
    m_busy->setVisible(searching);
    m_stop->setVisible(searching);
    m_openAll->setEnabled(!browser.items().empty());
    m_open->setEnabled(!browser.selection().isEmpty());
    m_footer->setText(localized(browser.message()));
    // The field is disabled while a search runs, which moves the focus away:
    // give it back so that the next tag can be typed at once.
    if (!searching && m_focusField) {
        // The flag is cleared so that only one update per search takes the focus; later ones would
        // pull it out of the table while the user works there. The field was enabled further up,
        // which has to come first because a disabled widget cannot take the focus.
        m_focusField = false;
        m_tag->setFocus(Qt::OtherFocusReason);
    }

    // Refilling the table discards its selection and scroll position, so updates that leave the
    // results alone stop here. m_shownRevision starts at the largest quint64, which makes the
    // first update fill the table for any ordinary revision.
    if (browser.revision() == m_shownRevision)
        return;
    m_shownRevision = browser.revision();
    const auto& items = browser.items();
    m_table->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qsizetype(items.size()));
    for (const auto& item : items) {
        // The three columns hold display text passed through visibleName(). The URL stored below
        // stays as the model gave it, so selecting and opening do not depend on what is displayed.
        auto* row = new QTreeWidgetItem({visibleName(item.name()), visibleName(item.tags().join(QStringLiteral(", "))),
            visibleName(platform::Paths::localPath(item.url()))});
        row->setIcon(0, FileIcons::forName(item.name(), item.isBrowsable()));
        row->setData(0, Qt::UserRole, item.url());
        rows.push_back(row);
    }
    // The rows are built without a parent and added in one call, which makes the table their owner
    // and spares it an insertion for each row.
    m_table->addTopLevelItems(rows);
}

} // namespace tarnwick::views
