/*
 * Puts the pane's current item on a stage above a strip of tiles and swaps the stage between cards
 * held in one stacked layout. Signals of the pane lead to refresh, which asks current for the
 * item, compares it with m_shown and rebuilds the stage only when the two differ. The strip works
 * on the same pane, so a tile selected there comes back as a selection change. The buttons act on
 * m_shown and reach the window through the callbacks in m_actions.
 */
#include "views/files/gallerylayout.h"

#include "shared/cloudstate.h"
#include "shared/filedisplayformat.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicon.h"
#include "views/files/icongrid.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"
#include "views/look/visiblename.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

// Plain text keeps markup characters in a kind literal. The secondary colour comes later from
// colour, which also renews it when the palette changes.
QLabel* secondaryLabel()
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString sizeText(const shared::ListedItem& item)
{
    // A folder whose size has not been worked out shows a dash instead of a number. A package
    // counts as a file here and gets its size straight away.
    if (item.isDirectory() && !item.isPackage() && !item.directorySizeCalculated())
        return QStringLiteral("—");
    return shared::FileDisplayFormat::size(item.size());
}

} // namespace

GalleryLayout::GalleryLayout(model::PaneViewModel& pane, PaneItemModel& items, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_actions(std::move(actions))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_top = new QWidget;
    auto* top = new QVBoxLayout(m_top);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    auto* stage = new QWidget;
    stage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_stack = new QStackedLayout(stage);

    m_folderCard = new QWidget;
    auto* folder = new QVBoxLayout(m_folderCard);
    folder->setSpacing(18);
    // The two stretches centre the card's content. refresh inserts the icon at position 1, right
    // after this first stretch, so nothing else may be put in front of the name.
    folder->addStretch();
    m_folderName = new QLabel;
    m_folderName->setFont(ExplorerFont::font(17));
    m_folderName->setTextFormat(Qt::PlainText);
    auto* openFolder = new QPushButton(shared::NativeLocalization::text(QStringLiteral("Open folder")));
    // Reads m_shown at the time of the click, so the button needs no new connection when the item
    // changes. An empty callback is skipped.
    connect(openFolder, &QPushButton::clicked, this, [this] {
        if (m_shown && m_actions.openFolder)
            m_actions.openFolder(*m_shown);
    });
    folder->addWidget(m_folderName, 0, Qt::AlignHCenter);
    folder->addWidget(openFolder, 0, Qt::AlignHCenter);
    folder->addStretch();
    m_stack->addWidget(m_folderCard);

    m_downloadCard = new QWidget;
    auto* download = new QVBoxLayout(m_downloadCard);
    download->addStretch();
    auto* labelRow = new QHBoxLayout;
    m_downloadSymbol = new QLabel;
    m_downloadLabel = new QLabel;
    labelRow->addStretch();
    labelRow->addWidget(m_downloadSymbol);
    labelRow->addWidget(m_downloadLabel);
    labelRow->addStretch();
    download->addLayout(labelRow);
    auto* downloadButton = new QPushButton(shared::NativeLocalization::text(QStringLiteral("Download")));
    connect(downloadButton, &QPushButton::clicked, this, [this] {
        if (!m_shown)
            return;
        // Only the shown item, and from this pane.
        m_pane.setSelection({ m_shown->url() });
        if (m_actions.activatePane)
            m_actions.activatePane();
        // The download works on the active pane's selection, so the selection and the active pane
        // must both be set before this call.
        if (m_actions.downloadSelection)
            m_actions.downloadSelection();
    });
    download->addWidget(downloadButton, 0, Qt::AlignHCenter);
    download->addStretch();
    m_stack->addWidget(m_downloadCard);
    top->addWidget(stage, 1);

    auto* facts = new QHBoxLayout;
    facts->setContentsMargins(14, 14, 14, 14);
    facts->setSpacing(8);
    m_factName = new QLabel;
    m_factName->setFont(ExplorerFont::font(13, QFont::DemiBold));
    m_factName->setTextFormat(Qt::PlainText);
    m_factKind = secondaryLabel();
    m_factSize = secondaryLabel();
    facts->addWidget(m_factName);
    facts->addStretch();
    facts->addWidget(m_factKind);
    facts->addWidget(m_factSize);
    top->addLayout(facts);
    m_divider = new QFrame;
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Plain);
    top->addWidget(m_divider);
    column->addWidget(m_top, 1);

    m_strip = new IconGrid(pane, items);
    // 125 for the tiles; our scroll bar takes room of its own.
    m_strip->setFixedHeight(125 + m_strip->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    column->addWidget(m_strip);

    connect(&pane, &model::PaneViewModel::selectionChanged, this, &GalleryLayout::refresh);
    connect(&pane, &model::PaneViewModel::visibleItemsChanged, this, &GalleryLayout::refresh);
    connect(&pane, &model::PaneViewModel::columnItemsChanged, this, &GalleryLayout::refresh);
    // A click on a tile makes this pane the active one.
    connect(m_strip, &QAbstractItemView::pressed, this, [this] {
        if (m_actions.activatePane)
            m_actions.activatePane();
    });
    // Both need the widgets built above: colour sets the first palettes, and refresh picks the
    // first item without waiting for a signal.
    colour();
    refresh();
}

GalleryLayout::~GalleryLayout() = default;

void GalleryLayout::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        colour();
}

void GalleryLayout::colour()
{
    const bool dark = Palette::isDark(this);
    // Only the WindowText role is replaced, in a copy of each widget's palette. The divider is a
    // plain frame line, which draws in that same role.
    for (QWidget* widget : { static_cast<QWidget*>(m_factKind), static_cast<QWidget*>(m_factSize) }) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, Palette::secondary(dark));
        widget->setPalette(palette);
    }
    QPalette palette = m_divider->palette();
    palette.setColor(QPalette::WindowText, Palette::line(dark));
    m_divider->setPalette(palette);
}

std::optional<shared::ListedItem> GalleryLayout::current() const
{
    const auto selected = m_pane.selectedItems();
    if (!selected.empty())
        return selected.front();
    // The list may be absent as well as empty; both end in no item.
    const auto visible = m_pane.visibleItems();
    if (visible && !visible->empty())
        return visible->front();
    return std::nullopt;
}

void GalleryLayout::refresh()
{
    const std::optional<shared::ListedItem> item = current();
    m_top->setVisible(item.has_value());
    if (!item) {
        m_shown.reset();
        m_stage = Stage::none;
        return;
    }
    // Compared before m_shown is overwritten. An equal item keeps its card, so the preview is not
    // given the same item again on each selection signal.
    const bool same = m_shown && *m_shown == *item;
    m_shown = item;
    if (same)
        return;

    m_factName->setText(visibleName(item->displayName()));
    m_factKind->setText(item->kind());
    m_factSize->setText(sizeText(*item));

    // Packages are directories too but skip this branch, to be previewed or downloaded like files.
    if (item->isDirectory() && !item->isPackage()) {
        m_stage = Stage::folder;
        // Deleting the widget also takes it out of the layout, so the new icon can go to position
        // 1 again. The pointer is null the first time, which delete allows.
        delete m_folderIcon;
        m_folderIcon = new FileIcon(*item, 110);
        static_cast<QVBoxLayout*>(m_folderCard->layout())->insertWidget(1, m_folderIcon, 0, Qt::AlignHCenter);
        m_folderName->setText(visibleName(item->displayName()));
        m_stack->setCurrentWidget(m_folderCard);
    } else if (item->cloud().canPreview()) {
        m_stage = Stage::preview;
        // The preview is made on first need, then kept and handed each new item, so a gallery that
        // meets nothing to preview never builds one.
        if (!m_preview) {
            m_preview = new FilePreview(*item, m_actions.materializer);
            m_stack->addWidget(m_preview);
        } else {
            m_preview->setItem(*item);
        }
        m_stack->setCurrentWidget(m_preview);
    } else {
        m_stage = Stage::download;
        const shared::CloudAvailability availability = item->cloud().availability;
        m_downloadSymbol->setPixmap(
            Symbols::pixmap(shared::symbol(availability), Palette::primary(Palette::isDark(this)), 16, devicePixelRatioF()));
        m_downloadLabel->setText(shared::NativeLocalization::text(shared::label(availability)));
        m_stack->setCurrentWidget(m_downloadCard);
    }
}

} // namespace tarnwick::views
