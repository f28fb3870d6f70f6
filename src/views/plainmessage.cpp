/*
 * Makes warning boxes and label text out of strings that may hold markup, passing them through
 * visibleText and showing them as plain text.
 */
#include "views/plainmessage.h"

#include "views/visiblename.h"

#include <QLabel>

namespace tarnwick::views {

QMessageBox* plainMessageBox(const QString& text, const QString& informative, QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(visibleName(text));
    box->setTextFormat(Qt::PlainText);
    box->setText(visibleText(text));
    box->setInformativeText(visibleText(informative));
    // The box formats its informative text on its own, links included.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        // Runs after setInformativeText, which creates the label for that text; an earlier search
        // would miss it.
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    return box;
}

void setPlainText(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(visibleText(text));
}

} // namespace tarnwick::views
