/*
 * Lists applications in a dialog and hands back a copy of the one picked. Rows are added in the
 * order of m_applications and are not sorted, so a row number is also an index into that vector,
 * and answer relies on this. Ask for the answer after the dialog has finished, since it depends on
 * the dialog's result.
 */
#include "views/dialogs/applicationchooser.h"

#include "shared/nativelocalization.h"
#include "shared/visiblename.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QIcon>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QIcon iconOf(const QString& icon)
{
    // An entry names a theme icon, or a picture by its absolute path.
    if (icon.startsWith(u'/'))
        return QFileInfo(icon).isFile() ? QIcon(icon) : QIcon::fromTheme(QStringLiteral("application-x-executable"));
    // A name the theme does not know gets the same generic icon as a path that leads to no file.
    return QIcon::fromTheme(icon, QIcon::fromTheme(QStringLiteral("application-x-executable")));
}

} // namespace

ApplicationChooser::ApplicationChooser(
    const QString& title, std::vector<platform::DesktopApplication> applications, QWidget* parent)
    : QDialog(parent)
    , m_applications(std::move(applications))
    , m_list(new QListWidget(this))
{
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    m_list->setIconSize({32, 32});
    m_list->setUniformItemSizes(true);
    for (const auto& application : m_applications) {
        // An entry without a name is shown by its ID less the last 8 characters, so editor.desktop
        // reads as editor.
        const QString name = application.name.isEmpty() ? application.id.chopped(8) : application.name;
        m_list->addItem(new QListWidgetItem(iconOf(application.icon), shared::visibleName(name)));
    }
    // With no applications this selects nothing, the current row stays -1 and answer has nothing
    // to give.
    m_list->setCurrentRow(0);
    column->addWidget(m_list);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(shared::NativeLocalization::text(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    m_open = buttons->addButton(shared::NativeLocalization::text(QStringLiteral("Open")), QDialogButtonBox::AcceptRole);
    m_open->setDefault(true);
    m_open->setEnabled(!m_applications.empty());
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemActivated, this, &QDialog::accept);
    resize(380, 420);
}

std::optional<platform::DesktopApplication> ApplicationChooser::answer() const
{
    const int row = m_list->currentRow();
    // The result is tested as well as the row, because a row stays selected after a cancel.
    if (result() != QDialog::Accepted || row < 0 || row >= int(m_applications.size()))
        return std::nullopt;
    return m_applications[std::size_t(row)];
}

} // namespace tarnwick::views
