/*
 * Writes sample contact stores under a "contact-samples" subfolder of the target folder: one vCard
 * file with three cards, and three single-card files in nested folders. It then builds three
 * dialogs over them: the existing-data page, the group chooser and the folder chooser. picture
 * shows each dialog, grabs it into a PNG and writes its class, title and tree items to out. The
 * samples are deleted at the end. The result is true only if all three PNGs were saved.
 */
#include "ui/ContactListScreenshots.h"

#include "lists/ContactListChoice.h"
#include "ui/DlgChooseContactList.h"
#include "ui/DlgNewCampaign.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextStream>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// Runs the event loop ten times so that the show, layout and paint events queued for a new dialog
// are handled before it is grabbed.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

// Saves to folder/name and describes the dialog to out even when the save fails. Only the save
// result is returned. Tree items get two extra spaces when they have any parent, at every depth: a
// child under a child is printed with six spaces, the same as a direct child.
bool picture(QWidget &dialog, const QString &folder, const char *name, QTextStream &out)
{
    dialog.show();
    settle();
    const bool saved = dialog.grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
    out << name << ":\n  " << dialog.metaObject()->className() << " \"" << dialog.windowTitle() << "\"\n";
    if (const auto *tree = dialog.findChild<QTreeWidget *>()) {
        // QTreeWidgetItemIterator only accepts a non-const tree, hence the cast.
        for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(tree)); *it; ++it)
            out << "    " << QString(2 * ((*it)->parent() ? 1 : 0), QLatin1Char(' ')) << (*it)->text(0) << '\n';
    }
    dialog.hide();
    return saved;
}

// Creates missing parent folders first. A file that cannot be opened is skipped without a report,
// so it does not affect the value WriteContactListScreenshots returns.
void writeSample(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A vCard 3.0 record with CRLF line ends. The categories argument is written as one
// comma-separated CATEGORIES line, as given.
QByteArray card(const char *name, const char *email, const char *categories)
{
    return QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + "\r\nEMAIL:" + email + "\r\nCATEGORIES:" + categories
        + "\r\nEND:VCARD\r\n";
}

} // namespace

bool WriteContactListScreenshots(QWidget *parent, const QString &folder, QTextStream &out)
{
    const QString samples = QDir(folder).filePath(QStringLiteral("contact-samples"));
    const QString database = samples + QStringLiteral("/crm.vcf");
    writeSample(database, card("Zo\xC3\xAB M\xC3\xBCller", "zoe@example.org", "Customers,Customers/Gold")
                              + card("Ivan Petrov", "ivan@example.org", "Partners/EU,Partners/Asia")
                              + card("Pat O'Brien", "pat@example.org", "Newsletter"));
    // Nested folder paths, so the folder chooser has parents with children to show.
    for (const char *name : {"Work/Clients/pat.vcf", "Work/Suppliers/ivan.vcf", "Friends/zoe.vcf"})
        writeSample(samples + QStringLiteral("/folders/") + QLatin1String(name), card("Sample", "sample@example.org", "x"));

    bool ok = true;
    {
        DlgExistingData page(parent);
        page.findChild<QRadioButton *>(QStringLiteral("optContactGroup"))->setChecked(true);
        page.findChild<QLineEdit *>(QStringLiteral("txtFile"))->setText(QDir::toNativeSeparators(database));
        ok &= picture(page, folder, "list-existing-data.png", out);
    }
    {
        DlgChooseContactList groups(QStringLiteral("Select an ACT! Group"), ListContactGroups(database).nodes, parent);
        auto *tree = groups.findChild<QTreeWidget *>();
        // Selects the "Gold" group wherever it sits in the tree. If it is absent, the chooser
        // keeps its default current item.
        if (const QList<QTreeWidgetItem *> gold = tree->findItems(QStringLiteral("Gold"), Qt::MatchRecursive); !gold.isEmpty())
            tree->setCurrentItem(gold.constFirst());
        ok &= picture(groups, folder, "contact-groups.png", out);
    }
    {
        DlgChooseContactList folders(QStringLiteral("Select a Microsoft Outlook Contact List"),
                                     ListContactFolders(samples + QStringLiteral("/folders")).nodes, parent);
        ok &= picture(folders, folder, "contact-folders.png", out);
    }
    // Only the samples are removed; the PNGs stay in the folder.
    QDir(samples).removeRecursively();
    return ok;
}
