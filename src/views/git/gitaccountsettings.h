#pragma once
// The settings section "GitHub account": saves or removes the one GitHub
// account that git uses for HTTPS operations (git::GitHubCredentials; the
// token goes to the keyring only). The token is never read back: its field
// is for entering a new one and is emptied each time the section shows.
// The settings page places the section on its "Developer tools" page, or
// under a search that one of its keywords contains (shown()).
//
// Main thread; the keyring calls block it briefly.

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::views {

class GitAccountSettings : public QWidget {
    Q_OBJECT
public:
    static const QString category; // "Developer tools"

    // Whether the section shows for the page's search text and category.
    static bool shown(const QString& search, const QString& category);

    explicit GitAccountSettings(QWidget* parent = nullptr);
    // The same over another defaults store (tests).
    GitAccountSettings(platform::UserDefaults& defaults, QWidget* parent = nullptr);

    const QString& username() const { return m_username; }
    const QString& saved() const { return m_saved; }
    const QString& message() const { return m_message; }
    // The token typed and not saved; empty after a save and each showing.
    bool holdsToken() const;

    void setUsername(const QString& text);
    void setToken(const QString& text);
    void save();
    void remove();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();

    platform::UserDefaults& m_defaults;
    QString m_username;
    QString m_saved;
    QString m_message;
    QLabel* m_savedLabel = nullptr;
    QLineEdit* m_usernameField = nullptr;
    QLineEdit* m_tokenField = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_messageLabel = nullptr;
};

} // namespace tarnwick::views
