#include "platform/textmatching.h"

#include <QLocale>

#include <unicode/ucol.h>
#include <unicode/usearch.h>

#include <memory>

namespace tarnwick::platform::TextMatching {

namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

CollatorPtr openCollator(UColAttributeValue strength, bool numeric)
{
    const QByteArray locale = QLocale::system().name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr collator(ucol_open(locale == "C" ? "" : locale.constData(), &status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator.reset(ucol_open("", &status));
    }
    if (collator) {
        ucol_setStrength(collator.get(), strength);
        if (numeric)
            ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    return collator;
}

// Collators are not safe to share between threads: one set per thread.
UCollator* standardCollator()
{
    thread_local CollatorPtr collator = openCollator(UCOL_TERTIARY, true);
    return collator.get();
}

UCollator* caseInsensitiveCollator()
{
    thread_local CollatorPtr collator = openCollator(UCOL_SECONDARY, false);
    return collator.get();
}

bool isAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

const UChar* chars(const QString& text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

int compareWith(UCollator* collator, const QString& a, const QString& b)
{
    if (!collator)
        return QString::compare(a, b, Qt::CaseInsensitive);
    return int(ucol_strcoll(collator, chars(a), int32_t(a.size()), chars(b), int32_t(b.size())));
}

// This thread's containment test: the primary collator and the search of
// the last needle. Opening a search analyses its needle, which costs far
// more than a test, and callers test many texts against one needle in a
// row (a filter over a listing, a search over labels); the first search of
// a process also builds the collator's expansion tables (milliseconds).
class Containment {
public:
    Containment()
        : m_collator(openCollator(UCOL_PRIMARY, false))
    {
    }
    ~Containment()
    {
        // Before the collator it was opened from.
        if (m_search)
            usearch_close(m_search);
    }
    Containment(const Containment&) = delete;
    Containment& operator=(const Containment&) = delete;

    // The search of the needle set to the text, nullptr when ICU fails.
    UStringSearch* searchIn(const QString& text, const QString& needle)
    {
        if (!m_collator)
            return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        if (m_search && m_needle == needle) {
            usearch_setText(m_search, chars(text), int32_t(text.size()), &status);
            return U_SUCCESS(status) ? m_search : nullptr;
        }
        if (m_search)
            usearch_close(m_search);
        // ICU keeps pointers to the needle, not a copy: ours stays with it.
        m_needle = needle;
        m_search = usearch_openFromCollator(chars(m_needle), int32_t(m_needle.size()), chars(text),
            int32_t(text.size()), m_collator.get(), nullptr, &status);
        if (U_FAILURE(status)) {
            if (m_search)
                usearch_close(m_search);
            m_search = nullptr;
        }
        return m_search;
    }

private:
    CollatorPtr m_collator;
    QString m_needle;
    UStringSearch* m_search = nullptr;
};

Containment& containment()
{
    thread_local Containment own;
    return own;
}

} // namespace

bool localizedStandardContains(const QString& text, const QString& needle)
{
    if (needle.isEmpty())
        return false;
    // Plain ASCII needs no collation: folding case is all primary strength
    // does to it, and names are mostly ASCII.
    if (isAscii(needle) && isAscii(text))
        return text.contains(needle, Qt::CaseInsensitive);
    if (text.isEmpty())
        return false;
    UStringSearch* search = containment().searchIn(text, needle);
    if (!search)
        return text.contains(needle, Qt::CaseInsensitive);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t found = usearch_first(search, &status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
}

void prepareContainment()
{
    containment().searchIn(QStringLiteral("\u00e9"), QStringLiteral("\u00e9"));
}

int localizedStandardCompare(const QString& a, const QString& b)
{
    return compareWith(standardCollator(), a, b);
}

QByteArray localizedStandardSortKey(const QString& text)
{
    UCollator* collator = standardCollator();
    if (!collator)
        return text.toCaseFolded().toUtf8();
    QByteArray key(qsizetype(text.size()) * 4 + 16, Qt::Uninitialized);
    int32_t length = ucol_getSortKey(
        collator, chars(text), int32_t(text.size()), reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    if (length > key.size()) {
        key.resize(length);
        length = ucol_getSortKey(
            collator, chars(text), int32_t(text.size()), reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    }
    // The key ends in a NUL that the comparison need not see. A copy of its
    // own length: a pane keeps a key per item, and the buffer is four times
    // the text.
    return QByteArray(key.constData(), std::max<int32_t>(length - 1, 0));
}

bool localizedCaseInsensitiveEquals(const QString& a, const QString& b)
{
    if (isAscii(a) && isAscii(b))
        return a.compare(b, Qt::CaseInsensitive) == 0;
    return compareWith(caseInsensitiveCollator(), a, b) == 0;
}

int localizedCaseInsensitiveCompare(const QString& a, const QString& b)
{
    return compareWith(caseInsensitiveCollator(), a, b);
}

} // namespace tarnwick::platform::TextMatching
