#pragma once
// The "Cloud accounts" tool: one row per cloud-provider root folder (name,
// whether the folder is there, its path, and its buttons), the note that
// accounts stay with each provider's application, and the buttons that add
// a folder, find the folders again and open the desktop's online-accounts
// settings (only where the desktop has them). Main thread.

#include <QString>
#include <QWidget>

class QVBoxLayout;
class QPushButton;

namespace tarnwick::model {
class CloudProvidersModel;
class MainPageViewModel;
class SettingsService;
}

namespace tarnwick::views {

class CloudProvidersView : public QWidget {
public:
    CloudProvidersView(model::MainPageViewModel& window, model::SettingsService& settings, QWidget* parent = nullptr);
    // The home folder whose provider folders are listed (tests pass their
    // own).
    CloudProvidersView(model::MainPageViewModel& window, model::SettingsService& settings, const QString& homePath,
        QWidget* parent = nullptr);

    model::CloudProvidersModel& model() const { return *m_model; }

private:
    void update();

    model::CloudProvidersModel* m_model;
    QVBoxLayout* m_rows = nullptr;
    QPushButton* m_accountSettings = nullptr;
};

} // namespace tarnwick::views
