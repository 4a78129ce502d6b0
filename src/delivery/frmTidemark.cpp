/*
 * A client for one request to the delivery service. It finds a server (an explicit one, the result
 * of a lookup, or the configured fallbacks), connects, writes the encoded command in pieces and
 * collects the answer until it is complete. It then decodes the answer and tells its owner through
 * Status, Finished, Cancel and related signals. Every handler is gated by m_busy, which
 * endExchange clears, and each connection gets a new m_attempt so queued callbacks and write loops
 * from an earlier connection stop. A redirect answer reconnects to the named server, with at most
 * kMaxRedirects in a row.
 */
#include "delivery/frmTidemark.h"

#include "core/AddressParts.h"
#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Secrets.h"
#include "core/Settings.h"
#include "delivery/ServerLookup.h"
#include "delivery/ServiceSocket.h"
#include "core/ServiceWords.h"

#include <QDir>
#include <QSaveFile>

#include <utility>

namespace {

// The request goes out in writes of at most this many bytes, with progress after each one. A
// 40000-byte request goes as 16000, 16000 and 8000 bytes, reporting 40, 80 and 100 percent.
constexpr qsizetype kPieceSize = 16000;
// The exchange timer must fire this many times without progress before the user is asked about a
// timeout. With the default 60000 ms interval that is 17 minutes.
constexpr int kTimeoutFiring = 17;
// An empty lookup answer is fetched again, one lookup pause later, until this many fetches have
// been made. After that the empty body is used and only the fallback servers remain.
constexpr int kLookupAttempts = 6;
// A chain of servers each naming another is a fault on the service's side, not a route.
constexpr int kMaxRedirects = 5;
// Reports and subscriber lists can be long, but an answer without end is not one.
constexpr qsizetype kMaxResponseBytes = 256 * 1024 * 1024;

// Received data containing this line means the server is down, both when the connection closes and
// when a complete answer arrives.
const QByteArray kBadRequest = QByteArrayLiteral("HTTP/1.1 400 Bad Request");

// Answers whose whole reaction is raising events, in the order the owner expects them.
enum class Order { FinishedThenStatus, StatusThenFinished, StatusOnly };
// One row per answer that only raises events: the optional status to emit, and whether Finished
// comes before it, after it, or not at all.
struct SimpleReaction {
    ServiceAnswer answer;
    std::optional<ClientStatus> status;
    Order order;
};
// "Login successful" raises Finished where it used to raise nothing, so its owner is not
// left waiting.
const SimpleReaction kSimpleReactions[] = {
    {ServiceAnswer::AccountStats, ClientStatus::StatsRetrieved, Order::FinishedThenStatus},
    {ServiceAnswer::LoginSuccessful, std::nullopt, Order::StatusThenFinished},
    {ServiceAnswer::TestMessageStatusResult, ClientStatus::TestMessageStatus, Order::StatusThenFinished},
    {ServiceAnswer::SpamTriggerReport, ClientStatus::SpamReportFinished, Order::StatusThenFinished},
    {ServiceAnswer::SpamTriggerFailed, ClientStatus::SpamReportFailed, Order::StatusThenFinished},
    {ServiceAnswer::NewSubscribers, ClientStatus::NewSubscribers, Order::FinishedThenStatus},
    {ServiceAnswer::NoNewSubscribers, ClientStatus::NoNewSubscribers, Order::FinishedThenStatus},
    {ServiceAnswer::ReportRetrievalFailed, ClientStatus::ReportRetrievalFailed, Order::StatusOnly},
    {ServiceAnswer::JobCanceled, ClientStatus::TransmissionSuccessful, Order::StatusThenFinished},
    {ServiceAnswer::Failed, ClientStatus::Failed, Order::StatusThenFinished},
};

// A function-local static shared by every client, so it exists before any client is made.
TidemarkWindowFactory &windowFactory()
{
    static TidemarkWindowFactory factory;
    return factory;
}

// Runs when account data is missing and no email was ever configured. True means the settings were
// saved.
std::function<bool()> &firstUseWizard()
{
    static std::function<bool()> wizard;
    return wizard;
}

// Reads a key of the service's settings section, or the given default when the key is unset.
QString setting(const char *key, const QString &defaultValue)
{
    return GetSetting(kProductName, QStringLiteral("Skyvern"), QString::fromLatin1(key), defaultValue);
}

QString supportAddress()
{
    return setting("SupportAddress", QStringLiteral("support@orbelle.com"));
}

// Splits the semicolon-separated setting, trimming each entry and dropping blank ones, so "a;;b "
// yields "a" and "b".
QStringList fallbackServers()
{
    QStringList servers;
    const QString configured = setting("FallbackServers", QStringLiteral("127.0.0.1:10230;127.0.0.1:10230;127.0.0.1:10230"));
    for (const QString &server : configured.split(QLatin1Char(';'))) {
        if (!server.trimmed().isEmpty())
            servers.append(server.trimmed());
    }
    return servers;
}

// "host:port", or "tls://host:port" for a server that speaks the protocol over TLS.
bool splitEndpoint(QString endpoint, QString &host, quint16 &port, bool &tls)
{
    endpoint = endpoint.trimmed();
    static const QString tlsScheme = QStringLiteral("tls://");
    // The scheme is matched without regard to case and stripped before the host and port are
    // split.
    tls = endpoint.startsWith(tlsScheme, Qt::CaseInsensitive);
    if (tls)
        endpoint = endpoint.mid(tlsScheme.size());
    const qsizetype colon = endpoint.indexOf(QLatin1Char(':'));
    bool ok = false;
    // Only the first colon splits. Without a colon the port is 0 and the host is the whole text,
    // which makes the result false. A port that is not a number from 1 to 65535 is refused the
    // same way.
    port = colon < 0 ? 0 : endpoint.mid(colon + 1).trimmed().toUShort(&ok);
    host = endpoint.left(colon).trimmed();
    return ok && port != 0 && !host.isEmpty();
}

// The peer names the report file; only a plain name inside the logs folder is taken.
QString reportFileName(const QString &logfile)
{
    // Only the last path component is kept, so separators sent by the peer cannot lead out of the
    // logs folder.
    QString name = FileNameOfPath(logfile).trimmed();
    static const QString forbidden = QStringLiteral("<>:\"|?*");
    // Control characters and the listed reserved characters each become an underscore.
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    // Leading dots are stripped so the name can be neither hidden nor a parent reference.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("report");
    // The name is cut to 200 characters and ".csv" is added. For example, ".Jan?" becomes "Jan_"
    // and leaves as "Jan_.csv".
    return name.left(200) + QStringLiteral(".csv");
}

// The prefix for error reports, naming this class and the failing procedure.
QString procedurePrefix(const char *procedure)
{
    return ErrorInPrefix(QStringLiteral("frmTidemark"), QString::fromLatin1(procedure));
}

} // namespace

TidemarkWindowFactory SetTidemarkWindowFactory(TidemarkWindowFactory factory)
{
    // Returns the previous factory so a caller, such as a test, can put it back.
    return std::exchange(windowFactory(), std::move(factory));
}

void SetTidemarkFirstUseWizard(std::function<bool()> wizard)
{
    firstUseWizard() = std::move(wizard);
}

QString TidemarkVersionText()
{
    QStringList parts = kProgramVersion.split(QLatin1Char('.'));
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return QStringLiteral(" OB ") + parts.mid(0, 3).join(QLatin1Char('.'));
}

QString TidemarkArchiveVersionText()
{
    // The same text with a fixed suffix for archives.
    return TidemarkVersionText() + QStringLiteral(" (CompNoEnc)");
}

// Uses the TCP socket and the HTTP lookup. The other constructor lets tests hand in their own.
frmTidemark::frmTidemark(QObject *parent)
    : frmTidemark(std::make_unique<TcpServiceSocket>(), std::make_unique<HttpServerLookup>(), parent)
{
}

frmTidemark::frmTidemark(std::unique_ptr<ServiceSocket> socket, std::unique_ptr<ServerLookup> lookup, QObject *parent)
    : QObject(parent), m_socket(std::move(socket)), m_lookup(std::move(lookup))
{
    // Each exchange-timer tick is one minute by default. The lookup pause is a single one-second
    // wait before an empty lookup is retried.
    m_exchangeTimer.setInterval(60000);
    m_lookupPause.setInterval(1000);
    m_lookupPause.setSingleShot(true);
    connect(&m_exchangeTimer, &QTimer::timeout, this, &frmTidemark::onExchangeTimer);
    connect(&m_lookupPause, &QTimer::timeout, this, [this] {
        // A retry still pending after the exchange ended is dropped.
        if (m_busy)
            lookUpServer();
    });
    connect(m_lookup.get(), &ServerLookup::fetched, this, &frmTidemark::onLookupFetched);
    connect(m_socket.get(), &ServiceSocket::connected, this, &frmTidemark::onConnected);
    connect(m_socket.get(), &ServiceSocket::readyRead, this, &frmTidemark::onReadyRead);
    connect(m_socket.get(), &ServiceSocket::disconnected, this, &frmTidemark::onDisconnected);
    connect(m_socket.get(), &ServiceSocket::errorOccurred, this, &frmTidemark::onSocketError);
}

frmTidemark::~frmTidemark()
{
    m_busy = false;
    // The signals are disconnected before closing, so the close cannot run handlers on an object
    // being destroyed.
    m_socket->disconnect(this);
    m_lookup->disconnect(this);
    m_socket->close();
    if (m_window)
        m_window->Hide();
}

void frmTidemark::SetIntervals(int exchangeMs, int lookupPauseMs)
{
    m_exchangeTimer.setInterval(exchangeMs);
    m_lookupPause.setInterval(lookupPauseMs);
}

void frmTidemark::SubmitCommand(const SVXMLCommand &command, bool showWindow)
{
    // Credentials are trimmed and the redirect count reset for each submission. An empty
    // m_serverToUse leads ConnectToServer to the candidates or a lookup.
    m_command = command;
    m_command.UserEmailAddress = m_command.UserEmailAddress.trimmed();
    m_command.UserName = m_command.UserName.trimmed();
    m_command.Password = m_command.Password.trimmed();
    m_redirects = 0;
    ConnectToServer(m_serverToUse);
    // The window appears only when asked for, when a factory is installed and when still busy:
    // checkAccountData may already have ended the exchange.
    if (!showWindow || !m_busy || !windowFactory())
        return;
    if (!m_window)
        m_window = windowFactory()(*this);
    if (m_window)
        m_window->ShowModal();  // the exchange may have ended and this client be gone now
}

void frmTidemark::CancelOperation()
{
    const bool wasBusy = m_busy;
    endExchange();
    // Cancel is raised only when an exchange was running, so cancelling twice emits once.
    if (wasBusy)
        Q_EMIT Cancel();
}

bool frmTidemark::checkAccountData()
{
    const std::optional<ServiceVerb> name = ServiceVerbFromText(m_command.Command);
    bool complete = true;
    // Send and the two retrieval verbs need only the user's address. RetrieveInfo needs address,
    // name and password. Every other verb passes.
    if (name == ServiceVerb::Send || name == ServiceVerb::RetrievePassword || name == ServiceVerb::RetrieveReport)
        complete = !m_command.UserEmailAddress.trimmed().isEmpty();
    else if (name == ServiceVerb::RetrieveInfo)
        complete = !m_command.UserEmailAddress.isEmpty() && !m_command.UserName.isEmpty() && !m_command.Password.isEmpty();
    if (complete)
        return true;

    // Handlers of ShowEmailSettings may delete this client, so Status is emitted only while it is
    // still alive.
    QPointer<frmTidemark> alive(this);
    // Once email has been configured, missing data is a settings problem: the exchange ends,
    // settings are requested and InvalidLogin is reported.
    if (GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("0"))
        != QLatin1String("0")) {
        endExchange();
        Q_EMIT ShowEmailSettings();
        if (alive)
            Q_EMIT Status(ClientStatusText(ClientStatus::InvalidLogin));
        return false;
    }
    ShowMessage(QStringLiteral("Please configure ") + kProductName + QStringLiteral(" before you start sending emails."),
                PromptIcon::Information);
    // Otherwise the first-use wizard, when installed, may save the account. The credentials are
    // then reloaded from settings, with the password passed through RevealSecret, and the exchange
    // goes on.
    if (firstUseWizard() && firstUseWizard()()) {
        const QString section = QStringLiteral("EmailTidemark");
        m_command.UserEmailAddress = GetSetting(kProductName, section, QStringLiteral("Email")).trimmed();
        m_command.UserName = GetSetting(kProductName, section, QStringLiteral("User")).trimmed();
        m_command.Password = RevealSecret(GetSetting(kProductName, section, QStringLiteral("Pwd"))).trimmed();
        return true;
    }
    endExchange();
    Q_EMIT Status(ClientStatusText(ClientStatus::InvalidLogin));
    return false;
}

void frmTidemark::ConnectToServer(const QString &server)
{
    if (!checkAccountData())
        return;
    m_busy = true;
    m_awaitingAnswer = false;
    m_sendErrorShown = false;
    // Each call starts a new attempt. The queued error in connectToEndpoint and the write loop in
    // onConnected compare against it to drop stale work.
    ++m_attempt;
    m_exchangeTimer.stop();
    m_socket->close();
    setStatusText(QStringLiteral("Connecting to Server..."));
    setProgressValue(0);
    // An explicit server (configured or redirected) wins. Otherwise the current candidate is used,
    // with m_candidateIndex counting from 1, and without candidates a new lookup starts.
    if (!server.trimmed().isEmpty()) {
        connectToEndpoint(server.trimmed());
    } else if (m_candidates) {
        // The list is built from the first lookup only, so a later one would change nothing.
        connectToEndpoint(m_candidates->value(m_candidateIndex - 1));
    } else {
        m_lookupAttempts = 0;
        lookUpServer();
    }
}

void frmTidemark::lookUpServer()
{
    // Counts fetches against kLookupAttempts. The lookup address depends on the account's user
    // name.
    ++m_lookupAttempts;
    m_lookup->fetch(LookupUrlFor(m_command.UserName));
}

void frmTidemark::onLookupFetched(const QString &body)
{
    if (!m_busy)
        return;
    // An empty body is retried after the lookup pause while under the cap. The sixth empty body
    // goes on with only the fallbacks.
    if (body.trimmed().isEmpty() && m_lookupAttempts < kLookupAttempts) {
        m_lookupPause.start();
        return;
    }
    if (!m_candidates) {
        // The first '#'-separated section names a server. Without a port it is tried on 1023 and
        // then 443, so "name" yields "name:1023" and "name:443", and the fallback servers follow
        // either way.
        const QString named = body.section(QLatin1Char('#'), 0, 0).trimmed();
        QStringList candidates;
        if (!named.isEmpty() && !named.contains(QLatin1Char(':')))
            candidates << named + QStringLiteral(":1023") << named + QStringLiteral(":443");
        else if (!named.isEmpty())
            candidates << named;
        candidates << fallbackServers();
        m_candidates = candidates;
        m_candidateIndex = 1;
    }
    connectToEndpoint(m_candidates->value(m_candidateIndex - 1));
}

void frmTidemark::connectToEndpoint(QString endpoint)
{
    // The answer buffer belongs to one connection, so it restarts here.
    m_received.clear();
    m_receivedBytes = 0;
    // An empty endpoint is skipped in favour of the next candidate. Past the last one the exchange
    // ends with a message and Cancel.
    if (endpoint.trimmed().isEmpty()) {
        ++m_candidateIndex;
        if (!m_candidates || m_candidateIndex > m_candidates->size()) {
            endExchange();
            ShowMessage(QStringLiteral("Could not connect to Skyvern server. Please check your internet connection, and also "
                                       "make sure that Port 1023 is enabled on your Firewall. If the problem persists, "
                                       "please contact ")
                        + supportAddress());
            Q_EMIT Cancel();
            return;
        }
        endpoint = m_candidates->at(m_candidateIndex - 1);
    }
    QString host;
    bool tls = false;
    // m_port is set even for an invalid address, and the unreachable-server message later shows
    // it.
    const bool valid = splitEndpoint(endpoint, host, m_port, tls);
    m_ticks = 0;
    // The timeout count runs from the start of connecting.
    m_exchangeTimer.start();
    if (!valid) {
        // An address without host or port cannot be reached: treated like an unknown host.
        QMetaObject::invokeMethod(this, [this, attempt = m_attempt, endpoint] {
            if (attempt == m_attempt)
                onSocketError(kSocketHostNotFound, QStringLiteral("The server address \"%1\" is not host:port").arg(endpoint));
        }, Qt::QueuedConnection);
        return;
    }
    m_socket->connectToHost(host, m_port, tls);
}

void frmTidemark::onConnected()
{
    if (!m_busy)
        return;
    setStatusText(QStringLiteral("Connected"));
    setProgressValue(0);
    // The timer is stopped while the request is written and restarted once all pieces are out.
    m_exchangeTimer.stop();
    if (m_command.OBVersion.isEmpty())
        m_command.OBVersion = TidemarkVersionText();
    // The pieces are cut from the request's parts: a job's recipient list is never
    // copied whole into a request.
    const SVXMLRequestParts request = EncodeSVXMLRequestParts(m_command);
    // Set before writing, so answer data that arrives during the writes is collected.
    m_awaitingAnswer = true;

    QPointer<frmTidemark> alive(this);
    const int attempt = m_attempt;
    // Handlers of Progress or of error reports may cancel, reconnect or delete the client. The
    // loop therefore stops unless the same attempt is still running.
    for (qsizetype sent = 0; sent < request.size();) {
        const QByteArray piece = request.mid(sent, kPieceSize);
        if (m_socket->write(piece) < 0) {
            // A closed socket fails every piece alike; one report per attempt is enough.
            const bool open = m_socket->isConnected();
            // While the socket is still open, every failed write is reported. Once it is closed,
            // the failure is reported once per attempt.
            if (open || !m_sendErrorShown)
                ReportError(procedurePrefix("SubmitData"),
                            {40006, QStringLiteral("Wrong protocol or connection state for the requested transaction or request")});
            if (!alive || attempt != m_attempt || !m_busy)
                return;
            if (!open)
                m_sendErrorShown = true;
        }
        sent += piece.size();
        const int percent = qRound(100.0 * double(sent) / double(request.size()));
        setProgressValue(percent);
        Q_EMIT Progress(percent);
        if (!alive || attempt != m_attempt || !m_busy)
            return;
    }
    m_exchangeTimer.start();
}

void frmTidemark::onReadyRead()
{
    // Data is read even when it will be ignored, so the socket's buffer is drained.
    const QByteArray data = m_socket->readAll();
    if (!m_busy || !m_awaitingAnswer || data.isEmpty())
        return;
    m_exchangeTimer.stop();
    // The size cap is checked before appending, so the buffer never grows beyond
    // kMaxResponseBytes.
    if (m_received.size() + data.size() > kMaxResponseBytes) {
        endExchange();
        ReportError(procedurePrefix("EpSocket_DataArrival"),
                    {7, QStringLiteral("The answer of the server is larger than %1 bytes.").arg(kMaxResponseBytes)});
        Q_EMIT Status(ClientStatusText(ClientStatus::Error));
        return;
    }
    m_received.append(data);
    m_receivedBytes += data.size();
    if (!IsCompleteSVXMLResponse(m_received)) {
        setStatusText(QStringLiteral("Received ") + QString::number(m_receivedBytes) + QStringLiteral(" bytes..."));
        // An answer that stops coming in is given up like one that never starts.
        m_ticks = 0;
        m_exchangeTimer.start();
        return;
    }
    handleResponse();
}

void frmTidemark::onDisconnected()
{
    if (!m_busy)
        return;
    // If that data completed the answer, handleResponse has already ended the exchange and the
    // busy check below returns.
    onReadyRead();  // data that came with the close
    if (!m_busy)
        return;
    m_exchangeTimer.stop();
    m_socket->close();
    setStatusText(QStringLiteral("Connection closed."));
    // A close after a bad-request line means the server is down. Any other close ends the exchange
    // with Cancel.
    if (m_received.contains(kBadRequest)) {
        reportServerDown();
        return;
    }
    endExchange();
    Q_EMIT Cancel();
}

void frmTidemark::onSocketError(int number, const QString &text)
{
    if (!m_busy)
        return;
    m_exchangeTimer.stop();
    m_awaitingAnswer = false;
    m_socket->close();
    // Errors other than an unreachable server end the exchange with a report and Cancel.
    if (!IsUnreachableServerError(number)) {
        endExchange();
        ReportError(procedurePrefix("EpSocket_Error"), {number, text});
        Q_EMIT Cancel();
        return;
    }
    // While candidates remain, the next one is tried without asking the user.
    if (m_candidates && m_candidateIndex < m_candidates->size()) {
        ++m_candidateIndex;
        ConnectToServer(QString());
        return;
    }
    const PromptAnswer answer = ShowMessage(
        QStringLiteral("Could not connect to Skyvern Server for the following reason: ") + QString::number(number)
            + QLatin1Char(' ') + text + QStringLiteral(".Please check if you are connected to the internet, and also make sure that Port ")
            + QString::number(m_port) + QStringLiteral(" is enabled on your Firewall. Would you like to retry?"),
        PromptIcon::Warning, PromptButtons::YesNo);
    if (!m_busy)
        return;  // cancelled while the question was open
    // Yes reconnects without an explicit server: the last candidate again when a list exists,
    // otherwise a new lookup.
    if (answer == PromptAnswer::Yes) {
        m_redirects = 0;
        ConnectToServer(QString());
        return;
    }
    endExchange();
    Q_EMIT Cancel();
}

void frmTidemark::onExchangeTimer()
{
    // One tick of the timer. Only the seventeenth consecutive firing acts.
    if (++m_ticks < kTimeoutFiring)
        return;
    m_exchangeTimer.stop();
    m_awaitingAnswer = false;
    m_socket->close();
    const PromptAnswer answer = ShowMessage(QStringLiteral("Timeout while trying to connect to account ") + m_command.UserName
                                                + QStringLiteral(". Try again?"),
                                            PromptIcon::Warning, PromptButtons::YesNo);
    if (!m_busy)
        return;
    if (answer == PromptAnswer::Yes) {
        m_redirects = 0;
        // A retry goes back to m_serverToUse, the configured or last redirected server, with the
        // redirect count reset.
        ConnectToServer(m_serverToUse);
        return;
    }
    endExchange();
    Q_EMIT Cancel();
}

void frmTidemark::reportServerDown()
{
    // Reports the Error status, not Cancel, so the owner sees a finished failure.
    endExchange();
    ShowMessage(QStringLiteral("It appears like the Skyvern server is down. Please inform ") + supportAddress()
                + QStringLiteral(" about this problem"));
    Q_EMIT Status(ClientStatusText(ClientStatus::Error));
}

void frmTidemark::handleResponse()
{
    // Cleared first, so data arriving after a complete answer is ignored.
    m_awaitingAnswer = false;
    if (m_received.contains(kBadRequest)) {
        reportServerDown();
        return;
    }
    SVXMLResponse decoded;
    QString error;
    if (!DecodeSVXMLResponse(m_received, decoded, &error)) {
        endExchange();
        ReportError(procedurePrefix("EpSocket_DataArrival"), {9, error});
        Q_EMIT Status(ClientStatusText(ClientStatus::Error));
        return;
    }
    m_response = decoded;
    react();
}

void frmTidemark::react()
{
    const ServiceAnswer answer = ServiceAnswerFromText(m_response.ResponseString);
    if (answer == ServiceAnswer::UseDifferentServer) {
        m_socket->close();
        // The answer's message names the next server. It is kept in m_serverToUse so retries also
        // go there.
        m_serverToUse = m_response.MessageToUser;
        // Counts redirects since the last submission or retry. The sixth in a row gives 6 > 5 and
        // cancels.
        if (++m_redirects > kMaxRedirects) {
            endExchange();
            ShowMessage(QStringLiteral("The Skyvern server kept sending this request on to other servers. If the problem "
                                       "persists, please contact ")
                        + supportAddress());
            Q_EMIT Cancel();
            return;
        }
        ConnectToServer(m_serverToUse.trimmed());
        return;
    }
    if (answer == ServiceAnswer::DeliveryFailed) {
        const QString question = m_response.MessageToUser.isEmpty()
            ? QStringLiteral("Delivery failed - retry transmission?")
            : m_response.MessageToUser + QStringLiteral(" Retry transmission?");
        // Yes reconnects to the same server without resetting the redirect count. No ends with
        // TransmissionFailed.
        const PromptAnswer retry = ShowMessage(question, PromptIcon::Warning, PromptButtons::YesNo);
        if (!m_busy)
            return;
        if (retry == PromptAnswer::Yes) {
            m_socket->close();
            ConnectToServer(m_serverToUse);
            return;
        }
        endExchange();
        Q_EMIT Status(ClientStatusText(ClientStatus::TransmissionFailed));
        return;
    }

    // Every remaining answer ends the exchange before any signal. The response is copied and each
    // signal checks alive, since handlers may delete the client.
    endExchange();
    const SVXMLResponse response = m_response;
    QPointer<frmTidemark> alive(this);
    auto status = [this, &alive](ClientStatus text) {
        if (alive)
            Q_EMIT Status(ClientStatusText(text));
    };
    auto finished = [this, &alive] {
        if (alive)
            Q_EMIT Finished();
    };

    // AccountStats emits Finished, then StatsRetrieved. LoginSuccessful has no status and emits
    // only Finished. ReportRetrievalFailed emits only its status.
    for (const SimpleReaction &row : kSimpleReactions) {
        if (answer != row.answer)
            continue;
        if (row.order == Order::FinishedThenStatus)
            finished();
        if (row.status)
            status(*row.status);
        if (row.order == Order::StatusThenFinished)
            finished();
        return;
    }
    if (answer == ServiceAnswer::DeliverySuccessful) {
        Q_EMIT RetrieveLogfile(response.Logfile);
        status(ClientStatus::TransmissionSuccessful);
        // Read before Finished, whose handlers may delete the client.
        const bool notify = alive && m_showNotifications;
        finished();
        if (notify)
            ShowMessage(QStringLiteral("Your email has been submitted to Skyvern. Job ID: ") + response.JobID,
                        PromptIcon::Information);
    } else if (answer == ServiceAnswer::LoginFailed) {
        // A failed login emits only InvalidLogin and no Finished.
        ShowMessage(QStringLiteral("Login failed to ") + m_command.UserName
                        + QStringLiteral(". Please check your username and password"),
                    PromptIcon::Information);
        status(ClientStatus::InvalidLogin);
    } else if (answer == ServiceAnswer::ReportRetrieved) {
        // A report that cannot be written gives Error and no Finished.
        if (!writeReportFile()) {
            status(ClientStatus::Error);
            return;
        }
        status(ClientStatus::TransmissionSuccessful);
        finished();
    } else if (answer == ServiceAnswer::PasswordRetrieved) {
        ShowMessage(QStringLiteral("Your password has been sent to '") + GetAddressPart(response.UserEmail)
                        + QLatin1Char('\''),
                    PromptIcon::Information);
        status(ClientStatus::PasswordRetrieved);
    } else if (answer == ServiceAnswer::PasswordRetrievalFailed) {
        ShowMessage(QStringLiteral("Password retrieval failed. Please check your account name and email address"));
        status(ClientStatus::PasswordRetrievalFailed);
    } else if (answer == ServiceAnswer::PasswordChanged) {
        ShowMessage(QStringLiteral("Password changed successfully."), PromptIcon::Information);
        finished();
    } else if (answer == ServiceAnswer::PasswordChangeFailed) {
        // Unlike the other password answers, the status goes out before the message is shown.
        status(ClientStatus::PasswordChangeFailed);
        ShowMessage(QStringLiteral("Password change failed."), PromptIcon::Information);
    } else {
        // An answer this client does not know must still end the exchange for its owner.
        status(ClientStatus::Error);
    }
}

bool frmTidemark::writeReportFile()
{
    const QString folder = GetInstallationPath() + QStringLiteral("/logs");
    // QSaveFile writes to a temporary file, so the report file is replaced only when commit
    // succeeds.
    QSaveFile file(QDir(folder).filePath(reportFileName(m_response.Logfile)));
    // The logs folder is created if missing. The report is written as UTF-8 with a trailing CRLF.
    const bool written = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly)
        && file.write((m_response.Report + QStringLiteral("\r\n")).toUtf8()) >= 0 && file.commit();
    if (!written)
        ReportError(procedurePrefix("EpSocket_DataArrival"), {75, file.errorString()});
    return written;
}

void frmTidemark::endExchange()
{
    // The common exit. Clearing m_busy makes every handler ignore later events. No signal is
    // raised here: each caller raises its own.
    m_busy = false;
    m_awaitingAnswer = false;
    m_exchangeTimer.stop();
    m_lookupPause.stop();
    m_lookup->abort();
    m_socket->close();
    if (m_window)
        m_window->Hide();
}

void frmTidemark::setStatusText(const QString &text)
{
    // Kept for the window and announced through StatusTextChanged.
    m_statusText = text;
    Q_EMIT StatusTextChanged(text);
}

void frmTidemark::setProgressValue(int percent)
{
    // Kept for the window and announced through ProgressValueChanged.
    m_progressValue = percent;
    Q_EMIT ProgressValueChanged(percent);
}
