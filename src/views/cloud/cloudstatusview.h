#pragma once
// The "Cloud status" tool: per item its name, provider, availability and
// detail, with "Download", "Remove local download…" (cloud items of the
// iCloud kind only) and a reveal in the file viewer for items a provider
// holds. Reads again every few seconds while shown. Main thread.

#include <QUrl>
#include <QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace tarnwick::model {
class CloudStatusModel;
class MainPageViewModel;
}

namespace tarnwick::views {

class CloudStatusView : public QWidget {
public:
    CloudStatusView(model::MainPageViewModel& window, std::vector<QUrl> urls, QWidget* parent = nullptr);

    model::CloudStatusModel& model() const { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void update();
    QWidget* row(const QUrl& url) const;

    model::CloudStatusModel* m_model;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_message = nullptr;
    // What the rows show, to rebuild them only when it changed.
    QString m_shown;
};

} // namespace tarnwick::views
