// Fuzz target of FTP server listings: the first byte picks MLSD facts or
// LIST lines, the rest is the text. A listing is refused
// with an Error or gives items with names that are safe to act on.
// Links: tarnwick_remote

#include "remote/remotelisting.h"

#include <cstdint>

using namespace tarnwick;
using namespace tarnwick::remote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const RemoteListing::Form form = data[0] % 2 ? RemoteListing::Form::mlsd : RemoteListing::Form::list;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    (void)RemoteListing::parseMLSD(text);
    (void)RemoteListing::parseUnixList(text, form);
    std::vector<RemoteItem> items;
    try {
        items = RemoteListing::checkedListing(text, form, now);
    } catch (const platform::Error&) {
        return 0;
    }
    for (const RemoteItem& item : items) {
        if (item.name.isEmpty() || item.name == QLatin1String(".") || item.name == QLatin1String("..")
            || item.name.contains(QLatin1Char('/')) || item.name.contains(QChar(0))
            || item.name.contains(QLatin1Char('\r')) || item.name.contains(QLatin1Char('\n')))
            __builtin_trap();
    }
    RemoteListing::sort(items);
    return 0;
}
