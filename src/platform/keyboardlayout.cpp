/*
 * Compiles a keymap with xkbcommon, either from layout names or from an X server's core keyboard,
 * and looks up the characters its keys type. Both factories hand over a keymap only after checking
 * that it exists, so the lookups use it without a null test. The keymap is a snapshot: a later
 * layout change on the server needs a new ofX11 call.
 */
#include "platform/keyboardlayout.h"

#include <QByteArray>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace tarnwick::platform {

namespace {

using Context = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;

// Failures are answered by an absent layout; the library need not print them.
Context newContext()
{
    Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref);
    if (context)
        xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    return context;
}

std::shared_ptr<xkb_keymap> own(xkb_keymap* keymap)
{
    // A shared_ptr given a deleter calls it even for a null pointer, unlike a unique_ptr, so a
    // failed compile becomes an empty one.
    return keymap ? std::shared_ptr<xkb_keymap>(keymap, &xkb_keymap_unref) : nullptr;
}

} // namespace

KeyboardLayout::KeyboardLayout(std::shared_ptr<xkb_keymap> keymap)
    : m_keymap(std::move(keymap))
{
}

std::optional<KeyboardLayout> KeyboardLayout::named(const QString& layout, const QString& variant)
{
    const Context context = newContext();
    if (!context)
        return std::nullopt;
    // Named locals, because names holds bare pointers into them until the keymap is compiled.
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    // Fields left null make xkbcommon use its defaults for rules, model and options.
    xkb_rule_names names {};
    names.layout = layoutName.constData();
    names.variant = variantName.isEmpty() ? nullptr : variantName.constData();
    auto keymap = own(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // An unknown layout compiles to the default one instead of failing.
    if (!keymap || xkb_keymap_num_layouts(keymap.get()) == 0
        || QString::fromUtf8(xkb_keymap_layout_get_name(keymap.get(), 0)).isEmpty())
        return std::nullopt;
    return KeyboardLayout(std::move(keymap));
}

std::optional<KeyboardLayout> KeyboardLayout::ofX11(void* xcbConnection)
{
    auto* connection = static_cast<xcb_connection_t*>(xcbConnection);
    // The extension must be set up on the connection before the device and keymap are requested.
    // The connection stays the caller's and isn't closed here.
    if (!connection
        || !xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return std::nullopt;
    const Context context = newContext();
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (!context || device < 0)
        return std::nullopt;
    auto keymap
        = own(xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    return KeyboardLayout(std::move(keymap));
}

QString KeyboardLayout::character(quint32 keycode, int group, int level) const
{
    // xkbcommon wraps a group that is too high for a key into range, which would answer for
    // another group. A level the key lacks needs no test: it yields no symbols.
    if (group < 0 || level < 0 || group >= groupCount())
        return {};
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(
        m_keymap.get(), xkb_keycode_t(keycode), xkb_layout_index_t(group), xkb_level_index_t(level), &symbols);
    // Zero symbols means the key types nothing here, and several have no single character. The
    // array belongs to the keymap and isn't freed.
    if (count != 1)
        return {};
    const char32_t code = xkb_keysym_to_utf32(symbols[0]);
    // A symbol without a Unicode character converts to 0 and is dropped here, as is the space
    // (0x20).
    if (code <= 0x20 || code == 0x7f)
        return {};
    return QString::fromUcs4(&code, 1).toLower();
}

int KeyboardLayout::groupCount() const
{
    return int(xkb_keymap_num_layouts(m_keymap.get()));
}

} // namespace tarnwick::platform
