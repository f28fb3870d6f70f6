#pragma once
// The compress tool's form: the archive's name, its format and, for ZIP and
// 7z, level, dictionary, word size, threads, password and volume size; the
// destination and the items; "Create archive" and "Cancel". The state and
// the action are model/tools/compresstool.h. Main thread.

#include "model/window/toolrequest.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tarnwick::model {
class CompressTool;
class MainPageViewModel;
}

namespace tarnwick::views {

class DialogButton;

class CompressView : public QWidget {
    Q_OBJECT
public:
    CompressView(model::MainPageViewModel& window, model::ToolRequest request, QWidget* parent = nullptr);

    model::CompressTool& tool() const { return *m_tool; }
    QLineEdit* nameField() const { return m_name; }
    QComboBox* formatPicker() const { return m_format; }
    QComboBox* levelPicker() const { return m_level; }
    QComboBox* dictionaryPicker() const { return m_dictionary; }
    QComboBox* wordPicker() const { return m_words; }
    QSpinBox* threadsField() const { return m_threads; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* volumeField() const { return m_volume; }
    DialogButton* createButton() const { return m_create; }

private:
    void update();

    model::CompressTool* m_tool;
    QLineEdit* m_name = nullptr;
    QComboBox* m_format = nullptr;
    QWidget* m_options = nullptr;
    QComboBox* m_level = nullptr;
    QComboBox* m_dictionary = nullptr;
    QComboBox* m_words = nullptr;
    QSpinBox* m_threads = nullptr;
    QLabel* m_threadsLabel = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_volume = nullptr;
    DialogButton* m_create = nullptr;
};

} // namespace tarnwick::views
