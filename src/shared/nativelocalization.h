#pragma once
// Localization of every user-visible text.
//
// Code writes texts as English source texts and passes them through text()
// (counted texts through plural()) before showing them. The interface
// language is the user default "language" ("System" or absent: the system's
// preferred languages), read again on every call, so a change shows on the
// next lookup.
//
// A bundle is a folder (a Qt resource path such as ":/tarnwick/localization"
// or a folder on disk) holding one "<language>.lproj/Localizable.json" string
// table per language and "NativeTemplates.json", the English templates of
// composed texts. A table maps English source texts to their translation; a
// counted key maps to an object of plural categories ("zero", "one", "two",
// "few", "many", "other") whose texts hold "%d" for the count. The English
// table is the base of every language: a key missing from the chosen table is
// looked up in it, so the Linux wording of texts that name another system's
// facilities lives there in one place.
//
// Thread: every member may be called from any thread at the same time. One
// lock guards the bundle and the compiled templates; it is held only while
// configure() replaces them or a lookup copies them. Parsed tables are kept
// per file for the life of the process.

#include <QLocale>
#include <QString>

namespace tarnwick::shared {

class NativeLocalization {
public:
    NativeLocalization() = delete;

    // The program's own bundle, built into the program as a resource. Until
    // configure() runs, lookups use it without templates.
    static QString mainBundle();

    // Sets the bundle and loads its templates. A missing or malformed
    // templates file keeps the previous templates; the bundle is replaced
    // either way.
    static void configure(const QString& bundle = mainBundle());

    // The text to show for an English source text; the key itself when no
    // translation or template applies. Never fails.
    static QString text(const QString& english);

    // The counted text of key for count, formatted in locale(); the bare
    // decimal count when the key has no entry.
    static QString plural(const QString& key, qint64 count);

    // The locale of the chosen language, for numbers and dates shown in it.
    static QLocale locale();
    static bool isRightToLeft();
};

} // namespace tarnwick::shared
