/*
 * Builds the form for a new archive and keeps it in step with a CompressTool that holds the actual
 * values. User edits go from the fields to the tool's setters; the tool's changed signal comes
 * back to update(), which writes the tool's values into the fields and shows, hides or enables
 * them. Fields are written only where they differ from the tool, and mostly report only what the
 * user does, so the two directions do not chase each other.
 */
#include "views/tools/compressview.h"

#include "model/tools/compresstool.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/dialogs/plainmessage.h"
#include "views/look/visiblename.h"
#include "views/tools/toolform.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tarnwick::views {

using shared::NativeLocalization;

namespace {

QString text(const QString& english)
{
    return NativeLocalization::text(english);
}

// Selects the entry holding value; the picker keeps its entry otherwise.
void choose(QComboBox* picker, const QVariant& value)
{
    // findData() gives -1 for a value the picker does not hold. Setting the index here does not
    // reach the tool, because the pickers are connected through activated, which fires only for a
    // choice by the user.
    const int index = picker->findData(value);
    if (index >= 0 && picker->currentIndex() != index)
        picker->setCurrentIndex(index);
}

} // namespace

// The tool is a child of this view and is deleted with it. The request is moved into the tool, so
// the constructor body has to read it through m_tool->request() and not from the parameter.
CompressView::CompressView(model::MainPageViewModel& window, model::ToolRequest request, QWidget* parent)
    : QWidget(parent)
    , m_tool(new model::CompressTool(window, std::move(request), this))
{
    setObjectName(QStringLiteral("compress"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Only the cards scroll. The button row is added to the outer column further down, so it stays
    // visible however many items are listed.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(4);

    auto* nameCard = new DialogCard(body);
    auto* nameRow = new QHBoxLayout(nameCard);
    nameRow->addWidget(new QLabel(text(QStringLiteral("Name")), nameCard));
    nameRow->addStretch(1);
    m_name = new QLineEdit(m_tool->name(), nameCard);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(text(QStringLiteral("Name")));
    m_name->setFixedWidth(260);
    nameRow->addWidget(m_name);
    column->addWidget(nameCard);

    auto* optionsCard = new DialogCard(body);
    auto* optionsColumn = new QVBoxLayout(optionsCard);
    optionsColumn->setSpacing(12);
    auto* formatForm = new QFormLayout;
    m_format = new QComboBox(optionsCard);
    m_format->setObjectName(QStringLiteral("format"));
    // The entry shows the translated title and carries the format as an int; reading and selecting
    // go by that data, so neither the language nor the order of the entries matters.
    for (const auto& [key, format] : model::CompressTool::formats())
        m_format->addItem(text(key), int(format));
    formatForm->addRow(text(QStringLiteral("Format")), m_format);
    optionsColumn->addLayout(formatForm);

    // The options have a widget of their own so that update() can hide them together with one call
    // when the format has none.
    m_options = new QWidget(optionsCard);
    auto* options = new QFormLayout(m_options);
    options->setContentsMargins(0, 0, 0, 0);
    options->setVerticalSpacing(12);
    m_level = new QComboBox(m_options);
    m_level->setObjectName(QStringLiteral("level"));
    for (const auto& [key, level] : model::CompressTool::levels())
        m_level->addItem(text(key), level);
    options->addRow(text(QStringLiteral("CompressionLevel")), m_level);
    m_dictionary = new QComboBox(m_options);
    m_dictionary->setObjectName(QStringLiteral("dictionary"));
    // A size of 0 is shown as "Auto" but stays 0 in the entry's data, and that 0 is what
    // setDictionaryKiB() receives. Other sizes get their label from the tool. The word sizes below
    // follow the same pattern.
    for (const int kib : model::CompressTool::dictionarySizes())
        m_dictionary->addItem(kib == 0 ? text(QStringLiteral("Auto")) : model::CompressTool::dictionaryLabel(kib), kib);
    options->addRow(text(QStringLiteral("DictionarySize")), m_dictionary);
    m_words = new QComboBox(m_options);
    m_words->setObjectName(QStringLiteral("wordSize"));
    for (const int size : model::CompressTool::wordSizes())
        m_words->addItem(size == 0 ? text(QStringLiteral("Auto")) : QString::number(size), size);
    options->addRow(text(QStringLiteral("WordSize")), m_words);
    m_threads = new QSpinBox(m_options);
    m_threads->setObjectName(QStringLiteral("threads"));
    // A new spin box stands at 0, so this range moves it to 1 and emits valueChanged. The tool is
    // connected only later, which keeps that 1 from replacing the tool's own thread count.
    m_threads->setRange(1, model::CompressTool::maximumThreads());
    m_threadsLabel = new QLabel(m_options);
    options->addRow(m_threadsLabel, m_threads);
    m_password = new QLineEdit(m_options);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(text(QStringLiteral("Password (optional, AES-256)")));
    options->addRow(m_password);
    m_volume = new QLineEdit(m_options);
    m_volume->setObjectName(QStringLiteral("volume"));
    m_volume->setPlaceholderText(text(QStringLiteral("Split into volumes (MiB, optional)")));
    options->addRow(m_volume);
    optionsColumn->addWidget(m_options);
    column->addWidget(optionsCard);

    auto* destinationCard = new DialogCard(body);
    auto* destination = new QVBoxLayout(destinationCard);
    destination->setSpacing(8);
    auto* where = ToolForm::caption(visibleText(m_tool->destinationLine()), destinationCard);
    where->setObjectName(QStringLiteral("destination"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    destination->addWidget(where);
    auto* count = new QLabel(destinationCard);
    setPlainText(count, m_tool->countLine());
    destination->addWidget(count);
    // One label per item, made once here; update() does not touch this card again.
    for (const QUrl& url : m_tool->request().urls) {
        auto* item = new QLabel(destinationCard);
        setPlainText(item,
            visibleName(platform::Paths::lastComponent(platform::Paths::trimmed(platform::Paths::localPath(url)))));
        destination->addWidget(item);
    }
    column->addWidget(destinationCard);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    m_create = ToolForm::buttonRow(this, outer, QStringLiteral("Create archive"), [this] { m_tool->cancel(); });
    m_create->setObjectName(QStringLiteral("create"));
    // The button's enabled state dates from the last update(), so canCreate() is asked again at
    // the moment of the click.
    connect(m_create, &QPushButton::clicked, this, [this] {
        if (m_tool->canCreate())
            m_tool->create();
    });

    // textEdited fires for typing but not for setText(), so the name written by update() is not
    // sent back to the tool.
    connect(m_name, &QLineEdit::textEdited, m_tool, &model::CompressTool::setName);
    // Return goes through the button's click(), which does nothing while the button is disabled,
    // so it cannot bypass the state set in update().
    connect(m_name, &QLineEdit::returnPressed, m_create, &QPushButton::click);
    connect(m_format, &QComboBox::activated, this,
        [this] { m_tool->setFormat(archive::ArchiveFormat(m_format->currentData().toInt())); });
    connect(m_level, &QComboBox::activated, this, [this] { m_tool->setLevel(m_level->currentData().toInt()); });
    connect(m_dictionary, &QComboBox::activated, this,
        [this] { m_tool->setDictionaryKiB(m_dictionary->currentData().toInt()); });
    connect(m_words, &QComboBox::activated, this, [this] { m_tool->setWordSize(m_words->currentData().toInt()); });
    // Unlike textEdited and activated, valueChanged also fires when update() calls setValue(). The
    // tool then gets back the number it has just supplied, as long as that lies within the range
    // set above.
    connect(m_threads, &QSpinBox::valueChanged, m_tool, &model::CompressTool::setThreads);
    connect(m_password, &QLineEdit::textEdited, m_tool, &model::CompressTool::setPassword);
    connect(m_volume, &QLineEdit::textEdited, m_tool, &model::CompressTool::setVolumeMiB);
    connect(m_tool, &model::CompressTool::changed, this, &CompressView::update);
    // Brings the fields to the tool's starting values; until now the pickers stand on their first
    // entry and the spin box on 1.
    update();
}

// Hides QWidget::update(), so a plain update() in this class refreshes the form and does not
// merely schedule a repaint. Password and volume size are not written here: they travel only from
// their fields to the tool.
void CompressView::update()
{
    // setText() moves the cursor to the end and clears the undo history. Without the comparison,
    // typing in the middle of the name could throw the cursor to the end after a keystroke.
    if (m_name->text() != m_tool->name())
        m_name->setText(m_tool->name());
    choose(m_format, int(m_tool->format()));
    choose(m_level, m_tool->level());
    choose(m_dictionary, m_tool->dictionaryKiB());
    choose(m_words, m_tool->wordSize());
    if (m_threads->value() != m_tool->threads())
        m_threads->setValue(m_tool->threads());
    // The count is repeated in the label, so 8 threads read as the translated title followed by ":
    // 8".
    m_threadsLabel->setText(text(QStringLiteral("CPUThreads")) + QStringLiteral(": ") + QString::number(m_tool->threads()));
    m_options->setVisible(m_tool->optionsShown());
    // Dictionary and word size depend on the same condition and are switched together; their
    // chosen entries stay while disabled.
    m_dictionary->setEnabled(m_tool->dictionaryEnabled());
    m_words->setEnabled(m_tool->dictionaryEnabled());
    m_create->setEnabled(m_tool->canCreate());
}

} // namespace tarnwick::views
