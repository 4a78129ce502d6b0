#pragma once

#include "delivery/SVXMLCommand.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class ServiceSocket;
class ServerLookup;
class frmTidemark;

// The small status window of an exchange (caption, status label, progress bar, Cancel).
// It follows the client's StatusTextChanged and ProgressValueChanged and calls
// CancelOperation for its Cancel button; the client only shows and hides it.
class TidemarkWindow
{
public:
    virtual ~TidemarkWindow() = default;
    // Shows the window modally; returns once Hide() has been called.
    virtual void ShowModal() = 0;
    virtual void Hide() = 0;
};

using TidemarkWindowFactory = std::function<std::unique_ptr<TidemarkWindow>(frmTidemark &)>;
// Installed by the desktop front end; without one the client shows no window. Returns
// the factory it replaces.
TidemarkWindowFactory SetTidemarkWindowFactory(TidemarkWindowFactory factory);

// The first-use set-up, run when a command lacks its account data before anything was
// configured; true when the user completed it. Without one it counts as abandoned.
void SetTidemarkFirstUseWizard(std::function<bool()> wizard);

// The version text a command carries when its sender set none: " OB 7.6.0".
QString TidemarkVersionText();
// The version text of a command whose recipient list travels as a zip archive, and of the
// status requests about such jobs: " OB 7.6.0 (CompNoEnc)".
QString TidemarkArchiveVersionText();

// The client of the delivery service: sends one command over one connection and reacts
// to the answer. Its owner creates one per command, calls SubmitCommand and waits for
// Finished, Status or Cancel; every exchange ends with at least one of them. Discard the
// client with deleteLater(): the events are raised from inside its own handlers.
class frmTidemark : public QObject
{
    Q_OBJECT
public:
    explicit frmTidemark(QObject *parent = nullptr);
    // For tests: a socket and a lookup of their own instead of the network.
    frmTidemark(std::unique_ptr<ServiceSocket> socket, std::unique_ptr<ServerLookup> lookup,
                QObject *parent = nullptr);
    ~frmTidemark() override;

    // The exchange timer (60 s, the exchange is given up at the 17th firing) and the
    // pause between lookup attempts (1 s).
    void SetIntervals(int exchangeMs, int lookupPauseMs);

    void SubmitCommand(const SVXMLCommand &command, bool showWindow = false);
    SVXMLResponse GetResponse() const { return m_response; }
    QString GetServerToUse() const { return m_serverToUse; }
    void SetServerToUse(const QString &server) { m_serverToUse = server; }
    // Show the job identifier after a successful "Send".
    void EnableShowNotifications() { m_showNotifications = true; }
    void CancelOperation();
    void ConnectToServer(const QString &server);

    // What the status window shows.
    QString StatusText() const { return m_statusText; }
    int ProgressValue() const { return m_progressValue; }
    // The servers tried in turn when none is given: the one the lookup page names, then
    // the fall-back servers. Empty until the first lookup.
    QStringList Candidates() const { return m_candidates.value_or(QStringList()); }
    bool IsBusy() const { return m_busy; }

Q_SIGNALS:
    void Status(const QString &text);
    void Finished();
    void Cancel();
    void RetrieveLogfile(const QString &logfile);
    void Progress(int percent);
    void ShowEmailSettings();

    void StatusTextChanged(const QString &text);
    void ProgressValueChanged(int percent);

private:
    bool checkAccountData();
    void lookUpServer();
    void onLookupFetched(const QString &body);
    void connectToEndpoint(QString endpoint);
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onSocketError(int number, const QString &text);
    void onExchangeTimer();
    void handleResponse();
    void react();
    bool writeReportFile();
    void reportServerDown();
    void endExchange();
    void setStatusText(const QString &text);
    void setProgressValue(int percent);

    std::unique_ptr<ServiceSocket> m_socket;
    std::unique_ptr<ServerLookup> m_lookup;
    std::unique_ptr<TidemarkWindow> m_window;
    QTimer m_exchangeTimer;
    QTimer m_lookupPause;

    SVXMLCommand m_command;
    SVXMLResponse m_response;
    QString m_serverToUse;
    std::optional<QStringList> m_candidates;
    int m_candidateIndex = 1;
    QByteArray m_received;
    qint64 m_receivedBytes = 0;
    int m_ticks = 0;
    int m_lookupAttempts = 0;
    int m_redirects = 0;
    int m_attempt = 0;              // tells a stale queued error from the current one
    quint16 m_port = 0;
    bool m_showNotifications = false;
    bool m_busy = false;            // an exchange is under way
    bool m_awaitingAnswer = false;  // the request went out; data may arrive
    bool m_sendErrorShown = false;
    QString m_statusText;
    int m_progressValue = 0;
};
