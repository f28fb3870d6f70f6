/*
 * Switches one widget between a busy page, a viewer and a caption as the preview of its item
 * loads, shows or fails. Each load first takes a new number and drops the old viewer, then shows a
 * local file directly or asks the materializer for a copy. The answer comes back through a
 * callback holding that number, which goes on to showUrl or showError if the number is still
 * current.
 */
#include "views/preview/filepreview.h"

#include "model/pane/paneviewmodel.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/palette.h"
#include "views/preview/quicklookview.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tarnwick::views {

FilePreview::FilePreview(shared::ListedItem item, Materializer materializer, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_materializer(std::move(materializer))
    , m_generation(std::make_shared<int>(0))
{
    m_stack = new QStackedLayout(this);
    auto* busyPage = new QWidget;
    auto* busyColumn = new QVBoxLayout(busyPage);
    m_busy = new QProgressBar;
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumWidth(120);
    busyColumn->addWidget(m_busy, 0, Qt::AlignCenter);
    m_caption = new QLabel;
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setWordWrap(true);
    m_caption->setMargin(16);
    m_caption->setFont(ExplorerFont::font(11));
    m_caption->setTextFormat(Qt::PlainText);
    QPalette palette = m_caption->palette();
    palette.setColor(QPalette::WindowText, Palette::secondary(Palette::isDark(this)));
    m_caption->setPalette(palette);
    m_stack->addWidget(busyPage);
    m_stack->addWidget(m_caption);
    load();
}

FilePreview::Materializer FilePreview::of(model::PaneViewModel& pane)
{
    // The pane is held weakly, since the function may outlive it; a pane that is gone counts as
    // one with no copy to give. It is also the context of then(), so a copy finishing after the
    // pane's end answers nobody.
    return [pane = QPointer(&pane)](const shared::ListedItem& item, Answer answer) {
        auto copy = pane ? pane->stagedCopy(item) : std::nullopt;
        if (!copy)
            return false;
        copy->then(pane.data(), [answer](QFuture<QUrl> done) {
            try {
                // result() rethrows what the copying threw, so a failure arrives here as an
                // exception and goes on as text.
                answer(done.result());
            } catch (const std::exception& error) {
                answer(platform::describe(error));
            }
        });
        return true;
    };
}

FilePreview::~FilePreview()
{
    ++*m_generation;
}

void FilePreview::setItem(shared::ListedItem item)
{
    const bool sameUrl = item.url() == m_item.url();
    m_item = std::move(item);
    // An item with the same URL takes over new details without reloading the viewer.
    if (!sameUrl)
        load();
}

void FilePreview::load()
{
    const int generation = ++*m_generation;
    m_url.reset();
    m_error.reset();
    if (m_shown) {
        m_stack->removeWidget(m_shown);
        // m_look and m_shown point to the same widget, so both are cleared with the one delete.
        delete m_shown;
        m_shown = nullptr;
        m_look = nullptr;
    }
    m_stack->setCurrentIndex(0);
    emit stateChanged();

    if (m_item.url().isLocalFile()) {
        showUrl(m_item.url());
        return;
    }
    QPointer<FilePreview> self(this);
    std::weak_ptr<int> current = m_generation;
    const auto answer = [self, current, generation](const std::variant<QUrl, QString>& result) {
        const auto live = current.lock();
        if (!self || !live || *live != generation)
            return;
        if (const QUrl* url = std::get_if<QUrl>(&result))
            self->showUrl(*url);
        else
            self->showError(std::get<QString>(result));
    };
    if (!m_materializer || !m_materializer(m_item, answer))
        showError(QStringLiteral("The item is no longer available."));
}

void FilePreview::showUrl(const QUrl& url)
{
    m_url = url;
    // 3D models have no viewer of their own yet: the view gives them its
    // placeholder.
    m_look = new QuickLookView(url);
    m_shown = m_look;
    m_stack->addWidget(m_shown);
    m_stack->setCurrentWidget(m_shown);
    emit stateChanged();
}

void FilePreview::showError(const QString& text)
{
    m_error = text;
    // m_error keeps the untranslated text; the caption shows the translation.
    m_caption->setText(shared::NativeLocalization::text(text));
    m_stack->setCurrentWidget(m_caption);
    emit stateChanged();
}

} // namespace tarnwick::views
