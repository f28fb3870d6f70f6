/*
 * Edits three parts of the preferences record through the m_read and m_write functions it is
 * given, keeping no copy of the record itself. A control's handler reads the record afresh,
 * changes its one field and writes the whole back, so settings changed elsewhere are not
 * overwritten with old values. In the other direction reload() copies the record into the
 * controls, with m_loading raised so that the handlers do not write the values back. English
 * titles are the stored keys, and translated text is used for display and search.
 */
#include "views/settings/appearancesettings.h"

#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "views/look/tonelabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::views {

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

} // namespace

const QStringList& AppearanceSettings::hideableActions()
{
    // These titles are also the keys stored in hiddenContextActions. If one is reworded, an entry
    // stored under the old title no longer matches its check box and the box shows as ticked.
    static const QStringList titles { QStringLiteral("Open in new tab"), QStringLiteral("Open in new window"),
        QStringLiteral("Open in other pane"), QStringLiteral("Copy path"), QStringLiteral("CreateFolderWithSelection"),
        QStringLiteral("Make alias…"), QStringLiteral("Pin to sidebar"), QStringLiteral("Compress…"),
        QStringLiteral("Flatten folder…"), QStringLiteral("Share…"), QStringLiteral("Open in Terminal"),
        QStringLiteral("Edit tags…"), QStringLiteral("Extended attributes…") };
    return titles;
}

QStringList AppearanceSettings::toggled(QStringList hidden, const QString& title, bool shown)
{
    // Removing first keeps the title from appearing twice. Switching "Share…" off in {"Share…",
    // "Copy path"} gives {"Copy path", "Share…"}; switching it on gives {"Copy path"}.
    hidden.removeAll(title);
    if (!shown)
        hidden.append(title);
    return hidden;
}

void AppearanceSettings::filter(const QString& search)
{
    // Compares with the translated title, because that is the text the user sees and types.
    const auto matches = [&search](const QString& english) {
        return platform::TextMatching::localizedStandardContains(text(english), search);
    };
    m_fontSection->setVisible(search.isEmpty() || matches(QStringLiteral("Font"))
        || matches(QStringLiteral("Font and material")) || matches(QStringLiteral("Backdrop material")));
    // One matching entry shows the whole section with all its check boxes. begin() and end() come
    // from separate calls, which works because hideableActions() returns a reference to one static
    // list.
    m_menuSection->setVisible(search.isEmpty() || matches(QStringLiteral("Context menu"))
        || std::any_of(hideableActions().begin(), hideableActions().end(), matches));
}

AppearanceSettings::AppearanceSettings(const QString& search, Read read, Write write, QStringList families,
    QWidget* parent)
    : QWidget(parent)
    , m_read(std::move(read))
    , m_write(std::move(write))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_fontSection = new QGroupBox(text(QStringLiteral("Font and material")), this);
    auto* form = new QFormLayout(m_fontSection);
    m_font = new QComboBox(m_fontSection);
    m_font->setAccessibleName(text(QStringLiteral("Font")));
    // A long family name must not widen the page.
    m_font->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the size policy above, the box takes its width from this number of characters instead
    // of from its longest item.
    m_font->setMinimumContentsLength(16);
    // The item data holds the untranslated name, which is what gets stored. Added before the
    // sorted families, this entry stays at the top.
    m_font->addItem(text(QStringLiteral("System")), QStringLiteral("System"));
    if (families.isEmpty())
        families = QFontDatabase::families();
    std::sort(families.begin(), families.end());
    for (const QString& family : families)
        m_font->addItem(family, family);
    form->addRow(text(QStringLiteral("Font")), m_font);
    m_backdrop = new QComboBox(m_fontSection);
    m_backdrop->setAccessibleName(text(QStringLiteral("Backdrop material")));
    for (const std::string_view option : shared::ExplorerPreferences::backdrops) {
        // A string_view need not end in a null character, so the length is passed along.
        const QString value = QString::fromUtf8(option.data(), qsizetype(option.size()));
        m_backdrop->addItem(text(value), value);
    }
    form->addRow(text(QStringLiteral("Backdrop material")), m_backdrop);
    auto* caption = new ToneLabel(text(QStringLiteral("Backdrop materials use macOS visual effects. Standard system "
                                                      "controls and monospaced content retain their system fonts.")),
        ToneLabel::Tone::secondary, m_fontSection);
    caption->setWordWrap(true);
    QFont captionFont = caption->font();
    captionFont.setPixelSize(11);
    caption->setFont(captionFont);
    form->addRow(caption);
    layout->addWidget(m_fontSection);

    m_menuSection = new QGroupBox(text(QStringLiteral("Context menu")), this);
    auto* menu = new QVBoxLayout(m_menuSection);
    for (const QString& title : hideableActions()) {
        auto* toggle = new QCheckBox(text(title), m_menuSection);
        // The label is translated, so the English key travels with the box for actionToggle() and
        // reload().
        toggle->setProperty("title", title);
        menu->addWidget(toggle);
        m_toggles.append(toggle);
        connect(toggle, &QCheckBox::toggled, this, [this, title](bool shown) {
            if (m_loading)
                return;
            shared::ExplorerPreferences preferences = m_read();
            preferences.hiddenContextActions = toggled(preferences.hiddenContextActions, title, shown);
            m_write(preferences);
        });
    }
    m_reset = new QPushButton(text(QStringLiteral("Reset")), m_menuSection);
    menu->addWidget(m_reset, 0, Qt::AlignLeading);
    // Clears the hidden entries and leaves font and backdrop alone. The record is written once
    // here; reload() then ticks the boxes without a write for each.
    connect(m_reset, &QPushButton::clicked, this, [this] {
        shared::ExplorerPreferences preferences = m_read();
        preferences.hiddenContextActions.clear();
        m_write(preferences);
        reload();
    });
    layout->addWidget(m_menuSection);
    filter(search);
    layout->addStretch();

    // The two pickers are connected after they are filled, because adding the first item to an
    // empty combo box already changes its index and would write a setting nobody chose.
    connect(m_font, &QComboBox::currentIndexChanged, this, [this] {
        if (m_loading)
            return;
        shared::ExplorerPreferences preferences = m_read();
        preferences.fontFamily = m_font->currentData().toString();
        m_write(preferences);
    });
    connect(m_backdrop, &QComboBox::currentIndexChanged, this, [this] {
        if (m_loading)
            return;
        shared::ExplorerPreferences preferences = m_read();
        preferences.backdrop = m_backdrop->currentData().toString();
        m_write(preferences);
    });
    reload();
}

QCheckBox* AppearanceSettings::actionToggle(const QString& title) const
{
    for (QCheckBox* toggle : m_toggles)
        if (toggle->property("title").toString() == title)
            return toggle;
    return nullptr;
}

void AppearanceSettings::reload()
{
    // setCurrentIndex and setChecked emit the same signals as a user's change, so the flag must
    // stay up until the last control is set.
    m_loading = true;
    const shared::ExplorerPreferences preferences = m_read();
    int font = m_font->findData(preferences.fontFamily);
    if (font < 0) {
        // A family that is no longer installed still shows as chosen.
        m_font->addItem(preferences.fontFamily, preferences.fontFamily);
        // addItem appends, so the new item is the last one: with 5 items before, the count is 6
        // and the index 5.
        font = m_font->count() - 1;
    }
    m_font->setCurrentIndex(font);
    // findData gives -1 for a backdrop that is not in the list, and qMax turns that into the first
    // entry. The stored value is left as it is.
    m_backdrop->setCurrentIndex(qMax(0, m_backdrop->findData(preferences.backdrop)));
    for (QCheckBox* toggle : m_toggles)
        toggle->setChecked(!preferences.hiddenContextActions.contains(toggle->property("title").toString()));
    m_loading = false;
}

} // namespace tarnwick::views
