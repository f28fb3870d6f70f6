/*
 * Builds a row of labels and buttons once, then fills it from the models in redraw, which is the
 * one place that decides what is shown. The signals of the pane, the window and the settings all
 * lead there. A click goes the other way: it changes a model, and the bar follows when that
 * model's signal comes back. summary and message read the finished labels, so they report the
 * result of the last redraw.
 */
#include "views/frame/statusbar.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/panecolors.h"
#include "views/look/symbols.h"
#include "views/look/visiblename.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace tarnwick::views {

using shared::NativeLocalization;

namespace {

QString text(const QString& english) { return NativeLocalization::text(english); }

// One line, shortened in the middle when it does not fit.
class MiddleElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // QLabel's own minimum width is that of the whole text, so a long message would keep the pane
    // from getting narrower. Width 0 lets the layout squeeze the label, and painting shortens the
    // text to match.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Paints the text itself because QLabel cuts off what does not fit. Only the drawn string is
    // shortened: text() stays whole, and the tooltip and message() depend on that.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        const QString shown = fontMetrics().elidedText(QLabel::text(), Qt::ElideMiddle, width());
        painter.drawText(rect(), int(alignment()) | Qt::TextSingleLine, shown);
    }
};

// The button has an icon and no text, so the tooltip doubles as its accessible name. With TabFocus
// a click does not take the keyboard focus away from the pane.
QToolButton* layoutButton(const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(text(tooltip));
    button->setAccessibleName(text(tooltip));
    button->setFixedSize(20, 18);
    button->setIconSize({13, 13});
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// The child widgets belong to this bar through their parent. The window and the pane are held by
// QPointer and may go first, but the settings are a plain reference and must outlive the bar.
StatusBar::StatusBar(
    model::MainPageViewModel& window, model::PaneViewModel& pane, model::SettingsService& settings, QWidget* parent)
    : QWidget(parent)
    , m_window(&window)
    , m_pane(&pane)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("paneStatusBar"));
    setFixedHeight(barHeight);
    setFont(ExplorerFont::font(11));
    setForegroundRole(QPalette::PlaceholderText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 0, 9, 0);
    row->setSpacing(12);

    m_counts = new QLabel(this);
    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::VLine);
    m_divider->setFrameShadow(QFrame::Plain);
    m_divider->setFixedHeight(12);
    m_selected = new QLabel(this);
    m_skipped = new QLabel(this);
    m_skipped->setToolTip(text(QStringLiteral("Some items could not be read.")));
    m_operations = new QPushButton(text(QStringLiteral("Operations")), this);
    m_operations->setFlat(true);
    m_operations->setAccessibleName(m_operations->text());
    m_operations->setFocusPolicy(Qt::TabFocus);
    m_message = new MiddleElidedLabel(this);
    m_message->setObjectName(QStringLiteral("statusMessage"));
    m_message->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_details = layoutButton(QStringLiteral("Details layout"), this);
    m_icons = layoutButton(QStringLiteral("Icons layout"), this);
    // Plain text is set because QLabel otherwise guesses the format, and a file name such as
    // "<b>x</b>" would be drawn as markup. The role set here is also the pen colour
    // MiddleElidedLabel reads.
    for (QLabel* label : {m_counts, m_selected, m_skipped, static_cast<QLabel*>(m_message)}) {
        label->setTextFormat(Qt::PlainText);
        label->setForegroundRole(QPalette::PlaceholderText);
    }

    row->addWidget(m_counts);
    row->addWidget(m_divider);
    row->addWidget(m_selected);
    row->addWidget(m_skipped);
    row->addStretch(1);
    row->addWidget(m_operations);
    row->addWidget(m_message, 0);
    auto* toggle = new QHBoxLayout;
    toggle->setSpacing(2);
    toggle->addWidget(m_details);
    toggle->addWidget(m_icons);
    row->addLayout(toggle);

    connect(m_operations, &QPushButton::clicked, this, [this] {
        if (m_window)
            m_window->present(model::ToolKind::operations);
    });
    // Does not touch the buttons: they get their new tint in redraw, once layoutChanged arrives.
    const auto choose = [this](shared::LayoutMode layout) {
        if (!m_pane)
            return;
        // Remembered for the folder like any other layout change.
        m_pane->setLayout(layout);
    };
    connect(m_details, &QToolButton::clicked, this, [choose] { choose(shared::LayoutMode::details); });
    connect(m_icons, &QToolButton::clicked, this, [choose] { choose(shared::LayoutMode::icons); });

    // The list works because these signals share one type. A signal with other parameters needs a
    // connect of its own.
    for (auto signal : {&model::PaneViewModel::historyChanged, &model::PaneViewModel::virtualLocationChanged,
             &model::PaneViewModel::visibleItemsChanged, &model::PaneViewModel::selectionChanged,
             &model::PaneViewModel::skippedChanged, &model::PaneViewModel::layoutChanged})
        connect(&pane, signal, this, &StatusBar::redraw);
    for (auto signal : {&model::MainPageViewModel::operationsChanged, &model::MainPageViewModel::statusMessageChanged,
             &model::MainPageViewModel::tabsChanged, &model::MainPageViewModel::selectedTabChanged})
        connect(&window, signal, this, &StatusBar::redraw);
    for (auto signal : {&model::SettingsService::preferencesChanged, &model::SettingsService::accentHexChanged,
             &model::SettingsService::appearanceChanged})
        connect(&settings, signal, this, &StatusBar::redraw);
    // The signals report later changes only, so the first state is drawn here.
    redraw();
}

bool StatusBar::atHome(const model::PaneViewModel& pane)
{
    // Both tests are needed: a virtual pane is not Home even when its history has no current
    // location.
    return !pane.history().current() && !pane.isVirtual();
}

void StatusBar::redraw()
{
    // currentTab() is read further down, so at least one tab must exist. On an early return the
    // labels keep their last texts.
    if (!m_pane || !m_window || m_window->tabs().empty())
        return;
    const model::PaneViewModel& pane = *m_pane;
    const auto& preferences = m_settings.preferences();
    const bool home = atHome(pane);

    if (home) {
        m_counts->setText(text(QStringLiteral("Home")));
    } else {
        const auto visible = pane.visibleItems();
        const qint64 all = visible ? qint64(visible->size()) : 0;
        if (preferences.separateItemCounts) {
            // A package is a directory but counts as a file. Five items with two plain folders and
            // one package give "2 folders · 3 files".
            qint64 folders = 0;
            if (visible)
                for (const auto& item : *visible)
                    folders += item.isDirectory() && !item.isPackage();
            m_counts->setText(text(QString::number(folders) + QStringLiteral(" folders · ")
                + QString::number(all - folders) + QStringLiteral(" files")));
        } else {
            m_counts->setText(NativeLocalization::plural(QStringLiteral("NativeItemCount"), all));
        }
    }
    const qsizetype selected = pane.selection().size();
    // The divider shares the condition of the selected count, so it does not stand alone after the
    // item count.
    m_divider->setVisible(!home && selected > 0);
    m_selected->setVisible(!home && selected > 0);
    m_selected->setText(NativeLocalization::plural(QStringLiteral("NativeSelectedCount"), selected));
    m_skipped->setVisible(!home && pane.skipped() >= 1);
    m_skipped->setText(text(QString::number(pane.skipped()) + QStringLiteral(" inaccessible")));

    // An operation title hides the button even when the preference asks for it.
    m_operations->setVisible(preferences.alwaysShowOperations && !m_window->operationTitle());
    // Asks the window's current tab, not this pane, whether there is a second pane.
    const bool onePane = !m_window->currentTab().secondary;
    m_message->setVisible(onePane);
    // Messages carry item names: their control characters show, never act.
    m_message->setText(onePane ? visibleName(text(m_window->statusMessage())) : QString());
    m_message->setToolTip(m_message->text());

    m_details->setVisible(!home);
    m_icons->setVisible(!home);
    // Worked out on each redraw, because the accent and the appearance can change while the bar
    // lives.
    const PaneColors colors = PaneColors::of(m_settings, *this);
    const auto tint = [&](shared::LayoutMode mode) { return pane.layout() == mode ? colors.accent : colors.secondaryText; };
    m_details->setIcon(Symbols::icon(QStringLiteral("list.bullet"), tint(shared::LayoutMode::details), 13));
    m_icons->setIcon(Symbols::icon(QStringLiteral("square.grid.2x2"), tint(shared::LayoutMode::icons), 13));
    m_details->setChecked(pane.layout() == shared::LayoutMode::details);
    m_icons->setChecked(pane.layout() == shared::LayoutMode::icons);
    update();
}

QString StatusBar::summary() const
{
    // isHidden() tells whether a label was hidden on purpose. isVisible() would be false for all
    // of them until the window is on screen, and the summary would be empty.
    QStringList parts;
    for (const QLabel* label : {m_counts, m_selected, m_skipped})
        if (!label->isHidden())
            parts << label->text();
    return parts.join(QStringLiteral(" | "));
}

QString StatusBar::message() const
{
    return m_message->isHidden() ? QString() : m_message->text();
}

} // namespace tarnwick::views
