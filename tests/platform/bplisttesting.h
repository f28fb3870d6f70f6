#pragma once
// A valid binary property list whose root lists `outer` references to one
// list of `inner` references to one ASCII text of `length` characters: a
// few kilobytes that a decoder copying every reference turns into
// outer * inner copies of the text.

#include <QByteArray>

namespace tarnwick::test {

inline QByteArray repeatedTextDocument(int outer, int inner, int length)
{
    QByteArray bytes("bplist00");
    const auto appendCount = [&](char marker, int count) {
        bytes.append(marker).append('\x11').append(char(count >> 8)).append(char(count & 0xFF));
    };
    QList<int> offsets;
    offsets.append(int(bytes.size()));
    appendCount('\xaf', outer);
    bytes.append(QByteArray(outer, '\x01'));
    offsets.append(int(bytes.size()));
    appendCount('\xaf', inner);
    bytes.append(QByteArray(inner, '\x02'));
    offsets.append(int(bytes.size()));
    appendCount('\x5f', length);
    bytes.append(QByteArray(length, 'x'));
    const int table = int(bytes.size());
    for (int offset : offsets)
        bytes.append(char(offset >> 8)).append(char(offset & 0xFF));
    bytes.append(6, '\0').append('\x02').append('\x01');
    for (quint64 value : {quint64(3), quint64(0), quint64(table)})
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xFF));
    return bytes;
}

} // namespace tarnwick::test
