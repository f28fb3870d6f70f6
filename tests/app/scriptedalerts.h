#pragma once
// Alerts that answer from a script and remember what was shown.

#include "app/alerts.h"

#include <QList>
#include <QString>

#include <functional>

namespace tarnwick::test {

class ScriptedAlerts final : public app::Alerts {
public:
    struct Shown {
        app::Alert alert;
        QString text; // the text area's content as shown
    };
    // Answers in order; when they run out, the first button.
    QList<int> answers;
    // Text typed into each text alert, in order; when they run out, unchanged.
    QStringList typed;
    QList<Shown> shown;

    int run(const app::Alert& alert) override
    {
        shown << Shown{alert, {}};
        return answers.isEmpty() ? 0 : answers.takeFirst();
    }
    int runWithText(const app::Alert& alert, QString& text) override
    {
        shown << Shown{alert, text};
        if (!typed.isEmpty())
            text = typed.takeFirst();
        return answers.isEmpty() ? 0 : answers.takeFirst();
    }
    QStringList messages() const
    {
        QStringList list;
        for (const Shown& s : shown)
            list << s.alert.message;
        return list;
    }
};

} // namespace tarnwick::test
