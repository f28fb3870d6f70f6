#include "views/dialogs/plainmessage.h"

#include "views/look/visiblename.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <algorithm>

namespace tarnwick::views {

namespace {

// A fingerprint or a digest breaks after its slashes and plus signs where a
// box wraps its informative text: the text is made as wide as its longest
// line that holds such a word, so that only the other lines wrap. The box
// itself breaks anything wider than it can grow (the screen less its
// margins) anywhere.
void keepLongWordsWhole(QMessageBox* box)
{
    constexpr qsizetype longWord = 32;
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!informative)
        return;
    const QFontMetrics metrics(informative->font());
    int widest = 0;
    for (const QString& line : informative->text().split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (std::any_of(words.begin(), words.end(), [](const QString& word) { return word.size() >= longWord; }))
            widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    if (widest == 0)
        return;
    const QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().width() : 1024;
    const int limit = (available <= 1024 ? available : std::min(available - 480, 1000)) - 160;
    informative->setMinimumWidth(std::min(widest + metrics.averageCharWidth(), std::max(limit, 0)));
}

} // namespace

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
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    keepLongWordsWhole(box);
    return box;
}

void setPlainText(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(visibleText(text));
}

} // namespace tarnwick::views
