/*
 * Shows each list tool as a dialog, grabs it into a PNG in the folder and writes the picture's
 * name, the dialog's class and title, and its named direct children to out. A small
 * semicolon-separated sample file is written beside the pictures for the text import pages. That
 * file and the schema.ini beside it are removed afterwards. The match, field editor and clean-up
 * dialogs each get their own block, so only one dialog exists at a time.
 */
#include "ui/ListScreenshots.h"

#include "config/FollowUpList.h"
#include "ui/CampaignManager.h"
#include "ui/DlgCleanUpDatasource.h"
#include "ui/DlgImportTextDatabase.h"
#include "ui/DlgManageFields.h"
#include "ui/DlgMatchFields.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTextStream>

namespace {

void settle()
{
    // Ten event-loop passes let the dialog lay out and paint before the grab.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

void describe(const QWidget *widget, QTextStream &out)
{
    out << "  " << widget->metaObject()->className() << " \"" << widget->windowTitle() << "\"\n";
    // Only direct children that have object names are listed, so the description shows the
    // dialog's named controls and skips layout helpers and unnamed widgets.
    for (const QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->objectName().isEmpty())
            out << "    " << child->metaObject()->className() << ' ' << child->objectName() << '\n';
}

bool picture(QWidget &dialog, const QString &folder, const char *name, QTextStream &out)
{
    dialog.show();
    settle();
    const bool saved = dialog.grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
    out << name << ":\n";
    describe(&dialog, out);
    dialog.hide();
    return saved;
}

} // namespace

bool WriteListScreenshots(const FollowUpList &campaign, QWidget *parent, const QString &folder, QTextStream &out)
{
    bool ok = true;
    const QString sample = QDir(folder).filePath(QStringLiteral("customers-sample.csv"));
    {
        QFile file(sample);
        // If the sample cannot be written, the import pages still open on the missing file;
        // nothing is added to ok for this.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("\xEF\xBB\xBF"
                       "E-Mail;First Name;Surname;Town\r\n"
                       "zoe@example.org;Zo\xC3\xAB;M\xC3\xBCller;Z\xC3\xBCrich\r\n"
                       "ivan@example.org;\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD;Petrov;Moskva\r\n"
                       "pat@example.org;Pat;O'Brien;Cork\r\n");
    }
    {
        DlgImportTextDatabase pages(sample, parent);
        pages.ChooseDelimiter(QStringLiteral("Semicolon"));
        pages.SetFirstRowFieldNames(true);
        ok &= picture(pages, folder, "list-text-import-1.png", out);
        // The header's "First Name" holds a space, so the user names the columns; without
        // the header box Next asks nothing, which a picture run cannot answer.
        pages.SetFirstRowFieldNames(false);
        pages.Next();
        pages.SelectColumn(1);
        ok &= picture(pages, folder, "list-text-import-2.png", out);
    }
    // Runs after the import dialog's block has closed, so the dialog is gone before its files are
    // deleted.
    QFile::remove(sample);
    QFile::remove(QDir(folder).filePath(QStringLiteral("schema.ini")));
    {
        FollowUpList source;
        // The source's field names are set directly, so the matching dialog needs no real file.
        source.DatabaseTableList = {QStringLiteral("Work Email"), QStringLiteral("first name"), QStringLiteral("Surname"),
                                    QStringLiteral("Town")};
        DlgMatchFields matching(parent);
        matching.Initialize(campaign, source);
        ok &= picture(matching, folder, "list-match-fields.png", out);
    }
    {
        DlgManageFields editor(parent);
        editor.SetFields(DefaultListFields() + QStringList{QStringLiteral("Joined\u00b1Date")});
        ok &= picture(editor, folder, "list-manage-fields.png", out);
    }
    {
        DlgCleanUpDatasource wizard(parent);
        wizard.SetFollowUpList(campaign);
        // Ticks the campaign's address field so the picture shows a ticked field.
        wizard.TickField(campaign.FollowUpAddress);
        ok &= picture(wizard, folder, "list-cleanup.png", out);
    }
    return ok;
}
