#pragma once

#include <QPointer>
#include <QStringList>

class QComboBox;
class QDialog;
class QPushButton;
class QTableWidget;
class QWidget;
class TestMessageRequest;

// The dialog "Send test message": the test address (typed or picked from the remembered
// ones) and a value for every field of the list, six rows in view. It shows and edits a
// TestMessageRequest; the checks after "Send" are the request's.
class DlgSendTestMessage
{
public:
    explicit DlgSendTestMessage(TestMessageRequest &request, QWidget *parent = nullptr);
    ~DlgSendTestMessage();

    // An empty form with the last test address.
    void Initialize();
    // False when there are no field names; see TestMessageRequest::SetDefault.
    bool SetDefault(const QStringList &fieldNames, const QString &defaultValues);
    // Shows the dialog modally; true when "Send" was pressed, the entries then being in
    // the request.
    bool EditFormHandler();
    // The field names and the values as they stand in the form.
    QStringList FieldNames() const;
    QStringList Values() const;

    QDialog *dialog() const { return m_dialog; }
    QComboBox *addressBox() const { return m_address; }
    QTableWidget *table() const { return m_table; }
    QPushButton *sendButton() const { return m_send; }

private:
    void showRequest();
    void takeEntries();

    TestMessageRequest &m_request;
    QPointer<QDialog> m_dialog;
    QComboBox *m_address;
    QTableWidget *m_table;
    QPushButton *m_send;
};

// The form step of TestMessageRequest::Send: shows the dialog over the request.
bool EditTestMessageForm(TestMessageRequest &request, QWidget *parent = nullptr);
