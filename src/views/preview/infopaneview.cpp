/*
 * Draws the details column for what its InfoPane model reports: a fixed header, and below it a
 * content layout that is torn down and built anew. A change in the model starts a short timer, and
 * its timeout runs rebuild, which compares a text key of the shown state with the last one and
 * returns early if they match. Otherwise it clears the layout and fills it with a prompt, or with
 * a scrolling column of picture, title, detail rows and buttons. Button clicks go back to the
 * window model or to the InfoPane.
 */
#include "views/preview/infopaneview.h"

#include "model/properties/infopane.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "platform/paths.h"
#include "shared/filedisplayformat.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicon.h"
#include "views/preview/filepreview.h"
#include "views/files/layoutrows.h"
#include "views/look/palette.h"
#include "views/look/tonelabel.h"
#include "views/frame/toolbutton.h"
#include "views/look/visiblename.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette look = line->palette();
    look.setColor(QPalette::WindowText, Palette::line(Palette::isDark(parent)));
    line->setPalette(look);
    return line;
}

// Stacks a small translated caption over its value. The value gets the English label as its object
// name, so it can be looked up the same way in any language.
QWidget* detail(const QString& label, const QString& value, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    // Toned, so that it follows a switch of the appearance.
    auto* name = new ToneLabel(localized(label), ToneLabel::Tone::secondary, box);
    name->setFont(ExplorerFont::font(10, QFont::Medium));
    auto* shown = new QLabel(value, box);
    shown->setObjectName(label);
    // Values hold file names, paths and tags, so anything that looks like markup is shown as
    // typed.
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    shown->setFont(ExplorerFont::font(12));
    layout->addWidget(name);
    layout->addWidget(shown);
    return box;
}

QPushButton* smallButton(const QString& english, QWidget* parent)
{
    auto* button = new QPushButton(localized(english), parent);
    button->setObjectName(english);
    button->setFont(ExplorerFont::native(11));
    return button;
}

} // namespace

InfoPaneView::InfoPaneView(model::MainPageViewModel& window, model::PaneViewModel& pane, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_pane(pane)
    , m_info(new model::InfoPane(pane, this))
{
    setObjectName(QStringLiteral("infoPane"));
    setMinimumWidth(230);
    setMaximumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(48);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 0, 10, 0);
    auto* title = new QLabel(localized(QStringLiteral("Details")), header);
    title->setFont(ExplorerFont::font(13, QFont::DemiBold));
    auto* close = new ToolButton(QStringLiteral("xmark"), localized(QStringLiteral("Close details")), header);
    close->setObjectName(QStringLiteral("closeDetails"));
    connect(close, &QAbstractButton::clicked, this, [this] { m_window.setShowInfo(false); });
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    headerRow->addWidget(close);
    layout->addWidget(header);
    layout->addWidget(divider(this));
    auto* holder = new QWidget(this);
    m_content = new QVBoxLayout(holder);
    m_content->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(holder, 1);
    // Long enough for the list's frame of the same change to be drawn
    // first, and for a key's repeats to pass.
    m_later.setSingleShot(true);
    m_later.setInterval(50);
    connect(&m_later, &QTimer::timeout, this, &InfoPaneView::rebuild);
    connect(m_info, &model::InfoPane::changed, this, [this] {
        // Changes that keep coming (a size being counted) still show.
        if (!m_later.isActive())
            m_waiting.start();
        // Each change within 250 ms of the first puts the 50 ms timer off again; after that a
        // running timer is left to run out. With changes every 20 ms, the last restart comes at
        // about 240 ms and rebuild runs at about 290 ms, then the next change opens a new round.
        if (m_waiting.elapsed() < 250)
            m_later.start();
    });
    rebuild();
}

InfoPaneView::~InfoPaneView() = default;

void InfoPaneView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    // The pane paints its own rounded background; the scroll area and column in rebuild turn their
    // fill off so that it shows through.
    painter.fillPath(shape, Palette::nativeSurface(Palette::isDark(this)));
}

void InfoPaneView::rebuild()
{
    const auto item = m_info->item();
    // Rebuilt only when what is shown changed, so that the preview is not
    // made again for every selection signal.
    QString shown = item ? item->url().toString() + QString::number(item->size()) : QString();
    // The separators keep the parts apart. For one selected file of 12 bytes, with no folder size
    // and no count running, the key is its URL followed by "12|1||0". A difference in one of these
    // parts is what leads to new widgets.
    shown += u'|' + QString::number(m_info->selectedCount()) + u'|' + m_info->folderSize() + u'|'
        + QString::number(m_info->calculating());
    if (shown == m_shown && m_content->count() > 0)
        return;
    m_shown = shown;
    clearRows(m_content);
    if (!item) {
        auto* prompt = new ToneLabel(
            localized(QStringLiteral("Select an item to see its details.")), ToneLabel::Tone::secondary, this);
        prompt->setAlignment(Qt::AlignCenter);
        prompt->setWordWrap(true);
        m_content->addWidget(prompt, 1);
        return;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column takes the width of the viewport, so long names and values wrap within the pane
    // rather than needing sideways scrolling.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget(scroll);
    column->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(18, 18, 18, 18);
    rows->setSpacing(18);
    const bool several = m_info->several();
    // A server item has no local copy to preview; fetching one for every
    // selected row would download whole files. Its icon stands in.
    const bool onServer = m_pane.isVirtual() && !m_pane.archiveUrl();
    // Folders, items whose cloud().canPreview() is false, several selected items and server items
    // get an icon. Archive members are virtual too, but their pane has an archive URL, so they can
    // go on to the preview and be extracted for it.
    if (item->isBrowsable() || !item->cloud().canPreview() || several || onServer) {
        auto* iconRow = new QHBoxLayout;
        iconRow->setContentsMargins(0, 22, 0, 22);
        iconRow->addStretch(1);
        iconRow->addWidget(new FileIcon(*item, 78, column));
        iconRow->addStretch(1);
        rows->addLayout(iconRow);
    } else {
        auto* preview = new FilePreview(*item, FilePreview::of(m_pane), column);
        static const QStringList meshes{QStringLiteral("obj"), QStringLiteral("fbx"), QStringLiteral("stl"),
            QStringLiteral("ply"), QStringLiteral("usd"), QStringLiteral("usda"), QStringLiteral("usdc"),
            QStringLiteral("usdz"), QStringLiteral("dae"), QStringLiteral("scn")};
        // Mesh files get a taller box. The suffix is compared in lower case, so "Chair.STL" gets
        // 300 pixels and "photo.jpg" 190.
        preview->setFixedHeight(meshes.contains(QFileInfo(item->name()).suffix().toLower()) ? 300 : 190);
        rows->addWidget(preview);
    }
    // The item still describes one entry when several are selected, so the title gives the count
    // instead of its name.
    auto* title = new QLabel(several ? shared::NativeLocalization::plural(QStringLiteral("NativeSelectedCount"), m_info->selectedCount())
                                     : visibleName(item->name()),
        column);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title->setFont(ExplorerFont::font(17, QFont::DemiBold));
    rows->addWidget(title);
    rows->addWidget(divider(column));
    if (several) {
        // Several items need not share a kind, location or date, so the total size and the note
        // replace those rows.
        rows->addWidget(detail(QStringLiteral("Files size"), shared::FileDisplayFormat::size(m_info->selectedFilesSize()), column));
        auto* note = new QLabel(localized(QStringLiteral("Folder contents are not included in this total.")), column);
        note->setWordWrap(true);
        note->setFont(ExplorerFont::font(10));
        rows->addWidget(note);
    } else {
        const QString path = platform::Paths::localPath(item->url());
        // A folder is named by a fixed word and the plain kind "File" is translated here; other
        // kinds are shown as the item gives them.
        const QString kind = item->isBrowsable() ? localized(QStringLiteral("Folder"))
            : item->kind() == u"File"            ? localized(item->kind())
                                                 : item->kind();
        rows->addWidget(detail(QStringLiteral("Kind"), kind, column));
        rows->addWidget(detail(QStringLiteral("Location"), visibleName(model::InfoPane::location(*item)), column));
        if (item->isBrowsable()) {
            if (!m_info->folderSize().isEmpty())
                rows->addWidget(detail(QStringLiteral("Folder contents"), m_info->folderSize(), column));
            // While a count runs, the button cancels it; otherwise it starts one. The calculating
            // flag is part of the key above, so a signalled change of it swaps these rows.
            if (m_info->calculating()) {
                auto* progress = new QProgressBar(column);
                progress->setRange(0, 0);
                progress->setTextVisible(false);
                progress->setMaximumHeight(6);
                rows->addWidget(progress);
                auto* cancel = smallButton(QStringLiteral("Cancel calculation"), column);
                connect(cancel, &QPushButton::clicked, m_info, &model::InfoPane::cancelSize);
                rows->addWidget(cancel, 0, Qt::AlignLeft);
            } else {
                auto* calculate = smallButton(QStringLiteral("Calculate folder size"), column);
                connect(calculate, &QPushButton::clicked, this, [this] {
                    // A virtual active pane opens the properties tool instead of counting here.
                    // The pane is asked at the click, not when the row is built.
                    if (m_window.activePane().isVirtual())
                        m_window.present(model::ToolKind::properties);
                    else
                        m_info->calculateSize();
                });
                rows->addWidget(calculate, 0, Qt::AlignLeft);
            }
        } else {
            rows->addWidget(detail(QStringLiteral("Size"), shared::FileDisplayFormat::size(item->size()), column));
        }
        // One reading of the clock serves both dates, so they are formatted against the same
        // moment.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (const auto modified = item->modified())
            rows->addWidget(detail(QStringLiteral("Modified"), shared::FileDisplayFormat::date(*modified, std::nullopt, now), column));
        if (const auto created = item->created())
            rows->addWidget(detail(QStringLiteral("Created"), shared::FileDisplayFormat::date(*created, std::nullopt, now), column));
        if (!item->tags().isEmpty())
            rows->addWidget(detail(QStringLiteral("Tags"), item->tags().join(QStringLiteral(", ")), column));
        // canonicalFilePath follows a chain of links to its end, and gives an empty string if the
        // target does not exist.
        if (item->isSymbolicLink() && item->url().isLocalFile())
            rows->addWidget(detail(QStringLiteral("Link target"), visibleName(QFileInfo(path).canonicalFilePath()), column));
    }
    auto* properties = smallButton(QStringLiteral("Properties…"), column);
    connect(properties, &QPushButton::clicked, this, [this] { m_window.present(model::ToolKind::properties); });
    rows->addWidget(properties, 0, Qt::AlignLeft);
    auto* copy = smallButton(QStringLiteral("Copy path"), column);
    connect(copy, &QPushButton::clicked, this, [this] { m_window.copyPath(false, false); });
    rows->addWidget(copy, 0, Qt::AlignLeft);
    // Takes up the spare height, so the rows stay together at the top.
    rows->addStretch(1);
    // Set last, since a scroll area expects its widget's layout to be in place; the area then owns
    // the column.
    scroll->setWidget(column);
    m_content->addWidget(scroll, 1);
}

} // namespace tarnwick::views
