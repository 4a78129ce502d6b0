#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

// DKIM signing of outgoing messages (RFC 6376, rsa-sha256, relaxed/relaxed) through
// OpenDKIM's library. A domain signs once a key and selector are stored for it under
// DATA/dkim: DOMAIN.key (the PEM private key, readable by the service's user only) and
// DOMAIN.selector. `skyvernd dkim-key DOMAIN SELECTOR` writes both and prints the DNS
// record to publish.

struct DkimKey
{
    QString selector;
    QByteArray privateKeyPem;
};

class DkimKeys
{
public:
    // The keys in folder; a domain whose files cannot be read is left out with a warning.
    static std::shared_ptr<const DkimKeys> load(const QString &folder);
    bool isEmpty() const { return m_keys.isEmpty(); }
    const DkimKey *keyFor(const QString &domain) const;
    void insert(const QString &domain, const DkimKey &key) { m_keys.insert(domain.toLower(), key); }

private:
    QHash<QString, DkimKey> m_keys;
};

// The domain of the message's From address (the domain a receiver aligns the signature
// with); empty when there is none.
QString FromDomainOf(const QByteArray &message);

// The message with a DKIM-Signature header line in front when its From domain has a key;
// else the message unchanged. On a signing error the message goes out unsigned and error
// says why. Safe to call from several threads.
QByteArray DkimSign(const DkimKeys &keys, const QByteArray &message, QString *error = nullptr);

// Makes a 2048-bit RSA key pair for the domain in folder and gives the TXT record to
// publish ("SELECTOR._domainkey.DOMAIN. IN TXT ( "v=DKIM1; k=rsa; p=..." )"); false with a
// reason for a bad domain or selector or a file that cannot be written.
bool MakeDkimKey(const QString &folder, const QString &domain, const QString &selector, QString *record, QString *error);

// Checked before a name is used in a file name or a DNS name.
bool IsDkimDomain(const QString &domain);
bool IsDkimSelector(const QString &selector);
