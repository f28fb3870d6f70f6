/*
 * Turns an Alert into a modal message box and reports the pressed button by its index in the
 * button list. Each button carries that index as a dynamic property, which is read back once the
 * box has ended. Both run methods block in exec and take their results from the box before
 * scheduling its deletion, while the static builder returns the box without running it.
 */
#include "app/alerts.h"

#include "views/dialogs/plainmessage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tarnwick::app {
namespace {

QMessageBox* makeBox(const Alert& alert, QWidget* parent)
{
    auto* box = views::plainMessageBox(alert.message, alert.informativeText, parent ? parent : QApplication::activeWindow());
    box->setWindowModality(Qt::ApplicationModal);
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    for (int i = 0; i < titles.size(); ++i) {
        // One role for all keeps the buttons in the given order.
        QPushButton* button = box->addButton(titles.at(i), QMessageBox::ActionRole);
        button->setProperty("alertIndex", i);
        if (i == 0)
            box->setDefaultButton(button);
    }
    return box;
}

QPlainTextEdit* addTextArea(QMessageBox* box, const QString& text)
{
    auto* area = new QPlainTextEdit(box);
    area->setPlainText(text);
    area->setFixedSize(380, 130);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setObjectName(QStringLiteral("alertText"));
    // Below the texts, above the buttons.
    auto* grid = static_cast<QGridLayout*>(box->layout());
    // The area takes over the last row and the buttons move one further down. With three rows and
    // three columns, the area gets row 2, columns 1 to 2, and the buttons go to row 3. Column 0
    // stays free beside the area.
    const int buttonsRow = grid->rowCount() - 1;
    QLayoutItem* buttons = grid->itemAtPosition(buttonsRow, 0) ? grid->itemAtPosition(buttonsRow, 0)
                                                              : grid->itemAtPosition(buttonsRow, 1);
    if (buttons) {
        int row, column, rows, columns;
        grid->getItemPosition(grid->indexOf(buttons), &row, &column, &rows, &columns);
        // Removing the item invalidates its index, so its position is read first. The layout gives
        // up ownership here and takes it back in addItem.
        grid->removeItem(buttons);
        grid->addWidget(area, buttonsRow, 1, 1, grid->columnCount() - 1);
        grid->addItem(buttons, buttonsRow + 1, column, rows, columns);
    } else {
        grid->addWidget(area, grid->rowCount(), 1, 1, grid->columnCount() - 1);
    }
    return area;
}

int chosenIndex(QMessageBox* box)
{
    QAbstractButton* clicked = box->clickedButton();
    // -1 stands apart from 0, which is the default button.
    return clicked ? clicked->property("alertIndex").toInt() : -1;
}

} // namespace

QWidget* DialogAlerts::build(const Alert& alert, const QString* text, QWidget* parent)
{
    QMessageBox* box = makeBox(alert, parent);
    if (text)
        addTextArea(box, *text);
    return box;
}

int DialogAlerts::run(const Alert& alert)
{
    QMessageBox* box = makeBox(alert, nullptr);
    box->exec();
    const int index = chosenIndex(box);
    box->deleteLater();
    return index;
}

int DialogAlerts::runWithText(const Alert& alert, QString& text)
{
    QMessageBox* box = makeBox(alert, nullptr);
    QPlainTextEdit* area = addTextArea(box, text);
    area->setFocus();
    box->exec();
    // The edited text is handed back whichever way the dialog ended, so the caller must check the
    // index before using it.
    text = area->toPlainText();
    const int index = chosenIndex(box);
    box->deleteLater();
    return index;
}

Alerts& dialogAlerts()
{
    static DialogAlerts alerts;
    return alerts;
}

} // namespace tarnwick::app
