/*
 * Edits and clicks go straight to the slideshow object, and its changed signal brings the result
 * back through reload(), the one place that copies model state into the controls. The only model
 * data kept here is m_shownPaths, the list as last drawn, which lets reload() leave the rows alone
 * when just the interval, the error or the running state changed. The slideshow is held by
 * reference, so it must outlive the view.
 */
#include "views/settings/wallpaperslideshowview.h"

#include "model/system/wallpaperslideshow.h"
#include "views/look/visiblename.h"
#include "views/settings/settingssection.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::views {
namespace {

using SettingsSection::text;

} // namespace

WallpaperSlideshowView::WallpaperSlideshowView(
    model::WallpaperSlideshow& slideshow, ChooseImages chooseImages, QWidget* parent)
    : QWidget(parent)
    , m_slideshow(slideshow)
    , m_chooseImages(std::move(chooseImages))
{
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(14);
    rows->addWidget(SettingsSection::caption(text(QStringLiteral(
        "The slideshow changes desktop wallpaper while Vostrel is running. It resumes at launch when enabled. "
        "macOS controls the lock screen wallpaper separately.")), this));

    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMinimumHeight(160);
    rows->addWidget(m_list, 1);

    auto* controls = new QHBoxLayout;
    m_add = new QPushButton(text(QStringLiteral("Add images…")), this);
    controls->addWidget(m_add);
    auto* label = new QLabel(text(QStringLiteral("Interval in seconds")), this);
    controls->addWidget(label);
    m_interval = new QDoubleSpinBox(this);
    // Out-of-range values may stand until the slideshow starts.
    m_interval->setRange(0, 1e9);
    m_interval->setDecimals(1);
    m_interval->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_interval->setFixedWidth(70);
    m_interval->setAccessibleName(label->text());
    controls->addWidget(m_interval);
    controls->addStretch(1);
    m_start = new QPushButton(text(QStringLiteral("Start")), this);
    m_stop = new QPushButton(text(QStringLiteral("Stop")), this);
    controls->addWidget(m_start);
    controls->addWidget(m_stop);
    rows->addLayout(controls);
    m_error = SettingsSection::failureCaption(this);
    rows->addWidget(m_error);

    connect(m_add, &QPushButton::clicked, this, [this] {
        if (!m_chooseImages)
            return;
        // The answer may arrive after this view is gone, so the callback holds a QPointer and
        // checks it first. A cancelled panel answers with no value and leaves the list as it is.
        m_chooseImages([self = QPointer(this)](std::optional<QStringList> chosen) {
            if (self && chosen)
                self->m_slideshow.addPaths(*chosen);
        });
    });
    // Fires while the user types: entering 120 into an emptied field sends 1, 12 and 120 in turn.
    connect(m_interval, &QDoubleSpinBox::valueChanged, this, [this](double seconds) { m_slideshow.setInterval(seconds); });
    connect(m_start, &QPushButton::clicked, this, [this] { m_slideshow.start(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_slideshow.stop(); });
    connect(&m_slideshow, &model::WallpaperSlideshow::changed, this, &WallpaperSlideshowView::reload);
    reload();
}

QPushButton* WallpaperSlideshowView::removeButton(int row) const
{
    QWidget* widget = m_list->itemWidget(m_list->item(row));
    return widget ? widget->findChild<QPushButton*>() : nullptr;
}

void WallpaperSlideshowView::reload()
{
    const bool running = m_slideshow.running();
    // Writing an equal value would still reformat the text being typed. The blocker matters for
    // rounding: an interval of 2.26 shows as 2.3, and without it that 2.3 would be stored.
    if (m_interval->value() != m_slideshow.interval()) {
        const QSignalBlocker quiet(m_interval);
        m_interval->setValue(m_slideshow.interval());
    }
    m_interval->setEnabled(!running);
    // With no pictures and nothing running, both Start and Stop are disabled.
    m_start->setEnabled(!running && !m_slideshow.paths().isEmpty());
    m_stop->setEnabled(running);
    m_error->setText(m_slideshow.error());
    m_error->setVisible(!m_slideshow.error().isEmpty());
    // The controls above are refreshed on every call; only the row rebuild is skipped.
    if (m_slideshow.paths() == m_shownPaths)
        return;
    m_shownPaths = m_slideshow.paths();
    m_list->clear();
    for (const QString& path : std::as_const(m_shownPaths)) {
        auto* item = new QListWidgetItem(m_list);
        auto* row = new QWidget(m_list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 2, 6, 2);
        auto* name = new QLabel(visibleName(path.section(u'/', -1)), row);
        // Keeps a file name that contains markup from being drawn as rich text.
        name->setTextFormat(Qt::PlainText);
        name->setToolTip(visibleName(path));
        line->addWidget(name, 1);
        // The handler captures the path by value, not the row number, so it still means the same
        // picture if the rows are rebuilt before the queued call runs.
        auto* remove = new QPushButton(text(QStringLiteral("Remove")), row);
        line->addWidget(remove);
        // Removed after this click has been handled: the row goes with it.
        connect(remove, &QPushButton::clicked, this,
            [this, path] { QMetaObject::invokeMethod(this, [this, path] { m_slideshow.removePath(path); }, Qt::QueuedConnection); });
        // A list item does not take its size from its widget, so the hint is read once the label
        // and button are in the layout.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
}

} // namespace tarnwick::views
