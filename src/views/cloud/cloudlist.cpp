/*
 * Builds the shared list layout and empties it again. Both functions rely on one stretch at the
 * end of the rows: makeCloudList() adds it, clearCloudRows() leaves it, and callers insert their
 * rows before it.
 */
#include "views/cloud/cloudlist.h"

#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/tonelabel.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick::views {

CloudList makeCloudList(QWidget* view, const QString& heading, int spacing, const QString& listName)
{
    CloudList made;
    made.column = new QVBoxLayout(view);
    made.column->setContentsMargins(20, 20, 20, 20);
    made.column->setSpacing(spacing);
    made.column->addWidget(
        plainLabel(shared::NativeLocalization::text(heading), ExplorerFont::font(15, QFont::DemiBold), view));

    auto* scroll = new QScrollArea(view);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    list->setObjectName(listName);
    made.rows = new QVBoxLayout(list);
    made.rows->setContentsMargins(0, 0, 0, 0);
    made.rows->setSpacing(0);
    // Takes up spare height, so that a few rows stay at the top.
    made.rows->addStretch(1);
    scroll->setWidget(list);
    made.column->addWidget(scroll, 1);
    return made;
}

void clearCloudRows(QVBoxLayout* rows)
{
    // With three rows and the stretch the count is 4, so index 0 is taken three times and the
    // stretch remains.
    while (rows->count() > 1) {
        QLayoutItem* entry = rows->takeAt(0);
        if (QWidget* old = entry->widget()) {
            // Hidden at once, because it would stay visible until the deferred deletion.
            old->hide();
            old->deleteLater();
        }
        // takeAt() hands over the layout item, which is separate from its widget and must be
        // deleted here.
        delete entry;
    }
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

QLabel* cloudCaption(const QString& english, QWidget* parent)
{
    auto* caption = new ToneLabel(shared::NativeLocalization::text(english), ToneLabel::Tone::secondary, parent);
    caption->setFont(ExplorerFont::font(11));
    caption->setWordWrap(true);
    return caption;
}

} // namespace tarnwick::views
