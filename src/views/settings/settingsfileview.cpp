/*
 * Shows the settings document as editable text and moves it between the live service, a file the
 * user picks and the stored document. Loading and importing only fill the editor; the live
 * settings change only in apply(), which reads, checks, stores and applies the text in that order.
 * Each action catches its failures and turns them into a message in the status line, so the text
 * in the editor is kept.
 */
#include "views/settings/settingsfileview.h"

#include "model/settings/settingsdocument.h"
#include "model/settings/settingsservice.h"
#include "platform/error.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/settings/settingssection.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

} // namespace

SettingsFileView::SettingsFileView(model::SettingsService& settings, JsonPanels panels, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_panels(std::move(panels))
{
    setObjectName(QStringLiteral("settingsFile"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(SettingsSection::caption(model::SettingsDocument::location(), this, true));
    // The helper must be called as views::text, because inside the class the plain name finds the
    // member that returns the editor's content.
    auto* hint = SettingsSection::caption(views::text(QStringLiteral("Edit or import the settings document, then Apply to "
                                                              "validate and save. Language changes require a restart.")),
        this);
    column->addWidget(hint);
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("settingsText"));
    m_editor->setFont(ExplorerFont::font(11, QFont::Normal, true));
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(m_editor, 1);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](const char* label, void (SettingsFileView::*action)()) {
        auto* made = new DialogButton(QString::fromUtf8(label), DialogButton::Role::secondary, this);
        connect(made, &QPushButton::clicked, this, action);
        buttons->addWidget(made);
        return made;
    };
    button("Import…", &SettingsFileView::importFile);
    button("Export…", &SettingsFileView::exportFile);
    button("Reload", &SettingsFileView::loadCurrent);
    buttons->addStretch(1);
    m_apply = new DialogButton(QStringLiteral("Apply"), DialogButton::Role::primary, this);
    connect(m_apply, &QPushButton::clicked, this, &SettingsFileView::apply);
    buttons->addWidget(m_apply);
    column->addLayout(buttons);

    m_status = SettingsSection::caption(QString(), this, true);
    m_status->setObjectName(QStringLiteral("settingsFileStatus"));
    column->addWidget(m_status);
}

QString SettingsFileView::text() const
{
    return m_editor->toPlainText();
}

void SettingsFileView::setText(const QString& value)
{
    m_editor->setPlainText(value);
}

void SettingsFileView::setMessage(const QString& message)
{
    // m_message keeps the untranslated words for message(), while the label gets the localized
    // text.
    m_message = message;
    m_status->setText(views::text(message));
}

void SettingsFileView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimized window;
    // reloading then would throw away edits not yet applied.
    if (!event->spontaneous())
        loadCurrent();
}

void SettingsFileView::loadCurrent()
{
    try {
        // The text is built before setText() runs, so when that throws the editor keeps what it
        // had.
        setText(QString::fromUtf8(model::SettingsDocument::of(m_settings).text()));
    } catch (const std::exception& error) {
        setMessage(platform::describe(error));
    }
}

void SettingsFileView::importFile()
{
    const auto path = m_panels.open ? m_panels.open(this) : std::nullopt;
    if (!path)
        return;
    try {
        const QByteArray bytes = JsonDocuments::read(*path);
        // Stateless makes a character cut off at the end of the file count as an error instead of
        // waiting for more bytes. Decoding happens on the conversion to QString, so hasError() has
        // to come after it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(bytes);
        if (decoder.hasError())
            throw platform::Error(QStringLiteral("The file “%1” isn’t UTF-8 text.").arg(QFileInfo(*path).fileName()));
        setText(decoded);
    } catch (const std::exception& error) {
        setMessage(platform::describe(error));
    }
}

void SettingsFileView::exportFile()
{
    const auto path = m_panels.save ? m_panels.save(this, QStringLiteral("Tarnwick-settings.json")) : std::nullopt;
    if (!path)
        return;
    try {
        JsonDocuments::write(*path, text().toUtf8());
    } catch (const std::exception& error) {
        setMessage(platform::describe(error));
    }
}

void SettingsFileView::apply()
{
    // The file is written before anything is applied, and nothing that
    // fails to read or check reaches either.
    try {
        // The same bytes are checked and stored, so the saved document is exactly what passed.
        // With a closing brace missing, read() throws, neither store() nor apply() runs, and the
        // status line shows the reason.
        const QByteArray bytes = text().toUtf8();
        const auto document = model::SettingsDocument::read(bytes);
        document.validate();
        model::SettingsDocument::store(bytes);
        document.apply(m_settings);
        setMessage(QStringLiteral("Settings saved."));
    } catch (const std::exception& error) {
        setMessage(platform::describe(error));
    }
}

} // namespace tarnwick::views
