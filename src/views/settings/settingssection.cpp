/*
 * Gives the settings sections shared helpers: localized text, the test for whether a section is
 * shown, and small caption labels. Both caption makers go through captionFont(), so size, wrapping
 * and plain text stay the same.
 */
#include "views/settings/settingssection.h"

#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "views/look/tonelabel.h"

#include <algorithm>

namespace tarnwick::views::SettingsSection {

QString text(const QString& english) { return shared::NativeLocalization::text(english); }

bool shown(const QStringList& terms, const QString& ownCategory, const QString& search, const QString& pageCategory)
{
    // Without a search the category decides; with one it is ignored, and a single term whose
    // localized form contains the search is enough. An empty term list then never matches.
    if (search.isEmpty())
        return pageCategory == ownCategory;
    return std::any_of(terms.begin(), terms.end(), [&](const QString& term) {
        return platform::TextMatching::localizedStandardContains(text(term), search);
    });
}

namespace {

void captionFont(QLabel* label)
{
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
}

} // namespace

QLabel* caption(const QString& line, QWidget* parent, bool selectable)
{
    auto* label = new ToneLabel(line, ToneLabel::Tone::secondary, parent);
    captionFont(label);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* failureCaption(QWidget* parent)
{
    auto* label = new QLabel(parent);
    captionFont(label);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: #d70015;"));
    // Starts hidden and without text; the caller sets and shows it.
    label->hide();
    return label;
}

} // namespace tarnwick::views::SettingsSection
