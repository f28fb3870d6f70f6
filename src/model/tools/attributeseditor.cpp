/*
 * Lists, edits, exports and removes the extended attributes of one target item. The selection is
 * kept as a shown name and looked up in the last list read, and populate() copies that attribute's
 * bytes into the name and value fields in the current encoding. Typing changes only these fields
 * until save() decodes the value, writes it and reads the list again, so that the selection finds
 * the new bytes. Export and removal finish in dialog callbacks, which check that the editor still
 * exists. Failures end up in the message, followed by changed().
 */
#include "model/tools/attributeseditor.h"

#include "model/window/windowservices.h"
#include "platform/atomicfile.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"

#include <QPointer>
#include <QStringDecoder>

namespace tarnwick::model {

namespace {

const QString userPrefix = QStringLiteral("user.");

// Strict: a byte sequence that is not UTF-8 gives nothing.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error too; a stateful decoder
    // would hold it back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Standard Base64 with padding, white space anywhere ignored.
std::optional<QByteArray> strictBase64(const QString& text)
{
    QByteArray compact;
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        // Must come before the cast to char, which drops the high bits: U+0141 would otherwise
        // turn into 0x41, a valid "A".
        if (c.unicode() > 0x7f)
            return std::nullopt;
        compact.append(char(c.unicode()));
    }
    // Qt's decoder accepts missing padding, so the length is checked here: "QUI=" gives the two
    // bytes "AB", while "QUI" is refused. Empty text passes and gives empty bytes.
    if (compact.size() % 4 != 0)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

const QString AttributesEditor::utf8 = QStringLiteral("UTF-8");
const QString AttributesEditor::base64 = QStringLiteral("Base64");

AttributesEditor::AttributesEditor(
    std::optional<QUrl> target, std::shared_ptr<WindowDialogs> dialogs, QObject* parent)
    : QObject(parent)
    , m_target(std::move(target))
    , m_dialogs(std::move(dialogs))
    , m_encoding(utf8)
{
}

QString AttributesEditor::shownName(const QString& stored)
{
    return userPrefix + stored;
}

QString AttributesEditor::storedName(const QString& typed)
{
    // One prefix is removed, so "user.note" and "note" both give "note", and shownName() turns
    // either back into "user.note".
    if (typed.startsWith(userPrefix))
        return typed.mid(userPrefix.size());
    // "security.x", "trusted.x", "system.x" stay as typed and are refused by
    // the service; anything else goes under "user.".
    return typed;
}

void AttributesEditor::setName(const QString& name)
{
    m_name = name;
    emit changed();
}

void AttributesEditor::setValue(const QString& value)
{
    m_value = value;
    emit changed();
}

// The pointer leads into m_attributes and is good only until reload() replaces that list. Null
// means that nothing is selected or that the selected name is not in the list.
const storage::ExtendedAttribute* AttributesEditor::selectedAttribute() const
{
    if (!m_selected)
        return nullptr;
    for (const auto& attribute : m_attributes)
        if (shownName(attribute.name) == *m_selected)
            return &attribute;
    return nullptr;
}

void AttributesEditor::select(const std::optional<QString>& shownName)
{
    // Choosing the same row again must not refill the fields, or it would discard a value being
    // typed.
    const bool different = shownName != m_selected;
    m_selected = shownName;
    if (different)
        populate();
    emit changed();
}

void AttributesEditor::setEncoding(const QString& encoding)
{
    const bool different = encoding != m_encoding;
    m_encoding = encoding;
    // With a selection, a new encoding shows the stored bytes afresh and drops unsaved typing.
    // Without one, populate() returns early, so the typed text stays and is merely read in the new
    // encoding by save().
    if (different)
        populate();
    emit changed();
}

void AttributesEditor::populate()
{
    const auto* attribute = selectedAttribute();
    if (!attribute)
        return;
    m_name = shownName(attribute->name);
    if (m_encoding == utf8) {
        // A NUL is valid UTF-8 but cannot be edited sensibly as text, so such bytes take the
        // Base64 path as well.
        if (const auto text = strictUtf8(attribute->data); text && !text->contains(QChar(0))) {
            m_value = *text;
            return;
        }
    }
    // Bytes that are no text show as Base64, and the picker follows.
    m_encoding = base64;
    m_value = QString::fromLatin1(attribute->data.toBase64());
}

void AttributesEditor::reload()
{
    if (!m_target)
        return;
    // If listing fails, the earlier list stays in place and only the message changes.
    try {
        m_attributes = storage::ExtendedAttributes::list(*m_target);
    } catch (const std::exception& error) {
        m_message = platform::describe(error);
    }
    emit changed();
}

void AttributesEditor::newAttribute()
{
    m_selected.reset();
    m_name.clear();
    m_value.clear();
    emit changed();
}

void AttributesEditor::save()
{
    if (!m_target)
        return;
    QByteArray bytes;
    // The value is decoded before anything is written, so malformed Base64 leaves the stored
    // attribute as it was.
    if (m_encoding == utf8) {
        bytes = m_value.toUtf8();
    } else if (const auto decoded = strictBase64(m_value)) {
        bytes = *decoded;
    } else {
        m_message = QStringLiteral("Invalid Base64 data.");
        emit changed();
        return;
    }
    const QString stored = storedName(m_name);
    try {
        storage::ExtendedAttributes::write(stored, bytes, *m_target);
    } catch (const std::exception& error) {
        m_message = platform::describe(error);
        emit changed();
        return;
    }
    // The list must be read again before the selection moves, because populate() looks the saved
    // name up in it. When the name was already selected, the fields keep what was typed.
    reload();
    const QString saved = shownName(stored);
    const bool different = m_selected != saved;
    m_selected = saved;
    m_message = QStringLiteral("Saved.");
    if (different)
        populate();
    emit changed();
}

void AttributesEditor::exportBytes()
{
    const auto* attribute = selectedAttribute();
    if (!attribute || !m_dialogs)
        return;
    // The bytes are copied into the callback, since the list or the selection may change while the
    // panel is open. What gets written is the value as it was when the panel was requested.
    m_dialogs->chooseSaveFile(shownName(attribute->name) + QStringLiteral(".bin"),
        [self = QPointer(this), bytes = attribute->data](std::optional<QUrl> chosen) {
            if (!self || !chosen)
                return;
            if (const auto failure = platform::writeFileAtomically(platform::Paths::localPath(*chosen), bytes)) {
                self->m_message = *failure;
                emit self->changed();
            }
        });
}

void AttributesEditor::remove()
{
    if (!m_target || !m_selected || !m_dialogs)
        return;
    Question question;
    question.message
        = shared::NativeLocalization::text(QStringLiteral("Remove ‘") + shared::visibleName(*m_selected) + QStringLiteral("’?"));
    question.informative = shared::NativeLocalization::text(
        QStringLiteral("This removes the attribute from this file. Export its bytes first if you need a backup."));
    question.buttons = {shared::NativeLocalization::text(QStringLiteral("Cancel")),
        shared::NativeLocalization::text(QStringLiteral("Remove"))};
    // Both indexes point at "Cancel", the first button. The callback acts only on answer 1,
    // "Remove", so this order and that test must change together.
    question.defaultButton = 0;
    question.cancelButton = 0;
    m_dialogs->ask(question, [self = QPointer(this), name = *m_selected](int answer) {
        // The answer may come after the selection has moved on; removal goes ahead only if the
        // name asked about is still the selected one.
        if (!self || answer != 1 || !self->m_target || self->m_selected != name)
            return;
        try {
            storage::ExtendedAttributes::remove(storedName(name), *self->m_target);
        } catch (const std::exception& error) {
            self->m_message = platform::describe(error);
            emit self->changed();
            return;
        }
        self->m_selected.reset();
        self->m_name.clear();
        self->m_value.clear();
        self->reload();
    });
}

} // namespace tarnwick::model
