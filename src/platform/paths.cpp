#include "platform/paths.h"

#include <cstdlib>

namespace tarnwick::platform::Paths {

QString trimmed(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QByteArray trimmed(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QString parentOf(const QString& path)
{
    const QString clean = trimmed(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : clean.left(slash);
}

QString lastComponent(const QString& path)
{
    const QString clean = trimmed(path);
    if (clean == QLatin1String("/"))
        return clean;
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

std::pair<QByteArray, QByteArray> split(QByteArray path)
{
    path = trimmed(std::move(path));
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray parent = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
    QByteArray name = path.mid(slash + 1);
    if (name == "." || name == "..")
        name.clear();
    return {parent, name};
}

namespace {

constexpr char16_t escapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at `at`, or 0 when it is not one.
int validSequence(const unsigned char* p, qsizetype left)
{
    const unsigned char lead = p[0];
    auto continuation = [&](int i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if (lead == 0xE0 && p[1] < 0xA0)
            return 0; // overlong
        if (lead == 0xED && p[1] >= 0xA0)
            return 0; // surrogates are not characters
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if (lead == 0xF0 && p[1] < 0x90)
            return 0;
        if (lead == 0xF4 && p[1] >= 0x90)
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

QString decode(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size && data[i] < 0x80)
        ++i;
    if (i == size)
        return QString::fromLatin1(bytes);
    QString out;
    out.reserve(size);
    qsizetype runStart = 0;
    while (i < size) {
        const int length = validSequence(data + i, size - i);
        if (length > 0) {
            i += length;
            continue;
        }
        out += QString::fromUtf8(bytes.constData() + runStart, i - runStart);
        out += QChar(char16_t(escapeBase + data[i]));
        ++i;
        runStart = i;
    }
    out += QString::fromUtf8(bytes.constData() + runStart, size - runStart);
    return out;
}

QString decode(const char* bytes)
{
    return decode(QByteArray(bytes));
}

QByteArray encode(const QString& path)
{
    if (!hasEscapedBytes(path))
        return path.toUtf8();
    QByteArray out;
    out.reserve(path.size() * 3);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path.at(i).unicode();
        const bool escaped = c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !path.at(i - 1).isHighSurrogate());
        if (!escaped)
            continue;
        out += QStringView(path).sliced(runStart, i - runStart).toUtf8();
        out += char(c - escapeBase);
        runStart = i + 1;
    }
    out += QStringView(path).sliced(runStart).toUtf8();
    return out;
}

bool hasEscapedBytes(const QString& path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path.at(i).unicode();
        if (c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !path.at(i - 1).isHighSurrogate()))
            return true;
    }
    return false;
}

QString displayText(const QString& path)
{
    if (!hasEscapedBytes(path))
        return path;
    return QString::fromUtf8(encode(path)); // fromUtf8 shows each bad byte as U+FFFD
}

// Built from the name's bytes: QUrl::fromLocalFile (Qt 6.4) loses the low
// surrogate of a supplementary-plane noncharacter such as U+10FFFF, so two
// names would share one URL. The characters left bare are those
// fromLocalFile leaves bare, so that other names get the same URL as there.
QUrl fileUrl(const QString& path)
{
    if (path.isEmpty())
        return {};
    // No authority for a relative path, which would read as a host.
    QByteArray encoded = path.startsWith(QLatin1Char('/')) ? "file://" : "file:";
    encoded += encode(path).toPercentEncoding("/!$&'()*+,;=:@[]");
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QString localPath(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    const QString path = urlPath(url);
    // As toLocalFile gives it: a host stays in the path, so that a URL of
    // another machine never names a local item.
    const QString host = url.host();
    return host.isEmpty() ? path : QStringLiteral("//") + host + path;
}

QString urlPath(const QUrl& url)
{
    return decode(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QString canonical(const QString& path)
{
    const QByteArray encoded = encode(path);
    if (encoded.isEmpty() || encoded.contains('\0'))
        return {};
    char* resolved = ::realpath(encoded.constData(), nullptr);
    if (!resolved)
        return {};
    QString result = decode(resolved);
    std::free(resolved);
    return result;
}

} // namespace tarnwick::platform::Paths
