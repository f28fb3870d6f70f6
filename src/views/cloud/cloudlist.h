#pragma once
// What the two cloud tools share: a column with a heading over a scrolled
// list of rows kept above a stretch, captions and plain-text labels.
//
// Main thread.

#include <QFont>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tarnwick::views {

class ToneLabel;

struct CloudList {
    // The view's own column, 20 px inset, the heading already in it.
    QVBoxLayout* column = nullptr;
    // The list's rows; a stretch stays last.
    QVBoxLayout* rows = nullptr;
};

// Lays out view: the heading (translated), then the list named listName.
CloudList makeCloudList(QWidget* view, const QString& heading, int spacing, const QString& listName);
// Removes every row, keeping the stretch. A row may go while its own
// button's click is still running, so it is deleted later.
void clearCloudRows(QVBoxLayout* rows);
// A label that shows text as it is, never as markup.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent);
// A wrapped caption in the secondary tone, translated.
QLabel* cloudCaption(const QString& english, QWidget* parent);

} // namespace tarnwick::views
