/*
 * Declares the follow-up manager window, which holds two pages: the campaign's follow-up messages
 * and its sent mailings. A tab selector and a stacked widget switch between them, and the window
 * remembers which one is current as a Page value. Each command and toolbar button is stored in a
 * hash under its name, so callers and tests can look it up with command() and button(). The
 * delivery service client is held through a QPointer, so it reads as null once that object is
 * destroyed. Opening report pages goes through a replaceable function.
 */
#pragma once

#include "config/FollowUpList.h"
#include "delivery/frmTidemark.h"

#include <QDesktopServices>
#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class FollowUpMail;
class KSTMailing;
class KSTTabControl;
class QAction;
class QCheckBox;
class QLabel;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// The follow-up manager: the Follow-Up page (the campaign's autoresponder sequence) and
// the Sent Items page (its mailings and their delivery). Each opening makes a new window.
class DlgFUManager : public QMainWindow
{
    Q_OBJECT
public:
    explicit DlgFUManager(QWidget *parent = nullptr);
    ~DlgFUManager() override;

    // Only the pointer is stored.
    void SetCampaigns(CampaignCollection *campaigns) { m_campaigns = campaigns; }
    void EditFollowUpMessages(std::shared_ptr<FollowUpList> campaign);
    void EditMailings(std::shared_ptr<FollowUpList> campaign);

    // The values are numbered from 1: FollowUp is 1 and SentItems is 2.
    enum class Page { FollowUp = 1, SentItems = 2 };
    Page CurrentPage() const { return m_page; }
    QTreeWidget *FollowUpListView() const { return m_followUps; }
    QTreeWidget *MailingListView() const { return m_mailings; }
    QCheckBox *RepeatBox() const { return m_repeat; }
    // QHash::value gives nullptr for a name that was never registered, so an unknown name yields
    // nullptr rather than failing.
    QAction *command(const QString &name) const { return m_commands.value(name); }
    QToolButton *button(const QString &name) const { return m_buttons.value(name); }
    // Where report pages open (the desktop's browser; tests record them).
    void SetUrlOpener(std::function<void(const QUrl &)> opener) { m_openUrl = std::move(opener); }
    // The service client of the last cancellation (tests answer through it).
    frmTidemark *ServiceClient() const { return m_client; }

private:
    void buildFollowUpPage(QWidget *page);
    void buildSentItemsPage(QWidget *page);
    void showPage(Page page);
    void fillFollowUps();
    void fillMailings();
    void refreshMailingStates();
    void followUpSelected();
    void mailingSelected();
    void newFollowUp();
    void editFollowUp();
    void move(int direction);
    void deleteFollowUp();
    void createMessage();
    void deliveryCommand();
    void deleteMailing();
    void endWait();
    void serviceStatus(const QString &text);
    void serviceFinished();
    // Delivery report (or click/view statistics) of the selected mailing or message.
    void report(bool mailingPage, bool clickView);
    std::shared_ptr<FollowUpMail> selectedFollowUp() const;
    std::shared_ptr<KSTMailing> selectedMailing() const;
    // The handler is a pointer to a member function of this class, so each command calls back into
    // this window.
    QAction *addCommand(QMenu *menu, const QString &name, const QString &caption, void (DlgFUManager::*handler)());
    QToolButton *addButton(QWidget *bar, const QString &name, const QString &caption, QAction *command);

    CampaignCollection *m_campaigns = nullptr;
    std::shared_ptr<FollowUpList> m_campaign;
    Page m_page = Page::FollowUp;
    KSTTabControl *m_selector;
    QStackedWidget *m_pages;
    QTreeWidget *m_followUps = nullptr;
    QTreeWidget *m_mailings = nullptr;
    QCheckBox *m_repeat = nullptr;
    QMenu *m_followUpMenu = nullptr;
    QMenu *m_followUpReports = nullptr;
    QMenu *m_messagesMenu = nullptr;
    QMenu *m_mailingReports = nullptr;
    QHash<QString, QAction *> m_commands;
    QHash<QString, QToolButton *> m_buttons;
    // QPointer resets itself to null when the frmTidemark is deleted, so ServiceClient() returns
    // nullptr after that rather than a dangling pointer.
    QPointer<frmTidemark> m_client;
    QString m_helpTopic;
    bool m_waiting = false;
    // By default, URLs go to the desktop's handler through QDesktopServices::openUrl. SetUrlOpener
    // replaces this function as a whole.
    std::function<void(const QUrl &)> m_openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
};
