// The properties sheet's Extended attributes page is the attributes editor
// for the one item it shows.

#include "views/windowtesting.h"

#include "views/properties/propertiesview.h"
#include "views/tools/attributesview.h"

#include <QTreeWidget>

#include <sys/xattr.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class PropertiesViewTest : public WindowFixture {};

} // namespace

TEST_F(PropertiesViewTest, TheExtendedAttributesPageEditsTheItemsAttributes)
{
    open({u"notes.txt"_qs});
    const QByteArray value = "draft";
    ASSERT_EQ(::lsetxattr(QFile::encodeName(file(u"notes.txt"_qs)).constData(), "user.status", value.constData(),
                  size_t(value.size()), 0),
        0);
    model::ToolRequest request;
    request.id = QUuid::createUuid();
    request.kind = model::ToolKind::properties;
    request.urls = {platform::Paths::fileUrl(file(u"notes.txt"_qs))};
    request.initialPage = u"Extended attributes"_qs;
    views::PropertiesView view(*window, request);
    view.resize(850, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The page is built again as the sheet loads: look the editor up each time.
    const auto editor = [&]() -> views::AttributesView* {
        for (auto* widget : view.findChildren<QWidget*>())
            if (auto* found = dynamic_cast<views::AttributesView*>(widget))
                return found;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return editor() && editor()->table()->topLevelItemCount() >= 1; }));
    QStringList names;
    for (int i = 0; i < editor()->table()->topLevelItemCount(); ++i)
        names << editor()->table()->topLevelItem(i)->text(0);
    EXPECT_TRUE(names.contains(u"user.status"_qs)) << names.join(u", "_qs).toStdString();
}
