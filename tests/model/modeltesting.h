#pragma once
// Helpers shared by the model tests: scripted answers for the window's
// dialogs (given at once or held until the test answers), and a wait that
// runs the event loop until a condition holds.

#include "model/pane/paneviewmodel.h"
#include "model/window/windowservices.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPromise>
#include <QUrl>

#include <deque>
#include <vector>
#include <functional>
#include <memory>
#include <optional>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* out)
{
    *out << url.toString().toStdString();
}

namespace tarnwick::test {

// Listings and orderings still running when the test program ends would meet
// statics already destroyed.
class PaneWorkersDrained final : public ::testing::Environment {
public:
    void TearDown() override { model::PaneViewModel::waitForWorkers(60000); }
};
inline ::testing::Environment* const paneWorkersDrained
    = ::testing::AddGlobalTestEnvironment(new PaneWorkersDrained);

// Runs the event loop until `condition` holds or `ms` passed; the result is
// the condition's last value.
inline bool waitUntil(const std::function<bool()>& condition, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets queued events run for a moment, for checks that something did not
// happen.
inline void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ScriptedDialogs : public model::WindowDialogs {
public:
    struct Alert {
        QString title;
        QString message;
        std::function<void()> dismissed;
    };
    struct Asked {
        model::Question question;
        std::function<void(int)> answer;
    };

    // Answers given at once, in order; when none is left, the question or
    // alert waits for the test (answerNext, dismissNext).
    std::deque<int> answers;
    std::deque<std::optional<QString>> names;
    std::deque<std::optional<QUrl>> choices;
    bool dismissAlertsAtOnce = true;

    std::vector<Alert> alerts;
    std::vector<Asked> questions;
    std::vector<QString> prompts; // "title|value|action"
    std::vector<std::function<void()>> heldAlerts;
    std::vector<std::function<void(int)>> heldAnswers;

    void alert(const QString& title, const QString& message, std::function<void()> dismissed) override
    {
        alerts.push_back({title, message, dismissed});
        if (dismissAlertsAtOnce)
            dismissed();
        else
            heldAlerts.push_back(std::move(dismissed));
    }
    void ask(const model::Question& question, std::function<void(int)> answer) override
    {
        questions.push_back({question, answer});
        if (answers.empty()) {
            heldAnswers.push_back(std::move(answer));
            return;
        }
        const int given = answers.front();
        answers.pop_front();
        answer(given);
    }
    void promptName(const QString& title, const QString& value, const QString& action,
        std::function<void(std::optional<QString>)> answer) override
    {
        prompts.push_back(title + u'|' + value + u'|' + action);
        std::optional<QString> given;
        if (!names.empty()) {
            given = names.front();
            names.pop_front();
        }
        answer(given);
    }
    void choose(
        const QString&, bool, const std::optional<QUrl>&, std::function<void(std::optional<QUrl>)> answer) override
    {
        std::optional<QUrl> given;
        if (!choices.empty()) {
            given = choices.front();
            choices.pop_front();
        }
        answer(given);
    }
    // The names save panels proposed; they answer from `choices`.
    std::vector<QString> saveProposals;
    void chooseSaveFile(const QString& proposedName, std::function<void(std::optional<QUrl>)> answer) override
    {
        saveProposals.push_back(proposedName);
        std::optional<QUrl> given;
        if (!choices.empty()) {
            given = choices.front();
            choices.pop_front();
        }
        answer(given);
    }
    // The folder panels' answers, given at once; none left: cancelled.
    std::deque<std::vector<QUrl>> folderChoices;
    void chooseFolders(const QString&, std::function<void(std::optional<std::vector<QUrl>>)> answer) override
    {
        std::optional<std::vector<QUrl>> given;
        if (!folderChoices.empty()) {
            given = folderChoices.front();
            folderChoices.pop_front();
        }
        answer(given);
    }

    // The application lists offered; the first (the default) is chosen
    // unless chooseApplications is false.
    std::vector<std::vector<platform::DesktopApplication>> offered;
    bool chooseApplications = true;
    void chooseApplication(const QString&, const std::vector<platform::DesktopApplication>& applications,
        std::function<void(std::optional<platform::DesktopApplication>)> answer) override
    {
        offered.push_back(applications);
        answer(chooseApplications && !applications.empty() ? std::optional(applications.front()) : std::nullopt);
    }

    void dismissNext()
    {
        auto next = heldAlerts.front();
        heldAlerts.erase(heldAlerts.begin());
        next();
    }
    void answerNext(int button)
    {
        auto next = heldAnswers.front();
        heldAnswers.erase(heldAnswers.begin());
        next(button);
    }
};

// A job's work whose end the test decides.
template <typename T>
class HeldWork {
public:
    HeldWork() { m_promise->start(); }
    QFuture<T> future() { return m_promise->future(); }
    void finish(T value)
    {
        m_promise->addResult(std::move(value));
        m_promise->finish();
    }
    template <typename E>
    void fail(E error)
    {
        m_promise->setException(std::make_exception_ptr(error));
        m_promise->finish();
    }

private:
    std::shared_ptr<QPromise<T>> m_promise = std::make_shared<QPromise<T>>();
};

// The desktop's opener, recording what it was given.
class RecordingDesktop : public model::DesktopLauncher {
public:
    std::vector<QUrl> opened, asText, revealed, previewed;
    bool accept = true;
    bool openDocument(const QUrl& url) override
    {
        opened.push_back(url);
        return accept;
    }
    bool openAsText(const QUrl& url) override
    {
        asText.push_back(url);
        return accept;
    }
    void reveal(const std::vector<QUrl>& urls) override { revealed = urls; }
    void preview(const std::vector<QUrl>& urls) override { previewed = urls; }
};

// The text field being edited, as the test says.
class ScriptedTextField : public model::TextEditing {
public:
    bool editing = false;
    std::vector<Action> sent;
    bool isEditing() const override { return editing; }
    void send(Action action) override { sent.push_back(action); }
};

// The clipboard, in memory.
class MemoryPasteboard : public model::Pasteboard {
public:
    int count = 0;
    std::vector<QUrl> urls;
    bool cut = false;
    QString text;
    int changeCount() const override { return count; }
    void writeUrls(const std::vector<QUrl>& written, bool isCut) override
    {
        urls = written;
        cut = isCut;
        text.clear();
        ++count;
    }
    void writeText(const QString& written) override
    {
        urls.clear();
        text = written;
        ++count;
    }
    std::vector<QUrl> fileUrls() const override { return urls; }
    bool holdsCut() const override { return cut; }
};

} // namespace tarnwick::test
