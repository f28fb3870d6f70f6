/*
 * Each choice is written to the settings service at once, and reload() then sets the combo box,
 * the checked tile and the enabled states from what the service holds, not from the click.
 * Applying the icon goes through optional hooks in the shared SystemActions, each tested before it
 * is called, while m_preparing locks the tiles and the button. The tiles table and m_tiles run in
 * parallel, so an index into one is valid for the other.
 */
#include "views/settings/windowappearancesettings.h"

#include "model/queue/operationactivity.h"
#include "model/settings/settingsservice.h"
#include "model/system/systemactions.h"
#include "platform/error.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"
#include "views/settings/settingssection.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::views {
namespace {

using model::AppIconChoice;
using model::WindowControlStyle;
using SettingsSection::text;

// These repeat the source strings of labels built in the constructor, so a label changed there has
// to be changed here too for the search to go by the same words.
const QStringList terms = {QStringLiteral("Window controls"), QStringLiteral("App icon"),
    QStringLiteral("Apply everywhere and restart")};

struct Tile {
    AppIconChoice choice;
    const char* title;
};
// The order decides the place in the grid, three to a row, and the position of each button in
// m_tiles.
const Tile tiles[] = {
    {AppIconChoice::blue, "Blue"},
    {AppIconChoice::dark, "Dark"},
    {AppIconChoice::clearLight, "Clear light"},
    {AppIconChoice::clearDark, "Clear dark"},
    {AppIconChoice::tintedLight, "Tinted light"},
    {AppIconChoice::tintedDark, "Tinted dark"},
};

} // namespace

// One icon choice: its picture over a check mark and its title, on a rounded
// plate tinted with the accent while it is the current choice.
class IconTile final : public QToolButton {
public:
    IconTile(const QIcon& picture, const QString& title, const QString& accentHex, QWidget* parent)
        : QToolButton(parent)
        , m_picture(picture)
        , m_accentHex(accentHex)
    {
        setText(title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setMinimumWidth(90);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont caption = font();
        caption.setPixelSize(11);
        setFont(caption);
    }

    QSize sizeHint() const override
    {
        // Must agree with the steps in paintEvent(): 10 above, 64 for the picture and 6 below it,
        // the text line, 10 at the bottom. A 14 pixel line gives 104 with a picture and 34
        // without.
        const int picture = m_picture.isNull() ? 0 : 64 + 6;
        return {90, 10 + picture + fontMetrics().height() + 10};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Draws the whole button without the style, so the checked and focused looks exist only
    // because they are painted here.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor textColor = palette().color(QPalette::WindowText);
        QColor fill = isChecked() ? Palette::accent(m_accentHex) : textColor;
        fill.setAlphaF(isChecked() ? 0.15 : 0.04);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(plate, fill);
        if (hasFocus()) {
            painter.setPen(QPen(Palette::accent(m_accentHex), 1.5));
            painter.drawPath(plate);
        }
        int y = 10;
        if (!m_picture.isNull()) {
            m_picture.paint(&painter, QRect((width() - 64) / 2, y, 64, 64));
            y += 64 + 6;
        }
        const int line = fontMetrics().height();
        // Leaves a margin of 10 on both sides, the mark and a gap of 5. At 90 wide with a 14 pixel
        // line, 51 pixels remain for the title, and a longer one is elided.
        const QString title = fontMetrics().elidedText(text(), Qt::ElideRight, width() - 20 - line - 5);
        const int rowWidth = line + 5 + fontMetrics().horizontalAdvance(title);
        // Centres mark and title as one group: a 30 pixel title makes a row of 49, which starts at
        // x = 20 in a tile 90 wide.
        const int x = (width() - rowWidth) / 2;
        Symbols::paint(painter, QRectF(x, y, line, line),
            isChecked() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
            isChecked() ? Palette::accent(m_accentHex) : textColor);
        painter.setPen(textColor);
        painter.drawText(QRect(x + line + 5, y, width(), line), Qt::AlignLeft | Qt::AlignVCenter, title);
    }

private:
    QIcon m_picture;
    QString m_accentHex;
};

bool WindowAppearanceSettings::shown(const QString& search, const QString& category)
{
    return SettingsSection::shown(terms, QStringLiteral("Appearance"), search, category);
}

WindowAppearanceSettings::WindowAppearanceSettings(
    model::SettingsService& settings, std::function<QIcon(model::AppIconChoice)> image, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 12);
    auto* form = new QFormLayout;
    m_style = new QComboBox(this);
    // The item order counts: index 0 is Windows and 1 is macOS, both in the handler below and in
    // reload().
    m_style->addItem(text(QStringLiteral("Windows")), QStringLiteral("Windows"));
    m_style->addItem(text(QStringLiteral("macOS traffic lights")), QStringLiteral("macOS"));
    form->addRow(text(QStringLiteral("Window controls")), m_style);
    rows->addLayout(form);
    // activated comes only from the user's choice, so the setCurrentIndex() in reload() does not
    // write back to the settings.
    connect(m_style, &QComboBox::activated, this, [this](int index) {
        m_settings.setWindowControlStyle(index == 1 ? WindowControlStyle::macOS : WindowControlStyle::windows);
    });

    auto* heading = new QLabel(text(QStringLiteral("App icon")), this);
    QFont headline = heading->font();
    headline.setWeight(QFont::DemiBold);
    heading->setFont(headline);
    rows->addWidget(heading);

    m_grid = new QWidget(this);
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    int index = 0;
    for (const Tile& entry : tiles) {
        const QString title = text(QString::fromUtf8(entry.title));
        // Without an image function the icon is null, and the tile then shrinks to its text line.
        auto* button = new IconTile(image ? image(entry.choice) : QIcon(), title, m_settings.accentHex(), m_grid);
        button->setAccessibleName(text(QStringLiteral("App icon")) + QStringLiteral(": ") + title);
        connect(button, &QToolButton::clicked, this, [this, choice = entry.choice] {
            m_settings.setAppIconChoice(choice);
            // A checkable button toggles itself, so clicking the current tile unchecks it.
            // Reloading here checks it again even if storing the same choice causes no change
            // signal.
            reload();
        });
        // Index 4, the fifth tile, lands in row 1, column 1.
        grid->addWidget(button, index / 3, index % 3);
        m_tiles.push_back(button);
        ++index;
    }
    rows->addWidget(m_grid);
    rows->addWidget(SettingsSection::caption(
        text(QStringLiteral("The Dock preview changes immediately. Apply and restart to update Finder and Spotlight.")),
        this));
    m_apply = new QPushButton(text(QStringLiteral("Apply everywhere and restart")), this);
    rows->addWidget(m_apply, 0, Qt::AlignLeading);
    connect(m_apply, &QPushButton::clicked, this, &WindowAppearanceSettings::apply);
    m_error = SettingsSection::failureCaption(this);
    rows->addWidget(m_error);
    // Read once, when the view is built. reload() never touches m_error, so the message stays
    // through later changes of the settings.
    if (auto& previous = model::SystemActions::shared().previousIconError) {
        if (const auto message = previous(); message && !message->isEmpty()) {
            m_error->setText(*message);
            m_error->show();
        }
    }

    connect(&m_settings, &model::SettingsService::windowControlStyleChanged, this, &WindowAppearanceSettings::reload);
    connect(&m_settings, &model::SettingsService::appIconChoiceChanged, this, &WindowAppearanceSettings::reload);
    reload();
}

// Gives nullptr for a choice that is not in the table.
QToolButton* WindowAppearanceSettings::tile(AppIconChoice choice) const
{
    for (std::size_t i = 0; i < std::size(tiles); ++i)
        if (tiles[i].choice == choice)
            return m_tiles[i];
    return nullptr;
}

void WindowAppearanceSettings::reload()
{
    m_style->setCurrentIndex(m_settings.windowControlStyle() == WindowControlStyle::macOS ? 1 : 0);
    const AppIconChoice current = m_settings.appIconChoice();
    for (std::size_t i = 0; i < std::size(tiles); ++i)
        m_tiles[i]->setChecked(tiles[i].choice == current);
    const auto& installed = model::SystemActions::shared().installedIconChoice;
    // With no hook to ask, the icon counts as not installed and the button stays usable. If dark
    // is installed, choosing dark disables the button and choosing blue enables it again.
    const bool carried = installed && installed() == current;
    m_apply->setEnabled(!m_preparing && !carried);
    m_grid->setEnabled(!m_preparing);
}

// The flag is set before reload(), which derives the enabled state of the button and the grid from
// it.
void WindowAppearanceSettings::setPreparing(bool preparing)
{
    m_preparing = preparing;
    reload();
}

void WindowAppearanceSettings::apply()
{
    // A successful run ends by quitting, which would cut off running file operations. This return
    // comes before setPreparing(), so the controls stay usable for another try.
    if (model::OperationActivity::shared().count() != 0) {
        m_error->setText(text(QStringLiteral("A file operation is still running")));
        m_error->show();
        return;
    }
    auto& actions = model::SystemActions::shared();
    // Locks the controls before the hook runs, so the choice cannot be changed and a second switch
    // cannot be started from here.
    setPreparing(true);
    try {
        if (actions.applyIconEverywhere)
            actions.applyIconEverywhere(m_settings.appIconChoice());
    } catch (const platform::Error& error) {
        m_error->setText(text(error.localizedDescription()));
        m_error->show();
        // Only a failure unlocks the controls. After success they stay locked while the program
        // quits.
        setPreparing(false);
        return;
    }
    if (actions.quit)
        actions.quit();
}

} // namespace tarnwick::views
