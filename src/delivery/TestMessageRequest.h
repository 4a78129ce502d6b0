#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class FollowUpList;
class FollowUpMail;
class KSTRecord;
class frmEmailDelivery;

// A test message as the user asks for it: the address (remembered between runs), one
// typed-in value per field of the campaign's list, and the checks an address passes
// before the engine sends to it. The dialog only shows and edits this object, so every
// rule here runs without a display.
class TestMessageRequest
{
public:
    explicit TestMessageRequest(std::shared_ptr<FollowUpList> campaign);

    // The form: field names with the values the user edits, in list order.
    void Initialize();
    // Names and the campaign's stored defaults (each value ends with U+00D0, U+00D1 stands
    // for an empty one); false when there is no field to fill.
    bool SetDefault(const QStringList &fieldNames, const QString &defaultValues);
    // The same from the campaign's own columns and defaults.
    bool SetDefaultFromCampaign();
    const QStringList &FieldNames() const { return m_names; }
    const QStringList &Values() const { return m_values; }
    void SetValue(qsizetype row, const QString &value);

    QString Address() const { return m_address; }
    void SetAddress(const QString &address) { m_address = address; }

    // The last address a test went to, and every address used so far.
    static QString LastAddress();
    static QStringList RememberedAddresses();
    // Adds the address to the remembered ones unless it is there in any letter case.
    static void Remember(const QString &address);

    // What happens after the user pressed "Send".
    enum class Outcome {
        Send,      // the address passed; it is now the last test address
        AskAgain,  // the user is to correct the address or its listing
        End,       // no address: the test ends
    };
    // Remembers the address, then checks it against the campaign's negative and bounced
    // lists (offering to take it off) and for being an address at all.
    Outcome ConfirmSend();

    // One field per form row with its value; the campaign's address field holds the test
    // address (added when the form has no such row).
    std::shared_ptr<KSTRecord> BuildRecord() const;

    // The whole test from the message editor. editForm shows the dialog over this request
    // and answers true for "Send"; statusBar receives the editor's status texts. False
    // when nothing was sent.
    bool Send(frmEmailDelivery &engine, std::shared_ptr<FollowUpMail> message, const std::function<bool(TestMessageRequest &)> &editForm,
              const std::function<void(const QString &)> &statusBar = {});

private:
    std::shared_ptr<FollowUpList> m_campaign;
    QStringList m_names;
    QStringList m_values;
    QString m_address;
};
