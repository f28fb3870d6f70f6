/*
 * Checks the value types of remote accounts and listed items with no server involved: the raw
 * texts of the protocols, the JSON form of an account, equality, hash and identity of an item, and
 * the address text shown for an account. The JSON test starts from one whole account, which
 * `account()` parses afresh at each call, so that a test can damage its copy and the next case
 * still starts from a whole one.
 */
#include "remote/connectionstore.h"
#include "remote/remoterecords.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using remote::RemoteConnection;
using remote::RemoteItem;
using remote::RemoteProtocol;

namespace {

platform::Json account()
{
    return platform::Json::parse(R"({"id": "5B0E6C1A-2D1F-4C3B-9A0E-7F1D2C3B4A59", "name": "Work", "kind": "FTP over TLS",
        "host": "files.example", "port": 990, "username": "ada", "initialPath": "/pub"})");
}

} // namespace

TEST(RemoteProtocolTest, OnlyTheExactRawValuesNameAProtocol)
{
    EXPECT_EQ(platform::allCases<RemoteProtocol>(),
        (std::vector{RemoteProtocol::ftp, RemoteProtocol::ftps, RemoteProtocol::sftp}));
    EXPECT_EQ(remote::remoteProtocolFromRawValue(u"FTP over TLS"_qs), RemoteProtocol::ftps);
    EXPECT_EQ(remote::rawValue(RemoteProtocol::sftp), u"SFTP (SSH keys)"_qs);
    // An enumerator's own name, a changed capital and a leading space name no protocol: the lookup
    // neither folds case nor trims.
    for (const QString& text : {u"sftp"_qs, u"FTP Over TLS"_qs, u" FTP"_qs, u""_qs})
        EXPECT_FALSE(remote::remoteProtocolFromRawValue(text)) << text.toStdString();
}

TEST(RemoteConnectionTest, DecodesOnlyWholeAccountsAndRoundTrips)
{
    RemoteConnection decoded = RemoteConnection::fromJson(account());
    EXPECT_EQ(decoded.kind, RemoteProtocol::ftps);
    EXPECT_EQ(decoded.port, 990);
    EXPECT_EQ(decoded.initialPath, u"/pub"_qs);

    platform::Json withUnknown = account();
    withUnknown["colour"] = "blue";
    EXPECT_NO_THROW(RemoteConnection::fromJson(withUnknown));

    const platform::Json encoded = decoded.toJson();
    const RemoteConnection again = RemoteConnection::fromJson(encoded);
    // Compared field by field, so a field added to the account must be added to both lists or its
    // loss goes unnoticed.
    EXPECT_EQ(std::tie(again.id, again.name, again.kind, again.host, again.port, again.username, again.initialPath),
        std::tie(decoded.id, decoded.name, decoded.kind, decoded.host, decoded.port, decoded.username,
            decoded.initialPath));
    // Upper case without braces, unlike the default text of a QUuid.
    EXPECT_EQ(encoded["id"], "5B0E6C1A-2D1F-4C3B-9A0E-7F1D2C3B4A59");

    // A null stands for a missing key: the loop erases the key instead of storing null.
    const std::vector<std::pair<const char*, platform::Json>> damaged{
        {"initialPath", nullptr},
        {"port", "990"},
        {"kind", "sftp"},
        {"kind", "FTP OVER TLS"},
        {"id", "not a uuid"},
        {"username", 7},
    };
    for (const auto& [key, value] : damaged) {
        platform::Json json = account();
        if (value.is_null())
            json.erase(key);
        else
            json[key] = value;
        EXPECT_THROW(RemoteConnection::fromJson(json), platform::DecodingError) << key << " = " << value.dump();
    }
}

TEST(RemoteItemTest, EqualityCoversEveryFieldAndIdentityIsTheName)
{
    const RemoteItem item{u"a"_qs, false, 3, std::nullopt, u"644"_qs, u"0"_qs, u"0"_qs, std::nullopt};
    RemoteItem dated = item;
    // Second 0 is a date like any other and must differ from no date at all.
    dated.modified = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    EXPECT_NE(item, dated);
    EXPECT_EQ(item.id(), dated.id());

    RemoteItem link = item;
    // The optional now holds a null string, which is not the same as holding nothing.
    link.linkTarget = QString();
    EXPECT_NE(item, link) << "a link whose target is unknown is still a link";
    EXPECT_TRUE(link.isLink());
    EXPECT_NE(qHash(item), qHash(link));
    EXPECT_EQ(qHash(dated), qHash(RemoteItem(dated)));
}

TEST(RemoteConnectionTest, TheAddressTellsAccountsOnOneHostApart)
{
    // The colons of an IPv6 host need brackets, or the port could not be told from the host.
    const struct {
        QString host;
        std::int64_t port;
        QString user;
        QString expected;
    } cases[] = {
        {u"127.0.0.1"_qs, 2121, u"ann"_qs, u"ann@127.0.0.1:2121"_qs},
        {u"127.0.0.1"_qs, 21, u""_qs, u"127.0.0.1:21"_qs},
        {u"::1"_qs, 22, u"bo"_qs, u"bo@[::1]:22"_qs},
    };
    for (const auto& c : cases) {
        RemoteConnection connection;
        connection.host = c.host;
        connection.port = c.port;
        connection.username = c.user;
        EXPECT_EQ(remote::accountAddress(connection), c.expected);
    }
}
