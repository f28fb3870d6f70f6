// Fuzz target of settings documents, which users import from anywhere: any
// bytes are refused with an Error or give a document that passes its own
// checks again after it is written out and read back, and writes the same
// bytes. The first byte picks the bytes as they are, or a JSON object laid
// over the default document, so that most inputs get past the required keys.
// Links: tarnwick_model

#include "model/settings/settingsdocument.h"
#include "model/settings/settingsservice.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/userdefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>

using namespace tarnwick;

namespace {

const platform::Json& defaultDocument()
{
    static const platform::Json document = [] {
        static int argc = 1;
        static char name[] = "settingsdocument_fuzz";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
        static QTemporaryDir folder;
        const QString home = folder.path();
        platform::UserDefaults defaults(home + QStringLiteral("/defaults.json"));
        const model::SettingsService settings(defaults, {home, home + "/Desktop", home + "/Downloads",
            home + "/Documents", home + "/Pictures", home + "/Music", home + "/Videos"});
        return model::SettingsDocument::of(settings).toJson();
    }();
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2) {
        platform::Json patched = defaultDocument();
        try {
            patched.merge_patch(platform::parseJson(bytes));
        } catch (const platform::Error&) {
            return 0;
        }
        bytes = platform::dumpJson(patched);
    }
    QByteArray written;
    try {
        const model::SettingsDocument document = model::SettingsDocument::read(bytes);
        document.validate();
        written = document.text();
    } catch (const platform::Error&) {
        return 0;
    }
    // An accepted document is one the program itself can import again.
    try {
        const model::SettingsDocument again = model::SettingsDocument::read(written);
        again.validate();
        if (again.text() != written)
            __builtin_trap();
    } catch (const platform::Error&) {
        __builtin_trap();
    }
    return 0;
}
