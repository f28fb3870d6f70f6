#pragma once
// What the program and the media metadata helper (tools/mediametadata) say
// to each other, in platform::HelperWire messages. Files travel only as the
// descriptors of the requests: the helper never sees a path.
//
//   'O' + the prepared copy's descriptor (read and write): the helper keeps
//       it as the output of the next 'W' and answers 'K'.
//   'Q' + the file's descriptor: the file's fields. Bytes: the kind.
//   'W' + the original's descriptor: writes the edited file into the kept
//       output (from its start, truncating it), syncs it and reads it back.
//       Bytes: the kind, u8 turn (0 none, 1 clockwise, 2 counter-clockwise),
//       u8 fields given, the fields.
//   answers: 'M' + fields (read from the file, or read back from the copy),
//            'F' + UTF-8 reason.
//
// The kind is the file's lower-case extension (u8 length, at most 16 bytes).
// Fields are six texts, each u32 length (little-endian) and UTF-8, in the
// order of MediaFields. Any thread.

#include "media/mediafields.h"
#include "platform/sandboxedhelper.h"

#include <QByteArray>

#include <optional>
#include <variant>

namespace tarnwick::media::metadataprotocol {

// The longest text a field may carry either way.
inline constexpr qsizetype maxFieldBytes = 64 * 1024;

enum class Turn { none = 0, clockwise = 1, counterClockwise = 2 };

struct WriteRequest {
    QByteArray kind;
    Turn turn = Turn::none;
    std::optional<MediaFields> fields;
};

platform::HelperMessage outputMessage();
platform::HelperMessage readMessage(const QByteArray& kind);
platform::HelperMessage writeMessage(const WriteRequest& request);
// nullopt for another kind or malformed bytes.
std::optional<QByteArray> parseRead(const platform::HelperMessage& message);
std::optional<WriteRequest> parseWrite(const platform::HelperMessage& message);

platform::HelperMessage answerMessage(const std::variant<MediaFields, QString>& answer);
// nullopt for a malformed answer.
std::optional<std::variant<MediaFields, QString>> parseAnswer(const platform::HelperMessage& message);

// The kind of a path: its lower-cased extension, empty when it has none or
// a longer one.
QByteArray kindOf(const QString& path);

} // namespace tarnwick::media::metadataprotocol
