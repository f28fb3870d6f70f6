#pragma once
// The modal prompt for one short line of text (a new folder's name, an
// alias name, ...): a small frameless card centred over the active window,
// run modally for the whole application until the user answers.
//
// name() returns the text exactly as typed (spaces kept) or nothing when the
// user cancels. With a check, a confirmed text the check refuses keeps the
// prompt open and shows the check's message under the field; nameComponent()
// is the prompt for a name that will become one path component. Main thread.

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick::views {

class TextPrompt : public QDialog {
public:
    // English message of why a text is refused; nothing when accepted.
    using Check = std::function<std::optional<QString>(const QString&)>;

    static constexpr int width = 488;
    static constexpr int height = 220;

    // title and action: English source texts; value is shown unchanged,
    // selected. parent: the window to centre over (none: the screen).
    TextPrompt(const QString& title, const QString& value, const QString& action, QWidget* parent = nullptr,
        Check check = {});

    static std::optional<QString> name(const QString& title, const QString& value, const QString& action,
        Check check = {});
    // name() with the one check of a path component.
    static std::optional<QString> nameComponent(const QString& title, const QString& value, const QString& action);

    QLineEdit* field() const { return m_field; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* problemLabel() const { return m_problem; }
    bool isDarkLook() const { return m_dark; }
    // The answer once the prompt closed: the text when confirmed.
    std::optional<QString> answer() const;

    void confirm();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_field;
    QPushButton* m_confirm;
    QPushButton* m_cancel;
    QLabel* m_problem;
    QWidget* m_well;
    Check m_check;
    bool m_dark;
    bool m_accepted = false;
};

} // namespace tarnwick::views
