/*
 * Takes pictures and a widget outline of the running program for documentation, working through
 * the main window step by step: home page, first campaign, preferences, message editor with its
 * preview, send and account dialogs, contact viewer, follow-up manager, inbox-check progress and
 * tray menu. Each step shows a window, pumps events with settle so it lays out and paints, grabs
 * it to a PNG and often appends its visible widget tree to widgets.txt through a single shared
 * text stream. Steps run in a fixed order because later ones rely on state that earlier ones left,
 * such as the selected campaign. Helpers in other files write further pictures into the same
 * folder and stream.
 */
#include "ui/Screenshots.h"

#include "core/Paths.h"

#include "ui/ContactListScreenshots.h"
#include "ui/DlgFUManager.h"
#include "ui/DlgImportAccountSettings.h"
#include "ui/DlgSendMailing.h"
#include "ui/EditorScreenshots.h"
#include "ui/IncomingRuleScreenshots.h"
#include "ui/ListScreenshots.h"
#include "ui/DlgSkyvernSettings.h"
#include "ui/KSTTabControl.h"
#include "ui/UCListControl.h"
#include "ui/dlgAddField.h"
#include "ui/frmDatabaseView.h"
#include "ui/frmEditor.h"
#include "ui/frmPreview.h"
#include "ui/frmDownloadEmails.h"
#include "ui/frmSettings.h"
#if __has_include("ui/DlgPreferences.h")
#include "ui/DlgPreferences.h"
// Set only when the preferences dialog header is present, so the preferences picture is taken only
// in builds that have it.
#define ORBELLE_HAS_PREFERENCES 1
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTextStream>
#include <QTreeWidget>

namespace {

// Ten rounds of event processing let pending show, resize, layout and paint events run before a
// grab, so the picture matches the final state rather than a half-built one.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

void describe(const QWidget *widget, int depth, QTextStream &out)
{
    // A hidden widget is skipped together with its whole subtree, so the outline lists only what
    // the picture can show.
    if (!widget->isVisible())
        return;
    // Indents two spaces per level; for example, a child at depth 3 starts with six spaces.
    out << QString(depth * 2, QLatin1Char(' ')) << widget->metaObject()->className();
    if (!widget->objectName().isEmpty())
        out << " #" << widget->objectName();
    out << '\n';
    // Only QWidget children are followed; layouts and other QObject children are passed over.
    for (const QObject *child : widget->children())
        if (const auto *w = qobject_cast<const QWidget *>(child))
            describe(w, depth + 1, out);
}

// Writes only the first two levels of the tree, and only column 0 of each item.
void describeTree(const QTreeWidget *tree, QTextStream &out)
{
    out << "tree:\n";
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *top = tree->topLevelItem(i);
        out << "  " << top->text(0) << '\n';
        for (int j = 0; j < top->childCount(); ++j)
            out << "    " << top->child(j)->text(0) << '\n';
    }
}

} // namespace

// Failures do not stop the run: each save or open result is folded into ok with &=, so every later
// picture is still attempted and the return value is false if any single one failed.
bool WriteScreenshots(frmSettings &window, QMenu &trayMenu, const QString &folder)
{
    QDir().mkpath(folder);
    const auto path = [&folder](const char *name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
    bool ok = true;
    // Clearing the maximized state lets the fixed 1000 by 640 size below take effect, so pictures
    // have the same size on every desktop.
    window.setWindowState(window.windowState() & ~Qt::WindowMaximized);
    window.resize(1000, 640);
    window.show();
    window.ShowHomePage();
    settle();
    ok &= window.grab().save(path("main-home.png"));

    QFile tree(path("widgets.txt"));
    // Truncate starts widgets.txt empty on every run; the stream below stays open for all later
    // steps and helpers.
    ok &= tree.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream out(&tree);
    out << "home:\n";
    describe(&window, 1, out);

    // The first top-level item is taken as the home node; the campaign picture needs at least one
    // child to select, otherwise it is skipped.
    QTreeWidgetItem *home = window.CampaignTree()->topLevelItem(0);
    if (home && home->childCount() > 0) {
        window.CampaignTree()->setCurrentItem(home->child(0));
        settle();
        ok &= window.grab().save(path("main-campaign.png"));
        out << "campaign:\n";
        describe(&window, 1, out);
    }
    // The tree is written even when no campaign exists, giving an outline of just the top-level
    // items.
    describeTree(window.CampaignTree(), out);

#ifdef ORBELLE_HAS_PREFERENCES
    DlgPreferences preferences(&window);
    preferences.show();
    settle();
    ok &= preferences.grab().save(path("preferences.png"));
    preferences.hide();
#endif

    // The editor steps run only when the NewMessage command exists and is enabled; otherwise every
    // picture up to the contact viewer's is skipped.
    if (QAction *newMessage = window.Command(QStringLiteral("NewMessage")); newMessage && newMessage->isEnabled()) {
        newMessage->trigger();
        if (frmEditor *editor = window.Editor()) {
            editor->resize(1000, 700);
            editor->SetSubject(QStringLiteral("Spring offers for [FirstName]"));
            editor->SetPlainText(QStringLiteral("Dear [FirstName],\n\nour spring roses are in.\n"));
            editor->SetHTMLText(QStringLiteral(
                "<html><body><h2>Spring offers</h2><p>Dear [FirstName],</p><p>our <b>spring roses</b> are in: "
                "order before Friday and the delivery is on us.</p><ul><li>Roses 3.50</li><li>Tulips 2.10</li></ul>"
                "</body></html>"));
            // Attaches the widgets.txt file that this function is still writing, which guarantees
            // the attached path exists.
            editor->AddAttachment(QDir(folder).filePath(QStringLiteral("widgets.txt")));
            const char *names[] = {"editor-plain.png", "editor-html.png", "editor-code.png"};
            // The tab value both switches the editor and indexes names, so the tabs from
            // PlainTextTab to HtmlCodeTab line up with the three file names in order.
            for (int tab = frmEditor::PlainTextTab; tab <= frmEditor::HtmlCodeTab; ++tab) {
                editor->ShowTab(tab);
                settle();
                ok &= editor->grab().save(path(names[tab]));
            }
            out << "editor:\n";
            describe(editor, 1, out);
            // The editor is left on its HTML view tab before the helper takes its own pictures of
            // it.
            editor->ShowTab(frmEditor::HtmlViewTab);
            ok &= WriteEditorScreenshots(*editor, folder);

            frmPreview preview(editor->Campaign(), editor->GetMessage(), editor->GetEmailAccountID(), QString(), editor);
            // The preview picture is taken only when its list opens; MoveNext steps to a record so
            // the preview shows filled-in content.
            if (preview.OpenList()) {
                preview.MoveNext();
                preview.show();
                settle();
                ok &= preview.grab().save(path("preview.png"));
                preview.hide();
            }
            DlgSendMailing send(editor->Subject(), true, {}, QString(), editor);
            send.show();
            settle();
            ok &= send.grab().save(path("send-dialog.png"));
            // The tracking options are switched on before page 1 is shown, so the second send
            // picture shows them set.
            send.SetTracking(true, true);
            send.ShowPage(1);
            settle();
            ok &= send.grab().save(path("send-tracking.png"));
            send.hide();
            // A sample account filled in only to fill the settings dialog; it is not saved
            // anywhere in this function.
            KSTEmailAccount sample;
            sample.EmailAddress = QStringLiteral("Spring Sale <news@example.org>");
            sample.User = QStringLiteral("springsale");
            sample.Password = QStringLiteral("not-shown");
            DlgSkyvernSettings account(editor);
            account.DisplayAccountSettings(&sample);
            account.show();
            settle();
            ok &= account.grab().save(path("account-settings.png"));
            account.hide();
            // Closing would ask whether to save the sample message.
            editor->hide();
            // Hidden and deleted later rather than closed, so the event loop destroys it without
            // the save question.
            editor->deleteLater();
        }
    }

    // Selects the campaign whose name, trimmed, is Spring Sale; if several match, the last one
    // stays selected, and if none match the earlier selection is kept.
    for (int i = 0; home && i < home->childCount(); ++i)
        if (home->child(i)->text(0).trimmed() == QLatin1String("Spring Sale"))
            window.CampaignTree()->setCurrentItem(home->child(i));
    settle();
    // The contact viewer steps run only when the EditContacts command exists and is enabled and
    // the window then has a viewer.
    if (QAction *contacts = window.Command(QStringLiteral("EditContacts")); contacts && contacts->isEnabled()) {
        contacts->trigger();
        if (frmDatabaseView *viewer = window.Viewer()) {
            viewer->resize(900, 420);
            settle();
            ok &= viewer->grab().save(path("viewer-editing.png"));
            {
                dlgAddField addField(viewer);
                addField.SetFieldName(QStringLiteral("Mobile"));
                addField.show();
                settle();
                ok &= addField.grab().save(path("viewer-add-field.png"));
                addField.hide();
            }
            // Receives whether every record ended up selected; the value is not used here.
            bool allSelected = false;
            viewer->ViewDataSource(viewer->DataSource(), 1, QStringLiteral("alan@example.org\u00ac"), &allSelected);
            settle();
            ok &= viewer->grab().save(path("viewer-selection.png"));
            out << "viewer:\n";
            describe(viewer, 1, out);
            viewer->hide();
            settle();
        }
    }
    // Each helper gets the campaign looked up again by the selected key; a key with no item skips
    // that helper.
    if (!window.SelectedKey().isEmpty()) {
        if (const auto campaign = window.GetSettings().item(window.SelectedKey()))
            ok &= WriteListScreenshots(*campaign, &window, folder, out);
        if (const auto campaign = window.GetSettings().item(window.SelectedKey()))
            ok &= WriteIncomingRuleScreenshots(*campaign, &window, folder, out);
    }
    ok &= WriteContactListScreenshots(&window, folder, out);
    if (QAction *followUps = window.Command(QStringLiteral("FollowUps")); followUps && followUps->isEnabled()) {
        followUps->trigger();
        if (DlgFUManager *manager = window.Manager()) {
            manager->resize(900, 480);
            // Selects the second row when there is one, so the picture shows a chosen follow-up
            // rather than the default first row.
            if (QTreeWidgetItem *second = manager->FollowUpListView()->topLevelItem(1))
                manager->FollowUpListView()->setCurrentItem(second);
            settle();
            ok &= manager->grab().save(path("manager-followup.png"));
            // Clicks the third button of the first tab control found in the manager, then selects
            // in the mailing list for the second manager picture.
            if (auto *selector = manager->findChild<KSTTabControl *>())
                selector->Button(2)->click();
            if (QTreeWidgetItem *second = manager->MailingListView()->topLevelItem(1))
                manager->MailingListView()->setCurrentItem(second);
            settle();
            ok &= manager->grab().save(path("manager-sent.png"));
            out << "manager:\n";
            describe(manager, 1, out);
            // Closed rather than hidden, so the manager goes through its normal close handling.
            manager->close();
        }
    }

    {
        // The inbox check's progress window, fed as a check in the middle of a mailbox feeds it.
        frmCheckInbox check;
        // The progress window is built before any signal is emitted, so it is already connected
        // when they fire; a signal emitted earlier would reach nothing.
        frmDownloadEmails progress(check, &window);
        Q_EMIT check.accountListed(QStringLiteral("Acc1"), QStringLiteral("Bounces (IMAP)"));
        Q_EMIT check.accountListed(QStringLiteral("Acc2"), QStringLiteral("Subscriptions"));
        Q_EMIT check.accountListed(QStringLiteral("Acc3"), QStringLiteral("Delivery service"));
        Q_EMIT check.accountState(QStringLiteral("Acc1"), InboxAccountState::Done);
        Q_EMIT check.accountState(QStringLiteral("Acc2"), InboxAccountState::Task);
        Q_EMIT check.serverShown(QStringLiteral("mail.example.com"));
        Q_EMIT check.statusShown(QStringLiteral("Downloading Message 12 of 40"));
        Q_EMIT check.messageShown(QStringLiteral("Pat Example <pat@example.org>"), QStringLiteral("Please unsubscribe me"));
        // With a maximum of 40 and a value of 12 the bar reads as a check part way through,
        // matching the status text.
        Q_EMIT check.progressMaximumChanged(40);
        Q_EMIT check.progressChanged(12);
        InboxReadCounts counts;
        counts.retrieved = 11;
        counts.kept = 4;
        counts.alreadyDone = 2;
        Q_EMIT check.countsChanged(counts);
        progress.show();
        settle();
        ok &= progress.grab().save(path("check-inbox.png"));
        out << "check-inbox:\n";
        describe(&progress, 1, out);
        progress.hide();
    }

    {
        // The account import on the sample mail program settings the script leaves in the data folder.
        DlgImportAccountSettings import(QDir(DataFolder()).filePath(QStringLiteral("mail-programs")), &window);
        import.show();
        // Selects the first entry under the first top-level item, but only when that item has
        // children.
        if (auto *tree = import.findChild<QTreeWidget *>(); tree && tree->topLevelItem(0)->childCount() > 0)
            tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        settle();
        ok &= import.grab().save(path("import-account-settings.png"));
        out << "import-account-settings:\n";
        describe(&import, 1, out);
        import.hide();
    }

    // Pops the menu up over the centre of the main window so it has a position and size to grab.
    trayMenu.popup(window.geometry().center());
    settle();
    ok &= trayMenu.grab().save(path("tray-menu.png"));
    trayMenu.hide();
    return ok;
}
