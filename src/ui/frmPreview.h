#pragma once

#include <QDialog>
#include <memory>

class FollowUpList;
class FollowUpMail;
class KSTDataSource;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;
class QTextBrowser;
class Tabline;

// Whether a recipient of the preview gets the message, and if not why.
enum class RecipientState {
    OnNegativeList,
    EmptyAddress,
    Unverified,
    UnknownRecipient,
    RelayDenied,
    MailboxFull,
    UnknownHost,
    OtherFailure,
    Blocked,
    Deselected,
    Valid
};

// What is known of a recipient's address; the first that applies decides.
struct RecipientFacts {
    QString address;
    bool onNegativeList = false;
    bool onUnverifiedList = false;
    QString badReason;      // the recorded delivery failure, or empty
    bool blocked = false;
    bool deselected = false;
};

struct RecipientStatus {
    RecipientState state;
    QString text;
};

RecipientStatus RecipientPreviewStatus(const RecipientFacts &facts);

// Looks the address part of the To line up in the campaign's lists, the failure log,
// the competitor blocker and the deselected addresses (each preceded by U+00AC).
RecipientFacts LookUpRecipient(const QString &toLine, const QString &campaignName, const QString &selectedAddresses);

// The message as each recipient of the list (or query) receives it, one record at a
// time, with whether that recipient is included.
class frmPreview : public QDialog
{
    Q_OBJECT
public:
    frmPreview(std::shared_ptr<FollowUpList> campaign, std::shared_ptr<FollowUpMail> message, int accountId,
               const QString &selectedAddresses = QString(), QWidget *parent = nullptr);
    ~frmPreview() override;

    // Opens the list; false (with the reason shown) when it cannot be opened.
    bool OpenList();
    void MoveFirst();
    void MovePrevious();
    void MoveNext();
    void MoveLast();
    // From 1; 0 with no records.
    int Position() const { return m_position; }
    qint64 RecordCount() const { return m_count; }

    QString ToText() const;
    QString SubjectText() const;
    QString PlainText() const;
    QString HtmlText() const { return m_html; }
    QString StatusText() const;
    RecipientState Status() const { return m_state; }
    // True after "Send Mailing...".
    bool GetResult() const { return m_result; }

private:
    void showRecord();
    void moveTo(int position);

    std::shared_ptr<FollowUpList> m_campaign;
    std::shared_ptr<FollowUpMail> m_message;
    int m_accountId = 0;
    QString m_selected;
    std::unique_ptr<KSTDataSource> m_list;
    qint64 m_count = 0;
    int m_position = 0;
    bool m_result = false;
    QString m_html;
    RecipientState m_state = RecipientState::Valid;

    QLineEdit *m_to = nullptr, *m_subject = nullptr, *m_record = nullptr;
    Tabline *m_tabs = nullptr;
    QStackedWidget *m_views = nullptr;
    QPlainTextEdit *m_plain = nullptr;
    QTextBrowser *m_htmlView = nullptr;
    QListWidget *m_attachments = nullptr;
    QLabel *m_statusIcon = nullptr, *m_status = nullptr;
};
