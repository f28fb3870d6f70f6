// Lists one folder into ListedItems, orders them as a pane does and prints
// one line per item (kind, size, date, name), as `ls -l` sorts and prints:
// the whole-process side of the listing benchmark.

#include "model/pane/itemorder.h"
#include "platform/paths.h"
#include "storage/directoryservice.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    using namespace tarnwick;
    const QUrl folder = platform::Paths::fileUrl(platform::Paths::decode(argv[1]));
    const auto listing = storage::DirectoryService::list(folder, true);
    model::OrderRules rules;
    rules.includeHidden = true;
    rules.showDotfiles = true;
    rules.showHidden = true;
    const auto ordered = model::orderItems(listing.items, rules);
    for (const auto& item : ordered) {
        const auto modified = item.modified();
        const QByteArray line = QByteArray(item.isDirectory() ? "d " : "- ") + QByteArray::number(qlonglong(item.size()))
            + ' ' + (modified ? modified->toString(Qt::ISODate).toLatin1() : QByteArray("-")) + ' '
            + platform::Paths::encode(item.name()) + '\n';
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    }
    return 0;
}
