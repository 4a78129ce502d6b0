/*
 * Checks how contact groups and contact folders are listed and turned into a campaign's data
 * source, both through the tree functions directly and through the creation and options dialogs.
 * SetUp points the contacts-root setting at a temporary folder and writes a vCard file whose
 * CATEGORIES lines give the groups. whenModalShows handlers are registered before the call that
 * opens a dialog, because that call blocks while the dialog is modal. A handler for a dialog
 * opened from inside another dialog is registered within the outer handler.
 */
#include "lists/ContactListChoice.h"

#include "core/Settings.h"
#include "lists/KSTActAccess.h"
#include "lists/KSTDataSource.h"
#include "ui/DlgChooseContactList.h"
#include "ui/DlgNewCampaign.h"
#include "ui/MyToolBarButton.h"
#include "ui/UCListControl.h"
#include "ui/frmSettings.h"

#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Builds one vCard 3.0 record with CRLF line ends. The UID is also used as FN, and CATEGORIES is
// left out when categories is empty.
QByteArray card(const char *uid, const char *email, const char *categories)
{
    QByteArray lines = QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:") + uid + "\r\nFN:" + uid + "\r\nEMAIL:" + email + "\r\n";
    if (*categories)
        lines += QByteArray("CATEGORIES:") + categories + "\r\n";
    return lines + "END:VCARD\r\n";
}

// Creates missing parent folders first. A failed open fails the current test through ASSERT_TRUE,
// which returns from this void function.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Every node as "indent name = shown table text", depth first.
QStringList described(const QList<ContactListNode> &nodes, int depth = 0)
{
    QStringList lines;
    for (const ContactListNode &node : nodes) {
        // Two spaces of indent per depth level, so the expected lists show the tree's shape.
        lines << QString(depth * 2, QLatin1Char(' ')) + node.name + QStringLiteral(" = ") + ShownContactTable(node.tableText);
        lines += described(node.children, depth + 1);
    }
    return lines;
}

// Opens the campaign's list with its type, file, table and password, and returns the record count,
// or -1 if it cannot be opened.
qint64 recordsOf(const FollowUpList &campaign)
{
    KSTDataSource list;
    list.DatabaseType = campaign.DatabaseType;
    list.Location = campaign.DatabaseFile;
    list.Table = campaign.DatabaseTable;
    return list.OpenDtb(campaign.DatabasePassword) ? list.RecordCount() : -1;
}

// Picks the node of that name in the chooser once it shows, then OK.
void chooseInTree(const QString &name)
{
    // Exactly one item of that name must exist anywhere in the tree. It is made current before OK
    // is clicked.
    whenModalShows(QStringLiteral("DlgChooseContactList"), [name](QWidget *dialog) {
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("tvwLists"));
        ASSERT_TRUE(tree);
        const QList<QTreeWidgetItem *> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1) << qPrintable(name);
        tree->setCurrentItem(found.constFirst());
        clickOk(dialog);
    });
}

// The existing-data page with one option chosen and, for a database, its file.
void fillExistingData(const char *option, const QString &file)
{
    // option is the object name of the radio button to click. file goes into txtFile even when
    // empty.
    whenModalShows(QStringLiteral("DlgExistingData"), [option, file](QWidget *dialog) {
        dialog->findChild<QRadioButton *>(QLatin1String(option))->click();
        dialog->findChild<QLineEdit *>(QStringLiteral("txtFile"))->setText(file);
        clickOk(dialog);
    });
}

class ContactListChoiceTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // The contacts root is stored in the settings, so the folder listing finds it there.
        root = home.file(QStringLiteral("contacts"));
        SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("ContactsRoot"), root);
        database = home.file(QStringLiteral("crm.vcf"));
        // ann is in Customers and Customers/Gold, bob in Customers, cy in Partners/EU and in a
        // group whose name holds an escaped comma, and dee in no group.
        writeFile(database, card("ann", "ann@example.org", "Customers,Customers/Gold")
                                + card("bob", "bob@example.org", "Customers")
                                + card("cy", "cy@example.org", "Partners/EU,Caf\\,\u00e9 Cr\u00e8me")
                                + card("dee", "dee@example.org", ""));
    }

    ScriptedPrompts prompts;
    QString root, database;
};

TEST(ContactGroupTree, EveryNodeOpensTheCategoryItStandsFor)
{
    // Inputs include a lowercase top level, a three-level path and punctuation. Paths with a
    // leading, trailing or doubled slash are absent from the expected tree. Top levels sort
    // without regard to case, and each shown table names the node and then its ancestors from the
    // top.
    const QStringList categories = {QStringLiteral("partners/EU"), QStringLiteral("Customers"),
                                    QStringLiteral("Customers/Gold"), QStringLiteral("Customers/Gold/2027"),
                                    QStringLiteral("Zoë's \u20ac; club"), QStringLiteral("/Stray"),
                                    QStringLiteral("Trail/"), QStringLiteral("a//b")};
    const QList<ContactListNode> tree = ContactGroupTree(categories);
    EXPECT_EQ(described(tree), (QStringList{
                                   QStringLiteral("Customers = Customers/Customers"),
                                   QStringLiteral("  Gold = Gold/Customers"),
                                   QStringLiteral("    2027 = 2027/Customers/Gold"),
                                   QStringLiteral("partners = partners/partners"),
                                   QStringLiteral("  EU = EU/partners"),
                                   QStringLiteral("Zoë's \u20ac; club = Zoë's \u20ac; club/Zoë's \u20ac; club"),
                               }));
    // What the list opens for each node is the category it was made from.
    const std::function<void(const QList<ContactListNode> &, const QString &)> check =
        [&check](const QList<ContactListNode> &nodes, const QString &path) {
            // check is a std::function so the lambda can call itself. It rebuilds each category
            // from the parent path and requires CategoryOf to return it from the node's tableText.
            for (const ContactListNode &node : nodes) {
                const QString category = path.isEmpty() ? node.name : path + QLatin1Char('/') + node.name;
                EXPECT_EQ(KSTActAccess::CategoryOf(node.tableText), category);
                check(node.children, category);
            }
        };
    check(tree, QString());
}

TEST_F(ContactListChoiceTest, GroupsAndFoldersAreListedOrTheReasonGiven)
{
    // The escaped comma in cy's category stays inside one group name instead of splitting it.
    EXPECT_EQ(described(ListContactGroups(database).nodes),
              (QStringList{QStringLiteral("Caf,\u00e9 Cr\u00e8me = Caf,\u00e9 Cr\u00e8me/Caf,\u00e9 Cr\u00e8me"),
                           QStringLiteral("Customers = Customers/Customers"), QStringLiteral("  Gold = Gold/Customers"),
                           QStringLiteral("Partners = Partners/Partners"), QStringLiteral("  EU = EU/Partners")}));

    // The dot-folder is absent from the expected listing.
    for (const char *folder : {"Work/Clients", "Work/Suppliers", "friends", ".vdirsyncer/status"})
        ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder)));
    // A link from Work/Loop back to Work makes a cycle, and Loop does not appear in the expected
    // listing.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/Work"), root + QStringLiteral("/Work/Loop")));
    const ContactListTree folders = ListContactFolders(root);
    EXPECT_TRUE(folders.problem.isEmpty());
    EXPECT_EQ(described(folders.nodes), (QStringList{QStringLiteral("friends = friends"), QStringLiteral("Work = Work"),
                                                     QStringLiteral("  Clients = Work/Clients"),
                                                     QStringLiteral("  Suppliers = Work/Suppliers")}));
    EXPECT_EQ(folders.nodes[1].children[0].tableText, QStringLiteral("Work\u0001Clients"));

    const QString noGroups = home.file(QStringLiteral("plain.vcf"));
    writeFile(noGroups, card("eve", "eve@example.org", ""));
    const QString empty = home.file(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    // Each refused listing has no nodes and a problem text that names the file or folder.
    const struct {
        ContactListTree tree;
        QString problem;
    } refused[] = {
        {ListContactGroups(home.file(QStringLiteral("missing.vcf"))),
         QStringLiteral("Could not open '") + home.file(QStringLiteral("missing.vcf")) + QLatin1Char('\'')},
        {ListContactGroups(noGroups),
         QStringLiteral("Your ACT! database does not contain any group. Please create a group and assign records to it.")},
        {ListContactFolders(home.file(QStringLiteral("nowhere"))),
         QStringLiteral("The folder of contact folders '") + home.file(QStringLiteral("nowhere"))
             + QStringLiteral("' does not exist. Please choose it in the Outlook options.")},
        {ListContactFolders(empty),
         QStringLiteral("There is no contact folder in '") + empty + QStringLiteral("'. Please create one with your address book.")},
    };
    for (const auto &c : refused) {
        EXPECT_TRUE(c.tree.nodes.isEmpty());
        EXPECT_EQ(c.tree.problem, c.problem);
    }
}

TEST_F(ContactListChoiceTest, AGroupChosenOnTheExistingDataPageBecomesTheCampaignsList)
{
    auto campaign = FollowUpList::NewCampaign(QStringLiteral("Gold club"));
    GuiCampaignCreation view(nullptr);
    // Both handlers are queued before ChooseExistingData opens the existing-data page and then the
    // chooser.
    fillExistingData("optContactGroup", database);
    chooseInTree(QStringLiteral("Gold"));
    ASSERT_TRUE(view.ChooseExistingData(*campaign));
    EXPECT_EQ(campaign->DatabaseType, kActSourceName);
    EXPECT_EQ(campaign->DatabaseFile, database);
    EXPECT_EQ(campaign->DatabaseTable, QStringLiteral("Gold\u0001Customers"));
    EXPECT_EQ(campaign->FollowUpAddress, QStringLiteral("EmailAddress"));
    // For this source the follow-up fields are set to -Automatic-.
    EXPECT_EQ(campaign->FollowUpProgress, QStringLiteral("-Automatic-"));
    EXPECT_EQ(campaign->NextFollowUp, QStringLiteral("-Automatic-"));
    EXPECT_TRUE(campaign->DatabaseTableList.contains(QStringLiteral("EmailAddress")));
    // Only ann is in Customers/Gold.
    EXPECT_EQ(recordsOf(*campaign), 1);
    EXPECT_TRUE(prompts.texts().isEmpty()) << qPrintable(prompts.texts().join(QLatin1Char('\n')));

    // A parent named only by its subgroups holds no contact of its own: refused, and the
    // campaign keeps its list.
    fillExistingData("optContactGroup", database);
    chooseInTree(QStringLiteral("Partners"));
    EXPECT_FALSE(view.ChooseExistingData(*campaign));
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("The ACT group that you have selected is empty and therefore cannot be used.")});
    EXPECT_EQ(campaign->DatabaseTable, QStringLiteral("Gold\u0001Customers"));
}

TEST_F(ContactListChoiceTest, AFolderChosenOnTheExistingDataPageBecomesTheCampaignsList)
{
    writeFile(root + QStringLiteral("/Work/Clients/ann.vcf"), card("ann", "ann@example.org", ""));
    writeFile(root + QStringLiteral("/Work/Clients/bob.vcf"), card("bob", "bob@example.org", ""));
    // cy's contact is outside the chosen folder, so the count below must leave it out.
    writeFile(root + QStringLiteral("/Friends/cy.vcf"), card("cy", "cy@example.org", ""));

    auto campaign = FollowUpList::NewCampaign(QStringLiteral("Clients"));
    GuiCampaignCreation view(nullptr);
    fillExistingData("optContactFolder", QString());
    chooseInTree(QStringLiteral("Clients"));
    ASSERT_TRUE(view.ChooseExistingData(*campaign));
    EXPECT_EQ(campaign->DatabaseType, kOutlookSourceName);
    // For the folder source the file holds the source name itself, not a path.
    EXPECT_EQ(campaign->DatabaseFile, kOutlookSourceName);
    EXPECT_EQ(campaign->DatabaseTable, QStringLiteral("Work\u0001Clients"));
    EXPECT_EQ(campaign->FollowUpAddress, QStringLiteral("Email1Address"));
    EXPECT_EQ(campaign->FollowUpProgress, QStringLiteral("-Automatic-"));
    EXPECT_EQ(recordsOf(*campaign), 2);

    // Cancel in the chooser changes nothing.
    fillExistingData("optContactFolder", QString());
    // Rejecting the chooser makes ChooseExistingData return false and leaves the campaign's table
    // as it was.
    whenModalShows(QStringLiteral("DlgChooseContactList"), [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    EXPECT_FALSE(view.ChooseExistingData(*campaign));
    EXPECT_EQ(campaign->DatabaseTable, QStringLiteral("Work\u0001Clients"));
    EXPECT_TRUE(prompts.texts().isEmpty()) << qPrintable(prompts.texts().join(QLatin1Char('\n')));
}

TEST_F(ContactListChoiceTest, SelectInTheAddressListOptionsTakesAContactFolder)
{
    writeFile(root + QStringLiteral("/Work/Clients/ann.vcf"), card("ann", "ann@example.org", ""));
    writeFile(root + QStringLiteral("/Work/Clients/bob.vcf"), card("bob", "bob@example.org", ""));
    // The settings window is shown and exposed so its commands and modal dialogs run as they would
    // for a user.
    frmSettings window(true);
    window.LoadSettings();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // A campaign with a new list, then its list options.
    prompts.queueInput(QStringLiteral("Clients"));
    prompts.queueAnswer(PromptAnswer::Ok);
    // The list-fields handler is registered inside the contact-source handler, because that dialog
    // opens only after the source page is accepted.
    whenModalShows(QStringLiteral("DlgContactSource"), [](QWidget *dialog) {
        whenModalShows(QStringLiteral("DlgListFields"), clickOk);
        clickOk(dialog);
    });
    window.Command(QStringLiteral("CreateCampaign"))->trigger();
    ASSERT_EQ(window.Panel()->HeadingText(), QStringLiteral("Clients"));

    QString shownTable;
    // Handlers nest in the order the dialogs open: the options, then the existing-data page
    // reached through cmdSelect, then the chooser, and last the options opened again on the new
    // list.
    whenModalShows(QStringLiteral("DlgAddressListOptions"), [&shownTable](QWidget *options) {
        whenModalShows(QStringLiteral("DlgExistingData"), [&shownTable](QWidget *page) {
            page->findChild<QRadioButton *>(QStringLiteral("optContactFolder"))->click();
            chooseInTree(QStringLiteral("Clients"));
            // The options open again on the list just chosen.
            whenModalShows(QStringLiteral("DlgAddressListOptions"), [&shownTable](QWidget *again) {
                shownTable = again->findChild<QLabel *>(QStringLiteral("lblTable"))->text();
                clickOk(again);
            });
            clickOk(page);
        });
        QTest::mouseClick(options->findChild<QPushButton *>(QStringLiteral("cmdSelect")), Qt::LeftButton);
    });
    window.Command(QStringLiteral("ListOptions"))->trigger();
    // The reopened options show the chosen folder as Work/Clients.
    EXPECT_EQ(shownTable, QStringLiteral("Work/Clients"));
    const auto campaign = window.GetSettings().item(0);
    ASSERT_TRUE(campaign);
    EXPECT_EQ(campaign->DatabaseTable, QStringLiteral("Work\u0001Clients"));
    EXPECT_EQ(campaign->DatabaseType, kOutlookSourceName);
    EXPECT_EQ(window.Panel()->RecordsText(), QStringLiteral("(2 records)"));
    // No text shown during the whole flow may contain these fragments of error or refusal wording.
    for (const QString &text : prompts.texts())
        EXPECT_FALSE(text.contains(QLatin1String("rror")) || text.contains(QLatin1String("not"))) << qPrintable(text);
}

} // namespace
