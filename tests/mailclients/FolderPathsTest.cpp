/*
 * Tests the folder path helpers. Stored paths split on '/' or '\x01' into names, empty pieces are
 * dropped, and unsafe paths are refused with an error. FolderPathOf builds the stored form, and
 * ShownFolderPath shows it with slashes. The modified UTF-7 names are checked for an exact round
 * trip and for refusal of malformed text.
 */
#include "mailclients/FolderPaths.h"

#include <gtest/gtest.h>

TEST(FolderPaths, StoredPathsSplitIntoNamesOrAreRefused)
{
    struct Case {
        const char *stored;
        const char *names;  // joined with "|"; nullptr: refused
    };
    // Refusal covers: no names at all; whole "." or ".." pieces; backslashes; drive-style colons;
    // and control characters such as newline and DEL.
    const Case cases[] = {
        {"/Personal Folders/Inbox", "Personal Folders|Inbox"},
        {"\x01Personal Folders\x01Inbox", "Personal Folders|Inbox"},
        {"Inbox", "Inbox"},
        {"//Archive///2024/", "Archive|2024"},
        {"/Caf\xc3\xa9 & Co", "Caf\xc3\xa9 & Co"},
        {"/a..b/...", "a..b|..."},  // only whole pieces "." and ".." climb
        {"", nullptr},
        {"/", nullptr},
        {"\x01\x01", nullptr},
        {"/Inbox/../../etc", nullptr},
        {"..", nullptr},
        {"./Inbox", nullptr},
        {"/Inbox/..\\..\\etc", nullptr},
        {"C:/Windows", nullptr},
        {"/Inbox/c:", nullptr},
        {"/In\nbox", nullptr},
        {"/In\x7f", nullptr},
    };
    for (const Case &c : cases) {
        QString error;
        const auto names = SplitStoredFolderPath(QString::fromUtf8(c.stored), &error);
        // A refused path must return no names and must also fill in the error text.
        if (!c.names) {
            EXPECT_FALSE(names.has_value()) << c.stored;
            EXPECT_FALSE(error.isEmpty()) << c.stored;
        } else {
            ASSERT_TRUE(names.has_value()) << c.stored << ": " << error.toStdString();
            EXPECT_EQ(names->join(QLatin1Char('|')), QString::fromUtf8(c.names)) << c.stored;
        }
    }
}

TEST(FolderPaths, PathsAreShownWithSlashes)
{
    EXPECT_EQ(FolderPathOf({QStringLiteral("Personal Folders"), QStringLiteral("Inbox")}),
              QStringLiteral("\u0001Personal Folders\u0001Inbox"));
    EXPECT_EQ(ShownFolderPath(FolderPathOf({QStringLiteral("Personal Folders"), QStringLiteral("Inbox")})),
              QStringLiteral("/Personal Folders/Inbox"));
}

TEST(FolderPaths, ModifiedUtf7RoundTrips)
{
    struct Case {
        const char *name;
        const char *encoded;
    };
    const Case cases[] = {
        {"Sent", "Sent"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"R&D", "R&-D"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "&ZeVnLIqe-"},
        {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xc3\xa9t\xc3\xa9 & \xc3\xa9t\xc3\xa9", "&AOk-t&AOk- &- &AOk-t&AOk-"},
        {"\xf0\x9f\x93\xa7 Mail", "&2D3c5w- Mail"},  // outside the BMP: a surrogate pair
    };
    // Each name must encode to exactly the given text and decode back unchanged.
    for (const Case &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(EncodeModifiedUtf7(name), QString::fromLatin1(c.encoded)) << c.name;
        EXPECT_EQ(DecodeModifiedUtf7(QString::fromLatin1(c.encoded)), name) << c.encoded;
    }
}

TEST(FolderPaths, MalformedModifiedUtf7IsRefused)
{
    // Refused forms: an unterminated shift, a character outside the base64 set, a shift cut short,
    // and raw non-ASCII text. Each gives an empty optional.
    for (const char *encoded : {"&ZeVnLIqe", "&Jjo!-", "&AGE-", "&ZeVnLIq-", "Entw\xc3\xbcrfe"})
        EXPECT_FALSE(DecodeModifiedUtf7(QString::fromUtf8(encoded)).has_value()) << encoded;
}
