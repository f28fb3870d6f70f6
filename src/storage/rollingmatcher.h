#pragma once
// Tests text that arrives in pieces against a search text: each piece is
// joined to the tail of the previous ones, so a match across a piece border
// is found while only a short tail is kept. Matching is the localized
// standard containment.

#include "platform/textmatching.h"

#include <QString>

#include <algorithm>

namespace tarnwick::storage {

class RollingMatcher {
public:
    explicit RollingMatcher(const QString& needle)
        : m_needle(needle)
        , m_window(std::max<qsizetype>(256, 4 * needle.size()))
    {
    }

    bool feed(QStringView piece)
    {
        QString joined;
        joined.reserve(m_carry.size() + piece.size());
        joined.append(m_carry).append(piece);
        if (platform::TextMatching::localizedStandardContains(joined, m_needle))
            return true;
        qsizetype start = std::max<qsizetype>(0, joined.size() - m_window);
        if (start > 0 && joined.at(start).isLowSurrogate())
            --start;
        m_carry = joined.mid(start);
        return false;
    }

private:
    const QString& m_needle;
    qsizetype m_window;
    QString m_carry;
};

} // namespace tarnwick::storage
