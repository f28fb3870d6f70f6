/*
 * Shows the saved tags as rows with Edit and Delete above an editor whose fields mirror the tag
 * manager. Typing, picking a colour and pressing the buttons call the manager, and its changed
 * signal leads back to refresh(), which copies name, colour, custom hex, busy state and message
 * into the widgets. The rows follow a second path: they are rebuilt when the settings report
 * changed tags and when the palette changes. Row numbers are positions in the settings' list of
 * named tags, so rows, buttons and tags share one order.
 */
#include "views/settings/tagsettingssection.h"

#include "model/settings/settingsservice.h"
#include "model/settings/tagmanager.h"
#include "model/window/windowservices.h"
#include "shared/nativelocalization.h"
#include "views/look/palette.h"
#include "views/settings/settingssection.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Draws on a bitmap of 20 by 20 pixels that counts as 10 by 10 logical ones. The ratio has to be
// set before the painter opens: from then on the painter works in logical units, so the ellipse 10
// wide fills the bitmap and stays sharp on a dense screen.
QPixmap dot(const QColor& color)
{
    const qreal ratio = 2;
    QPixmap pixmap(QSize(10, 10) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, 10, 10));
    return pixmap;
}

} // namespace

// A title's position is its colour number. The picker hands its index to the manager unchanged and
// displayColor() indexes its tables the same way, so the three orders have to change together. The
// titles stay English here and are translated when the picker is filled.
const QStringList& TagSettingsSection::colorTitles()
{
    static const QStringList titles{u"None"_qs, u"Gray"_qs, u"Green"_qs, u"Purple"_qs, u"Blue"_qs, u"Yellow"_qs,
        u"Red"_qs, u"Orange"_qs};
    return titles;
}

// Entry 0 of both tables is an invalid colour that only keeps the numbers aligned; it is not
// returned. Number 4 on a dark appearance gives night[4], 0A84FF, while 0, -1 and 8 give the
// palette's secondary colour.
QColor TagSettingsSection::displayColor(int number, bool dark)
{
    // The desktop's named colours of each appearance.
    static const QColor light[] = {{}, QColor(0x8e, 0x8e, 0x93), QColor(0x34, 0xc7, 0x59), QColor(0xaf, 0x52, 0xde),
        QColor(0x00, 0x7a, 0xff), QColor(0xff, 0xcc, 0x00), QColor(0xff, 0x3b, 0x30), QColor(0xff, 0x95, 0x00)};
    static const QColor night[] = {{}, QColor(0x98, 0x98, 0x9d), QColor(0x30, 0xd1, 0x58), QColor(0xbf, 0x5a, 0xf2),
        QColor(0x0a, 0x84, 0xff), QColor(0xff, 0xd6, 0x0a), QColor(0xff, 0x45, 0x3a), QColor(0xff, 0x9f, 0x0a)};
    if (number <= 0 || number > 7)
        return Palette::secondary(dark);
    return dark ? night[number] : light[number];
}

TagSettingsSection::TagSettingsSection(
    model::TagManager& manager, std::shared_ptr<model::WindowDialogs> dialogs, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_dialogs(std::move(dialogs))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(text(QStringLiteral("Manage tags")), this);
    outer->addWidget(box);
    auto* column = new QVBoxLayout(box);
    column->addWidget(SettingsSection::caption(
        text(QStringLiteral("Renaming or deleting a saved tag updates files found by Spotlight. Unindexed or "
                            "inaccessible files may retain the old tag. Finder uses the macOS palette; custom colors "
                            "and stable IDs are retained by Vostrel.")),
        box));

    // The rows have a host and a layout of their own, so rebuildRows() can empty m_rows without
    // touching the caption above or the editor below.
    m_rowsHost = new QWidget(box);
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_rowsHost);

    auto* editor = new QHBoxLayout;
    m_name = new QLineEdit(box);
    m_name->setObjectName(QStringLiteral("tagName"));
    m_name->setPlaceholderText(text(QStringLiteral("Tag name")));
    editor->addWidget(m_name, 1);
    m_color = new QComboBox(box);
    m_color->setObjectName(QStringLiteral("tagColor"));
    m_color->setAccessibleName(text(QStringLiteral("Tag color")));
    m_color->setFixedWidth(180);
    for (const QString& title : colorTitles())
        m_color->addItem(text(title));
    // Comes after the items are added, since it sets icons on existing items only.
    paintColorChoices();
    editor->addWidget(m_color);
    m_save = new QPushButton(box);
    m_save->setObjectName(QStringLiteral("saveTag"));
    editor->addWidget(m_save);
    m_cancel = new QPushButton(text(QStringLiteral("Cancel")), box);
    editor->addWidget(m_cancel);
    column->addLayout(editor);

    m_custom = new QLineEdit(box);
    m_custom->setObjectName(QStringLiteral("customTagColor"));
    m_custom->setPlaceholderText(text(QStringLiteral("Custom tag color (hex, optional)")));
    column->addWidget(m_custom);

    m_progress = new QProgressBar(box);
    // An equal minimum and maximum turns the bar into a busy indicator without a percentage;
    // refresh() shows it only while the manager is busy.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(6);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);

    m_message = SettingsSection::caption(QString(), box, true);
    m_message->setObjectName(QStringLiteral("tagMessage"));
    column->addWidget(m_message);

    // textEdited and activated report the user's input only. The setText() and setCurrentIndex()
    // calls in refresh() therefore do not call the manager again, and no loop arises.
    connect(m_name, &QLineEdit::textEdited, &m_manager, &model::TagManager::setName);
    connect(m_custom, &QLineEdit::textEdited, &m_manager, &model::TagManager::setCustomHex);
    connect(m_color, &QComboBox::activated, &m_manager, &model::TagManager::setColor);
    connect(m_save, &QPushButton::clicked, &m_manager, &model::TagManager::save);
    // The Return key does not pass through the Save button, so its enabled state gives no
    // protection here and canSave() is asked again.
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (m_manager.canSave())
            m_manager.save();
    });
    connect(m_cancel, &QPushButton::clicked, &m_manager, &model::TagManager::cancel);
    connect(&m_manager, &model::TagManager::changed, this, &TagSettingsSection::refresh);
    // The order matters: new buttons start enabled, and the refresh() after the rebuild disables
    // them if the manager is busy.
    connect(&m_manager.settings(), &model::SettingsService::namedTagsChanged, this, [this] {
        rebuildRows();
        refresh();
    });
    rebuildRows();
    refresh();
}

// Gives null for a row outside the list. The button lasts only until the next rebuildRows(), so
// callers should ask again after a change instead of keeping it.
QPushButton* TagSettingsSection::editButton(int row) const
{
    return row >= 0 && std::size_t(row) < m_rowButtons.size() ? m_rowButtons[std::size_t(row)].first : nullptr;
}

QPushButton* TagSettingsSection::deleteButton(int row) const
{
    return row >= 0 && std::size_t(row) < m_rowButtons.size() ? m_rowButtons[std::size_t(row)].second : nullptr;
}

void TagSettingsSection::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The dots are pixmaps with fixed colours and have to be drawn again for a new palette. The
    // two null checks cover a palette change that arrives before the constructor has made the
    // layout and the picker.
    if (event->type() == QEvent::PaletteChange && m_rows && m_color) {
        paintColorChoices();
        rebuildRows();
    }
}

void TagSettingsSection::paintColorChoices()
{
    const bool dark = Palette::isDark(this);
    for (int number = 0; number < m_color->count(); ++number)
        m_color->setItemIcon(number, QIcon(dot(displayColor(number, dark))));
}

void TagSettingsSection::rebuildRows()
{
    // Later: a row's own button may be the one whose click led here.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // deleteLater() leaves the old row alive until the event loop runs, so it is hidden at
        // once to keep it from showing beside the new rows. The layout item belongs to the caller
        // after takeAt() and can go immediately.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    m_rowButtons.clear();
    const bool dark = Palette::isDark(this);
    const auto& tags = m_manager.settings().namedTags();
    for (std::size_t index = 0; index < tags.size(); ++index) {
        const shared::NamedTag& tag = tags[index];
        auto* row = new QWidget(m_rowsHost);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto* circle = new QLabel(row);
        // A custom colour wins if the tag has one and the palette can read it; otherwise the
        // numbered colour is used. A tag of number 6 without custom hex thus gets the red of the
        // appearance.
        const auto custom = tag.customHex ? Palette::color(*tag.customHex) : std::nullopt;
        circle->setPixmap(dot(custom.value_or(displayColor(int(tag.color), dark))));
        line->addWidget(circle);
        auto* name = new QLabel(row);
        // Keeps a tag name that contains markup, such as <b>x</b>, from being rendered as rich
        // text.
        name->setTextFormat(Qt::PlainText);
        name->setText(tag.name);
        line->addWidget(name, 1);
        auto* edit = new QPushButton(text(QStringLiteral("Edit")), row);
        auto* remove = new QPushButton(text(QStringLiteral("Delete")), row);
        line->addWidget(edit);
        line->addWidget(remove);
        // Edit keeps a copy of the tag as it was when the row was built, while Delete keeps the
        // index and looks the tag up at the click.
        connect(edit, &QPushButton::clicked, this, [this, tag] { m_manager.edit(tag); });
        connect(remove, &QPushButton::clicked, this, [this, index] { confirmDelete(int(index)); });
        m_rows->addWidget(row);
        m_rowButtons.emplace_back(edit, remove);
    }
}

void TagSettingsSection::confirmDelete(int row)
{
    const auto& tags = m_manager.settings().namedTags();
    // Without dialogs nothing is deleted, because the question could not be asked.
    if (row < 0 || std::size_t(row) >= tags.size() || m_manager.busy() || !m_dialogs)
        return;
    // A copy, since the answer may come after the list has changed, when a reference could dangle
    // and the row number could mean another tag.
    const shared::NamedTag pending = tags[std::size_t(row)];
    model::Question question;
    question.message = text(QStringLiteral("Delete saved tag and remove it from indexed files?"));
    question.buttons = {text(QStringLiteral("Cancel")), text(QStringLiteral("Delete"))};
    question.defaultButton = 0;
    question.cancelButton = 0;
    // Captures the manager through a guarded pointer and not the section, so the answer may arrive
    // after either is gone. Only answer 1, the Delete button, removes the tag; 0 is both default
    // and cancel.
    m_dialogs->ask(question, [manager = QPointer(&m_manager), pending](int answer) {
        if (manager && answer == 1)
            manager->remove(pending);
    });
}

void TagSettingsSection::refresh()
{
    const bool busy = m_manager.busy();
    for (const auto& [edit, remove] : m_rowButtons) {
        edit->setEnabled(!busy);
        remove->setEnabled(!busy);
    }
    // setText() moves the cursor to the end even for equal text. Writing only on a difference lets
    // the user go on typing in the middle of a name while refreshes arrive.
    if (m_name->text() != m_manager.name())
        m_name->setText(m_manager.name());
    if (m_custom->text() != m_manager.customHex())
        m_custom->setText(m_manager.customHex());
    m_color->setCurrentIndex(m_manager.color());
    m_save->setText(text(m_manager.editing() ? QStringLiteral("Save") : QStringLiteral("Add")));
    // Save is not in the list of fields disabled below; canSave() alone decides over it.
    m_save->setEnabled(m_manager.canSave());
    m_cancel->setVisible(m_manager.editing().has_value());
    for (QWidget* field : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_color),
             static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_custom)})
        field->setEnabled(!busy);
    m_progress->setVisible(busy);
    // The fixed sentence is ours to translate; the failure lines are not.
    QString shown = m_manager.message();
    // A partial failure is a fixed sentence followed by details. If the sentence has 40 characters
    // and the message 52, the first 40 are translated and mid(40) appends the other 12 unchanged.
    if (shown.startsWith(model::TagManager::partialFailureMessage))
        shown = text(model::TagManager::partialFailureMessage) + shown.mid(model::TagManager::partialFailureMessage.size());
    else
        shown = text(shown);
    m_message->setText(shown);
    m_message->setVisible(!shown.isEmpty());
}

} // namespace tarnwick::views
