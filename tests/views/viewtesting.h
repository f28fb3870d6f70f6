#pragma once
// What the view tests share: one QApplication for the executable (offscreen
// platform), the installed icon theme, light and dark windows, and
// screenshots written into the build folder.

#include "views/look/fileicons.h"
#include "views/look/framestyle.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

namespace tarnwick::test {

inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "tarnwick-view-test";
    static char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
    views::FileIcons::useInstalledTheme();
    views::useFrameStyle();
}

// The window colours of the two appearances the program draws.
inline QPalette appearance(bool dark)
{
    QPalette palette = QApplication::palette();
    const QColor window = dark ? QColor(32, 32, 32) : QColor(243, 243, 243);
    const QColor text = dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, dark ? QColor(39, 39, 39) : QColor(Qt::white));
    palette.setColor(QPalette::Button, dark ? QColor(55, 55, 55) : QColor(Qt::white));
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        palette.setColor(role, text);
    return palette;
}

// Renders the widget into <build>/tests/screenshots/<name>.png and returns
// the path.
inline QString saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    return path;
}

class ViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
};

} // namespace tarnwick::test
