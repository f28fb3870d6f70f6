/*
 * Shows an archive inside a pane: a row for errors with a password field, a busy bar, and a
 * splitter with the file area beside a preview. What is shown comes from the pane's archive
 * session. The controls write to the session or ask the browser to load, and the session's changed
 * signal leads to redraw(), which sets all the rows from it. The file area is handed in through
 * embedFiles(), and dropped files go on to the browser.
 */
#include "views/places/archivebrowserview.h"

#include "views/files/filedrag.h"

#include "model/archive/archivebrowser.h"
#include "model/archive/archivebrowsersession.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/look/palette.h"
#include "views/dialogs/plainmessage.h"
#include "views/preview/quicklookview.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

} // namespace

model::ToolRequest ArchiveBrowserView::requestFor(const QUrl& archive)
{
    model::ToolRequest request;
    request.id = QUuid::createUuid();
    request.kind = model::ToolKind::archive;
    request.urls = {archive};
    // The directory is the folder that holds the archive: for /data/a.zip it is /data.
    request.directory = platform::Paths::fileUrl(platform::Paths::parentOf(platform::Paths::localPath(archive)));
    request.initialPage = QStringLiteral("General");
    request.chooseExtractionDestination = true;
    return request;
}

ArchiveBrowserView::ArchiveBrowserView(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
    model::ToolRequest request, QWidget* parent)
    : QWidget(parent)
    , m_window(&window)
    , m_pane(pane)
    , m_browser(std::make_unique<model::ArchiveBrowser>(window, pane, std::move(request)))
{
    setObjectName(QStringLiteral("archiveBrowser"));
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_errorRow = new QWidget(this);
    m_errorRow->setObjectName(QStringLiteral("archiveError"));
    auto* row = new QHBoxLayout(m_errorRow);
    row->setContentsMargins(12, 12, 12, 12);
    row->addStretch(1);
    m_errorText = new QLabel(m_errorRow);
    m_errorText->setObjectName(QStringLiteral("archiveErrorText"));
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(m_errorText, 0);
    m_password = new QLineEdit(m_errorRow);
    m_password->setObjectName(QStringLiteral("archivePassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(text(QStringLiteral("Archive password (if needed)")));
    m_password->setFixedWidth(180);
    // textEdited comes only from the user's typing, so the setText() in redraw() doesn't write the
    // password back to the session.
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_pane->archiveSession().setPassword(typed);
    });
    row->addWidget(m_password);
    m_reload = new QPushButton(text(QStringLiteral("Reload")), m_errorRow);
    m_reload->setObjectName(QStringLiteral("archiveReload"));
    connect(m_reload, &QPushButton::clicked, this, [this] { m_browser->load(); });
    row->addWidget(m_reload);
    row->addStretch(1);
    column->addWidget(m_errorRow);

    m_busyRow = new QWidget(this);
    auto* busy = new QHBoxLayout(m_busyRow);
    busy->setContentsMargins(8, 8, 8, 8);
    m_busy = new QProgressBar(m_busyRow);
    m_busy->setObjectName(QStringLiteral("archiveLoading"));
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(120, 6);
    busy->addStretch(1);
    busy->addWidget(m_busy);
    busy->addStretch(1);
    column->addWidget(m_busyRow);

    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    m_filesHost = new QWidget(m_split);
    (new QVBoxLayout(m_filesHost))->setContentsMargins(0, 0, 0, 0);
    // The preview starts without a file; redraw() shows it and gives it an address once the
    // session has one.
    m_preview = new QuickLookView(QUrl(), m_split);
    m_preview->setObjectName(QStringLiteral("archivePreview"));
    m_preview->setMinimumWidth(220);
    m_split->addWidget(m_filesHost);
    m_split->addWidget(m_preview);
    // Extra width goes to the file area, while the preview keeps its own.
    m_split->setStretchFactor(0, 1);
    m_split->setStretchFactor(1, 0);
    m_split->setSizes({600, 280});
    column->addWidget(m_split, 1);

    // Connected before attach(), so that a change made during it is not missed. The redraw() after
    // it sets the first state even if no signal came.
    connect(&m_pane->archiveSession(), &model::ArchiveBrowserSession::changed, this, &ArchiveBrowserView::redraw);
    m_browser->attach();
    redraw();
}

// Child widgets are destroyed only after this body has run. A changed signal at that point would
// reach a view whose members are already gone.
ArchiveBrowserView::~ArchiveBrowserView()
{
    // The file area inside may still change the session while it goes.
    disconnect(&m_pane->archiveSession(), nullptr, this, nullptr);
}

void ArchiveBrowserView::embedFiles(QWidget* files)
{
    // Calling this again with a widget that is already inside does nothing.
    if (files->parentWidget() == m_filesHost)
        return;
    // Adding it to the layout makes the host its parent, so the widget is destroyed with this view
    // unless it is moved elsewhere first. A change of parent hides a widget, hence the show().
    m_filesHost->layout()->addWidget(files);
    files->show();
}

void ArchiveBrowserView::redraw()
{
    const model::ArchiveBrowserSession& session = m_pane->archiveSession();
    // The password field and Reload are in this row too, so they can be reached only while the
    // session reports an error.
    m_errorRow->setVisible(session.error().has_value());
    if (session.error())
        setPlainText(m_errorText, text(*session.error()));
    // The field is left alone while the user is in it, because setText() would move the cursor to
    // the end in the middle of typing.
    if (!m_password->hasFocus() && m_password->text() != session.password())
        m_password->setText(session.password());
    m_busyRow->setVisible(session.loading());
    // Without a preview the pane is only hidden and keeps its last address.
    m_preview->setVisible(session.preview().has_value());
    if (session.preview())
        m_preview->setUrl(*session.preview());
    // The colour is set on the label alone. This view gets no palette change from that, so
    // changeEvent() doesn't call redraw() again in a loop.
    QPalette palette = m_errorText->palette();
    palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#d93025")));
    m_errorText->setPalette(palette);
}

void ArchiveBrowserView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        redraw();
    QWidget::changeEvent(event);
}

bool ArchiveBrowserView::acceptsFilesOf(const QMimeData* data) const
{
    // Items of this very pane dropped back onto it stay where they are.
    return FileDrag::carriesFiles(data) && !FileDrag::promisesItemsOf(data, m_pane->id());
}

void ArchiveBrowserView::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag that isn't accepted here brings no drop event, so nothing can be dropped if an
    // operation was running when the drag came in.
    if (acceptsFilesOf(event->mimeData()) && m_window && !m_window->operationTitle())
        event->acceptProposedAction();
}

void ArchiveBrowserView::dropEvent(QDropEvent* event)
{
    // drop() is asked only for files that don't come from this pane, and its answer decides
    // whether the source is told that the drop was taken.
    if (acceptsFilesOf(event->mimeData()) && m_browser->drop(FileDrag::fileUrls(event->mimeData(), true)))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace tarnwick::views
