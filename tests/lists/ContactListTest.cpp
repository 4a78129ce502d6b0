/*
 * Tests the list data source over two contact stores: a folder tree of vCard files under a root
 * saved in the settings, and a single vCard file whose categories serve as groups. SetUp saves the
 * root and each kind's selected field names before any list is built, so every KSTDataSource
 * opened in a test sees them. folderList points a list at the folder kind, with the table naming a
 * folder below the root. The helpers write raw cards to disk and parse the files back, so each
 * test checks both what the list reports through its cursor and what it left in the files.
 */
#include "ListTestSupport.h"

#include "core/Settings.h"
#include "lists/KSTActAccess.h"
#include "lists/KSTOutlookAccess.h"
#include "mailclients/VCard.h"

#include <QDir>
#include <QFile>

namespace {

// Wraps property lines in a version 3.0 card; nothing is added between the given lines, so each
// must already end in CRLF.
QByteArray card(const QByteArray &lines)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n";
}

// Creates the parent folders first, so a card can land in a folder that did not exist yet; an
// ASSERT failure here returns from this helper only, not from the calling test.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// A file that cannot be opened gives an empty list, so a card deleted from disk reads as no cards
// instead of failing in the helper.
QList<VCard> readCards(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? ParseVCards(file.readAll()) : QList<VCard>();
}

// Walks the whole list from its first row and leaves the cursor at the end, so a caller that goes
// on reading must move back first.
QStringList column(KSTDataSource &list, const QString &field)
{
    QStringList values;
    for (list.MoveFirst(); !list.Eof(); list.MoveNext())
        values << list.Fields().item(field)->Text();
    return values;
}

} // namespace

class ContactListTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // Saved before any list opens; the three field names saved for the folder kind are the
        // ones FieldNames reports first in the first test.
        root = home.file(QStringLiteral("contacts"));
        SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("ContactsRoot"), root);
        SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("SelectedFields"),
                    QStringLiteral("Email1Address;FirstName;LastName;"));
        SaveSetting(kProgramTitle, QStringLiteral("ActOptions"), QStringLiteral("SelectedFields"),
                    QStringLiteral("EmailAddress;First Name;Last Name;"));
    }

    void folderList(KSTDataSource &list, const QString &table)
    {
        list.Location = kOutlookSourceName;
        list.DatabaseType = kOutlookSourceName;
        list.Table = table;
    }

    ScriptedPrompts prompts;
    QString root;
};

TEST_F(ContactListTest, AContactFolderIsReadEditedAndWrittenThroughTheList)
{
    const QString folder = root + QStringLiteral("/Work/Customers");
    // Ann's card carries a property the list has no field for; it must still be in the file after
    // the edit, so a save rewrites only the fields the list knows.
    writeFile(folder + QStringLiteral("/ann.vcf"),
              card("UID:ann\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nX-SOCIALPROFILE;TYPE=x:https://x\r\n"));
    writeFile(folder + QStringLiteral("/bob.vcf"), card("UID:bob\r\nN:Brown;Bob;;;\r\nEMAIL:bob@example.org\r\n"));

    KSTDataSource list;
    folderList(list, QStringLiteral("Work\u0001Customers"));
    ASSERT_TRUE(list.OpenDtb(QString()));
    ASSERT_EQ(list.RecordCount(), 2);
    EXPECT_EQ(list.FieldNames().mid(0, 3), (QStringList{"Email1Address", "FirstName", "LastName"}));
    EXPECT_EQ(column(list, QStringLiteral("Email1Address")), (QStringList{"ann@example.org", "bob@example.org"}));

    // An edit and the follow-up state, the way the viewer and the follow-up engine save them.
    list.MoveFirst();
    ASSERT_TRUE(list.Edit());
    list.PushData(QStringLiteral("FirstName"), QStringLiteral("Anne-Marie \u00e9\u20ac"));
    list.SetOrbelFollowUpProgress(QStringLiteral("Garden FollowUpProgress"), 3);
    // The time of day is given, but the reopened list reports the start of that day, so only the
    // date is kept.
    list.SetOrbelNextMailingDate(QStringLiteral("Garden NextMailingDate"), QDateTime(QDate(2027, 1, 31), QTime(10, 0)));
    list.SaveEntry();
    const VCard ann = readCards(folder + QStringLiteral("/ann.vcf")).value(0);
    // In the N property the second component is the given name, which is where the FirstName field
    // is written.
    EXPECT_EQ(ann.property(QStringLiteral("N"))->components().value(1), QStringLiteral("Anne-Marie \u00e9\u20ac"));
    EXPECT_EQ(ann.property(QStringLiteral("X-SOCIALPROFILE"))->value, QStringLiteral("https://x"));

    // A second list over the same folder proves the saved state comes from the files and not from
    // the first list's memory.
    KSTDataSource again;
    folderList(again, QStringLiteral("Work\u0001Customers"));
    ASSERT_TRUE(again.OpenDtb(QString()));
    EXPECT_EQ(again.GetOrbelFollowUpProgress(QStringLiteral("Garden FollowUpProgress")), 3);
    EXPECT_EQ(again.GetOrbelNextMailingDate(QStringLiteral("Garden NextMailingDate")), QDate(2027, 1, 31).startOfDay());
    EXPECT_EQ(again.Fields().item(QStringLiteral("FirstName"))->Text(), QStringLiteral("Anne-Marie \u00e9\u20ac"));
    // A card without the state reads as not started.
    again.MoveNext();
    EXPECT_EQ(again.GetOrbelFollowUpProgress(QStringLiteral("Garden FollowUpProgress")), 0);

    // A condition picks rows; a new row is a new card; deleting a row deletes its card.
    ASSERT_TRUE(list.OpenQuery(Conditions(QStringLiteral("-;Email1Address;=;bob@example.org")), QString()));
    ASSERT_EQ(list.RecordCount(), 1);
    list.DeleteEntry();
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/bob.vcf")));
    list.AddNew();
    list.PushData(QStringLiteral("Email1Address"), QStringLiteral("cy@example.org"));
    list.Update();
    // The <> test against an address no card has reopens the list over every card, including the
    // one just added.
    ASSERT_TRUE(list.OpenQuery(Conditions(QStringLiteral("-;Email1Address;<>;nobody")), QString()));
    QStringList addresses = column(list, QStringLiteral("Email1Address"));
    addresses.sort();   // cards come in the order of their file names
    EXPECT_EQ(addresses, (QStringList{"ann@example.org", "cy@example.org"}));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

TEST_F(ContactListTest, AFolderOutsideTheRootOrMissingIsRefused)
{
    QDir().mkpath(root + QStringLiteral("/Friends"));
    // A real folder outside the root exists, so the first case is refused for leaving the root and
    // not merely because its target is missing.
    QDir().mkpath(home.file(QStringLiteral("secret")));
    const struct {
        const char *table;
        const char *message;
    } cases[] = {
        {"..\u0001secret", "The contact folder '../secret' does not exist."},
        {"Friends/../..", "The contact folder 'Friends/../..' does not exist."},
        {"Nobody", "The contact folder 'Nobody' does not exist."},
    };
    for (const auto &c : cases) {
        KSTDataSource list;
        folderList(list, QString::fromUtf8(c.table));
        EXPECT_FALSE(list.OpenDtb(QString())) << c.table;
        EXPECT_EQ(prompts.texts().value(prompts.texts().size() - 1), QString::fromUtf8(c.message));
    }
    KSTDataSource empty;
    folderList(empty, QStringLiteral("Friends"));
    ASSERT_TRUE(empty.OpenDtb(QString()));
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(empty.RecordCount(), 0);
}

TEST_F(ContactListTest, AContactFileGroupIsACategoryAndDeletingLeavesTheContact)
{
    const QString file = home.file(QStringLiteral("crm.vcf"));
    writeFile(file, card("UID:1\r\nN:Lee;Ann;;;\r\nEMAIL:ann@example.org\r\nCATEGORIES:Customers,Friends\r\n")
                        + card("UID:2\r\nN:Vip;Val;;;\r\nEMAIL:val@example.org\r\nCATEGORIES:Customers/VIP\r\n")
                        + card("UID:3\r\nN:Other;Oz;;;\r\nEMAIL:oz@example.org\r\nCATEGORIES:Suppliers\r\nX-KEEP:me\r\n"));
    // Each category appears once and ordered by name rather than by first appearance, with a
    // subgroup as its own slash-joined entry.
    EXPECT_EQ(KSTActAccess::Groups(file), (QStringList{"Customers", "Customers/VIP", "Friends", "Suppliers"}));

    KSTDataSource group;
    group.Location = file;
    group.DatabaseType = kActSourceName;
    group.Table = KSTActAccess::GroupTableText(QStringLiteral("Customers"));
    ASSERT_TRUE(group.OpenDtb(QString()));
    // Val's Customers/VIP category does not count as plain Customers, so the group holds Ann
    // alone.
    EXPECT_EQ(column(group, QStringLiteral("EmailAddress")), (QStringList{"ann@example.org"}));

    KSTDataSource sub;
    sub.Location = file;
    sub.DatabaseType = kActSourceName;
    sub.Table = KSTActAccess::SubgroupTableText(QStringLiteral("Customers"), QStringLiteral("VIP"));
    ASSERT_TRUE(sub.OpenDtb(QString()));
    EXPECT_EQ(column(sub, QStringLiteral("First Name")), (QStringList{"Val"}));

    // Deleting the row takes the contact out of the group only.
    group.MoveFirst();
    // Ann's card keeps its Friends category and its place first in the file, and Oz's X-KEEP line
    // survives the rewrite.
    group.DeleteEntry();
    EXPECT_TRUE(group.Eof());
    QList<VCard> cards = readCards(file);
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0].text(QStringLiteral("CATEGORIES")), QStringLiteral("Friends"));
    EXPECT_EQ(cards[2].text(QStringLiteral("X-KEEP")), QStringLiteral("me"));

    // A new row joins the group.
    group.AddNew();
    group.PushData(QStringLiteral("EmailAddress"), QStringLiteral("new@example.org"));
    group.Update();
    cards = readCards(file);
    ASSERT_EQ(cards.size(), 4);
    EXPECT_EQ(cards[3].text(QStringLiteral("EMAIL")), QStringLiteral("new@example.org"));
    EXPECT_EQ(cards[3].text(QStringLiteral("CATEGORIES")), QStringLiteral("Customers"));

    // A group without members, and a table text that names no group.
    KSTDataSource none;
    none.Location = file;
    none.DatabaseType = kActSourceName;
    none.Table = KSTActAccess::GroupTableText(QStringLiteral("Nobody"));
    EXPECT_FALSE(none.OpenDtb(QString()));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("The ACT group that you have selected is empty and therefore cannot be used."));
    none.Table = QStringLiteral("Customers");
    EXPECT_FALSE(none.OpenDtb(QString()));
}
