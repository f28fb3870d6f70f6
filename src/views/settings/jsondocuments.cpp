/*
 * Supplies the file dialogs for JSON documents and moves their bytes from and to disk. The panels
 * only yield a path, or nothing on cancel; read() and write() then work on that path and throw a
 * platform::Error that names the file without its folder. The bytes are not parsed here.
 */
#include "views/settings/jsondocuments.h"

#include "platform/atomicfile.h"
#include "platform/error.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace tarnwick::views {

namespace {

QString jsonFilter()
{
    return QStringLiteral("JSON (*.json)");
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

JsonPanels JsonPanels::standard()
{
    JsonPanels panels;
    panels.open = [](QWidget* parent) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(parent, {}, {}, jsonFilter());
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    panels.save = [](QWidget* parent, const QString& proposedName) -> std::optional<QString> {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString path
            = QFileDialog::getSaveFileName(parent, {}, folder + QLatin1Char('/') + proposedName, jsonFilter());
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    return panels;
}

namespace JsonDocuments {

QByteArray read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Error(QStringLiteral("The file “%1” couldn’t be opened. (%2)")
                                  .arg(fileName(path), file.errorString()));
    // A read past the limit tells a growing or endless file (a pipe, a
    // device) from one that fits.
    QByteArray bytes = file.read(maximumBytes + 1);
    // A file of exactly maximumBytes passes; the one extra byte requested above is what reveals a
    // larger one.
    if (bytes.size() > maximumBytes)
        throw platform::Error(QStringLiteral("The file “%1” is too large to be a settings document.").arg(fileName(path)));
    // A failed read can return an empty or partial array, so without this check a cut-off document
    // would pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw platform::Error(QStringLiteral("The file “%1” couldn’t be read. (%2)")
                                  .arg(fileName(path), file.errorString()));
    return bytes;
}

void write(const QString& path, const QByteArray& bytes)
{
    // The helper returns its failure as text; throwing it gives callers the same error path as
    // read().
    if (const auto failure = platform::writeFileAtomically(path, bytes))
        throw platform::Error(QStringLiteral("The file “%1” couldn’t be saved. (%2)").arg(fileName(path), *failure));
}

} // namespace JsonDocuments

} // namespace tarnwick::views
