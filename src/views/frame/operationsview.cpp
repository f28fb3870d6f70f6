/*
 * Shows the queue's operation records as a column of rows and keeps them current. Each change
 * signal of the queue leads to rebuild, which joins the records into one text and compares it with
 * the text of the rows on screen. An equal text moves just the progress bar; a different one drops
 * the rows and makes new ones. The buttons pass their request to the queue and leave the redrawing
 * to its next signal.
 */
#include "views/frame/operationsview.h"

#include "model/queue/operationqueue.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/plainmessage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

using shared::NativeLocalization;

QString localized(const QString& english)
{
    return NativeLocalization::text(english);
}

QFont scaled(QFont font, double factor, bool bold)
{
    // The font comes by value, so the caller's own is untouched. It needs a point size: a font set
    // in pixels reports -1 here.
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // The placeholder colour is read once, when the label is made. Rows made by a later rebuild
    // read the palette afresh.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

} // namespace

OperationsView::OperationsView(model::OperationQueue& queue, QWidget* parent)
    : QWidget(parent)
    , m_queue(queue)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(localized(QStringLiteral("File operations in this window")), this);
    heading->setFont(scaled(font(), 1.1, true));
    auto* clear = new QPushButton(localized(QStringLiteral("Clear finished")), this);
    clear->setObjectName(QStringLiteral("clearFinished"));
    connect(clear, &QPushButton::clicked, this, [this] { m_queue.clearFinished(); });
    header->addWidget(heading);
    header->addStretch(1);
    header->addWidget(clear);
    layout->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    auto* list = new QWidget(scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(10, 0, 10, 0);
    m_rows->setSpacing(0);
    // This stretch stays the last item for good: rebuild inserts rows before it and stops removing
    // at one item. It keeps a short list at the top.
    m_rows->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    auto* note = secondaryLabel(
        localized(QStringLiteral("Paste and drop transfers queue behind the current operation. Completed changes "
                                 "remain available through Undo. Copy cancellation stops the staged transfer before "
                                 "publishing it. Undo history is restored across launches.")),
        this);
    note->setWordWrap(true);
    note->setFont(scaled(font(), 0.85, false));
    layout->addWidget(note);

    connect(&m_queue, &model::OperationQueue::changed, this, &OperationsView::rebuild);
    // The first fill, as no signal has come yet. With no records the text equals the empty
    // m_shown, and nothing is built.
    rebuild();
}

void OperationsView::rebuild()
{
    QString shown;
    // Id, state and detail decide whether the rows are made anew; a change of the title or date
    // alone does not.
    for (const auto& record : m_queue.operationRecords())
        shown += record.id.toString() + record.state + record.detail + QLatin1Char('\n');
    // Progress alone arrives often. Keeping the rows then spares the button under the pointer and
    // any text selected in a detail line.
    if (shown == m_shown) {
        updateProgress();
        return;
    }
    m_shown = shown;
    // The bar belongs to a row that is about to be deleted, so the pointer is cleared first; it is
    // set again only if a record is running.
    m_progress = nullptr;
    while (m_rows->count() > 1) {
        // takeAt hands over the layout item, and deleting that item does not delete its widget, so
        // both are deleted here.
        QLayoutItem* item = m_rows->takeAt(0);
        delete item->widget();
        delete item;
    }

    const auto& records = m_queue.operationRecords();
    // Walks from the back, so records A, B, C give rows C, B, A.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const auto& record = *it;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("operation-") + record.id.toString(QUuid::WithoutBraces));
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 6, 0, 6);
        rowLayout->setSpacing(7);

        auto* line = new QHBoxLayout;
        auto* title = new QLabel(row);
        setPlainText(title, localized(record.title));
        title->setFont(scaled(font(), 1.0, true));
        line->addWidget(title);
        line->addStretch(1);
        line->addWidget(new QLabel(localized(record.state), row));
        line->addWidget(
            secondaryLabel(NativeLocalization::locale().toString(record.date.time(), QLocale::ShortFormat), row));
        rowLayout->addLayout(line);

        // States are compared in their English form; translation happens just for the label above.
        // A state other than these two gets no button.
        if (record.state == QStringLiteral("Running")) {
            m_progress = new QProgressBar(row);
            m_progress->setRange(0, 1000);
            m_progress->setTextVisible(false);
            rowLayout->addWidget(m_progress);
            auto* cancel = new QPushButton(localized(QStringLiteral("Cancel")), row);
            cancel->setObjectName(QStringLiteral("cancelRunning"));
            // The id is copied into the handler because record refers into the queue's list, which
            // can have changed by the time of the click.
            connect(cancel, &QPushButton::clicked, this, [this, id = record.id] { m_queue.cancelJob(id); });
            rowLayout->addWidget(cancel, 0, Qt::AlignLeft);
        } else if (record.state == QStringLiteral("Queued")) {
            auto* cancel = new QPushButton(localized(QStringLiteral("Cancel queued operation")), row);
            cancel->setObjectName(QStringLiteral("cancelQueued"));
            connect(cancel, &QPushButton::clicked, this, [this, id = record.id] { m_queue.cancelQueued(id); });
            rowLayout->addWidget(cancel, 0, Qt::AlignLeft);
        }
        if (!record.detail.isEmpty()) {
            auto* detail = new QLabel(row);
            setPlainText(detail, localized(record.detail));
            detail->setObjectName(QStringLiteral("detail"));
            detail->setFont(scaled(font(), 0.85, false));
            detail->setWordWrap(true);
            detail->setTextFormat(Qt::PlainText);
            detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            rowLayout->addWidget(detail);
        }
        // The last index is the stretch's, so the row goes in just above it, below the rows
        // already made.
        m_rows->insertWidget(m_rows->count() - 1, row);
    }
    updateProgress();
}

void OperationsView::updateProgress()
{
    // Null while no row is running. Adding 0.5 rounds to the nearest step: 0.4237 gives 424 of
    // 1000.
    if (m_progress)
        m_progress->setValue(int(m_queue.operationProgress() * 1000.0 + 0.5));
}

} // namespace tarnwick::views
