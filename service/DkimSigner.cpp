/*
 * Signs outgoing mail with DKIM through OpenDKIM, and makes the key files it signs with.
 * DkimKeys::load reads pairs of DOMAIN.key and DOMAIN.selector files from a folder into a table
 * keyed by lowercase domain. DkimSign takes the From domain with FromDomainOf and looks up its
 * key. It then feeds the library each header field, then the body, and puts the returned
 * DKIM-Signature line in front of the message. When DkimSign cannot sign, it returns the message
 * unchanged, and each signing error also fills error. MakeDkimKey writes the pair of files that
 * load reads and builds the TXT record for the public half.
 */
#include "DkimSigner.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <opendkim/dkim.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

// A key file is named by the domain plus this suffix: load chops the suffix off to get the domain,
// and MakeDkimKey appends it to the lowercased domain.
const QString kKeySuffix = QStringLiteral(".key");
// The selector file is looked up under the lowercased domain, not under the key file's own
// spelling: for "Example.com.key", load opens "example.com.selector".
const QString kSelectorSuffix = QStringLiteral(".selector");

// The headers a signature covers. List-Unsubscribe-Post must be signed for one-click
// unsubscribe to be honoured (RFC 8058); the library's own list leaves it out.
const char *kSignedHeaders[] = {"from", "reply-to", "to", "cc", "subject", "date", "message-id", "mime-version",
                                "content-type", "content-transfer-encoding", "list-unsubscribe",
                                "list-unsubscribe-post", nullptr};

// One library handle per thread: signing handles are made from it, and the library's
// handle is then used by one thread only.
DKIM_LIB *library()
{
    // Owns one library handle for the life of its thread; the destructor closes it when the thread
    // ends.
    struct Handle
    {
        DKIM_LIB *lib = nullptr;
        Handle()
        {
            lib = dkim_init(nullptr, nullptr);
            // If init fails, lib stays null for the rest of this thread's life, and DkimSign
            // reports that the library could not be started. The header list is set only on a live
            // handle.
            if (lib)
                dkim_options(lib, DKIM_OP_SETOPT, DKIM_OPTS_SIGNHDRS, kSignedHeaders, sizeof(kSignedHeaders));
        }
        ~Handle()
        {
            if (lib)
                dkim_close(lib);
        }
    };
    // thread_local builds one Handle per thread on that thread's first call, so threads calling
    // DkimSign at once never share a library handle and need no lock.
    thread_local Handle handle;
    return handle.lib;
}

// Frees the signing handle on every return path of DkimSign, including each early return through
// failed().
struct SigningHandle
{
    DKIM *dkim = nullptr;
    ~SigningHandle()
    {
        if (dkim)
            dkim_free(dkim);
    }
};

// Gives the library's text for the status, followed by ": " and the handle's last error detail
// when there is a handle and the detail is not empty.
QString statusText(DKIM *dkim, DKIM_STAT status)
{
    const char *detail = dkim ? dkim_geterror(dkim) : nullptr;
    return QString::fromUtf8(dkim_getresultstr(status)) + (detail && *detail ? QStringLiteral(": ") + QString::fromUtf8(detail) : QString());
}

} // namespace

bool IsDkimDomain(const QString &domain)
{
    // The rules are: lowercase only, at least two labels, each label 1 to 63 characters with no
    // hyphen at either end, a last label of 2 to 63 characters, and 253 characters in all (the
    // lookahead). "mail.example.org" passes; "localhost" and "Example.com" fail, so callers
    // lowercase first.
    static const QRegularExpression re(QStringLiteral("^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z0-9-]{2,63}$"));
    return re.match(domain).hasMatch();
}

bool IsDkimSelector(const QString &selector)
{
    // Dot-separated labels of lowercase letters, digits, '_' and '-', each starting with a letter
    // or digit and at most 63 characters long, and 120 characters in all. "s1" and "mail.k2" pass;
    // "-a" and "a..b" fail.
    static const QRegularExpression re(QStringLiteral("^[a-z0-9]([a-z0-9_-]{0,62})(\\.[a-z0-9]([a-z0-9_-]{0,62}))*$"));
    return selector.size() <= 120 && re.match(selector).hasMatch();
}

std::shared_ptr<const DkimKeys> DkimKeys::load(const QString &folder)
{
    auto keys = std::make_shared<DkimKeys>();
    const QDir dir(folder);
    // Only regular files ending in ".key" are looked at; a name that is not a valid domain is
    // skipped with no warning.
    for (const QString &name : dir.entryList({QStringLiteral("*") + kKeySuffix}, QDir::Files)) {
        const QString domain = name.chopped(kKeySuffix.size()).toLower();
        if (!IsDkimDomain(domain))
            continue;
        QFile key(dir.filePath(name)), selector(dir.filePath(domain + kSelectorSuffix));
        // Both files must open. A missing selector file leaves the domain out, just as an
        // unreadable key does.
        if (!key.open(QIODevice::ReadOnly) || !selector.open(QIODevice::ReadOnly)) {
            qWarning("skyvernd: the DKIM key of %s cannot be read; its mail goes out unsigned", qPrintable(domain));
            continue;
        }
        // Trimming drops the line end that MakeDkimKey writes after the selector.
        const QString sel = QString::fromUtf8(selector.readAll()).trimmed();
        if (!IsDkimSelector(sel)) {
            qWarning("skyvernd: the DKIM selector of %s is not valid; its mail goes out unsigned", qPrintable(domain));
            continue;
        }
        // If two key files lowercase to the same domain, the later one in the listing replaces the
        // earlier.
        keys->insert(domain, {sel, key.readAll()});
    }
    return keys;
}

const DkimKey *DkimKeys::keyFor(const QString &domain) const
{
    // Keys are stored lowercase, so the lookup lowercases too.
    const auto it = m_keys.constFind(domain.toLower());
    // The pointer points into the table and stays good while the table is neither changed nor
    // destroyed.
    return it == m_keys.constEnd() ? nullptr : &*it;
}

QString FromDomainOf(const QByteArray &message)
{
    const qsizetype end = message.indexOf("\r\n\r\n");
    // The leading CRLF lets a From line at the very start be found by the same search. Keeping the
    // last header's CRLF (end + 2) gives the value an end to stop at. Only the exact spelling
    // "From:" is found.
    const QByteArray head = "\r\n" + (end < 0 ? message : message.left(end + 2));
    qsizetype at = head.indexOf("\r\nFrom:");
    if (at < 0)
        return {};
    // 7 is the length of "\r\nFrom:".
    at += 7;
    // The value with its continuation lines.
    qsizetype stop = at;
    while ((stop = head.indexOf("\r\n", stop)) >= 0 && stop + 2 < head.size() && (head[stop + 2] == ' ' || head[stop + 2] == '\t'))
        stop += 2;
    // stop is negative only when no CRLF follows the value, and then the rest of the head is
    // taken.
    const QString value = QString::fromLatin1(head.mid(at, stop < 0 ? -1 : stop - at));
    static const QRegularExpression address(QStringLiteral("@([A-Za-z0-9.-]+)\\s*>?\\s*$"));
    const auto m = address.match(value.trimmed());
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

QByteArray DkimSign(const DkimKeys &keys, const QByteArray &message, QString *error)
{
    // With no keys at all, nothing is looked up and error is left alone.
    if (keys.isEmpty())
        return message;
    const QString domain = FromDomainOf(message);
    const DkimKey *key = keys.keyFor(domain);
    // A From domain without a key, or no From domain at all, goes out unsigned with no error.
    if (!key)
        return message;
    // The blank line splits the header fields, fed one by one, from the body.
    const qsizetype headEnd = message.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (error)
            *error = QStringLiteral("The message has no body.");
        return message;
    }
    DKIM_LIB *lib = library();
    if (!lib) {
        if (error)
            *error = QStringLiteral("The DKIM library could not be started.");
        return message;
    }
    DKIM_STAT status = DKIM_STAT_OK;
    const QByteArray selector = key->selector.toLatin1();
    const QByteArray domainBytes = domain.toLatin1();
    SigningHandle h;
    // Relaxed canonicalisation for headers and body, with rsa-sha256. The PEM bytes are handed
    // over as they are; key points into keys, which the caller keeps alive for the call.
    h.dkim = dkim_sign(lib, reinterpret_cast<const unsigned char *>("skyvernd"), nullptr,
                       reinterpret_cast<dkim_sigkey_t>(const_cast<char *>(key->privateKeyPem.constData())),
                       reinterpret_cast<const unsigned char *>(selector.constData()),
                       reinterpret_cast<const unsigned char *>(domainBytes.constData()), DKIM_CANON_RELAXED,
                       DKIM_CANON_RELAXED, DKIM_SIGN_RSASHA256, -1, &status);
    // Records the reason together with the handle's detail and returns the unchanged message; h
    // still frees the handle on the way out.
    auto failed = [&](DKIM_STAT s) {
        if (error)
            *error = QStringLiteral("DKIM signing failed: ") + statusText(h.dkim, s);
        return message;
    };
    if (!h.dkim || status != DKIM_STAT_OK)
        return failed(status);
    // Each header field whole, continuation lines included, without its final line end.
    const QByteArray head = message.left(headEnd);
    // For "From: a\r\nSubject: x\r\n y", the fields are "From: a" and "Subject: x\r\n y". head
    // ends before the last field's CRLF, so that field ends where indexOf finds no more CRLF.
    qsizetype start = 0;
    while (start < head.size()) {
        qsizetype stop = start;
        while (true) {
            stop = head.indexOf("\r\n", stop);
            if (stop < 0 || stop + 2 >= head.size() || (head[stop + 2] != ' ' && head[stop + 2] != '\t'))
                break;
            stop += 2;
        }
        if (stop < 0)
            stop = head.size();
        // A copy, because dkim_header takes a writable pointer.
        QByteArray field = head.mid(start, stop - start);
        status = dkim_header(h.dkim, reinterpret_cast<unsigned char *>(field.data()), size_t(field.size()));
        if (status != DKIM_STAT_OK)
            return failed(status);
        // Steps past the CRLF; after the last field, start passes the end and the loop stops.
        start = stop + 2;
    }
    // Ends the header phase: the library needs this before any body data.
    if ((status = dkim_eoh(h.dkim)) != DKIM_STAT_OK)
        return failed(status);
    QByteArray body = message.mid(headEnd + 4);
    // An empty body skips dkim_body and goes straight to the end of the message.
    if (!body.isEmpty() && (status = dkim_body(h.dkim, reinterpret_cast<unsigned char *>(body.data()), size_t(body.size()))) != DKIM_STAT_OK)
        return failed(status);
    if ((status = dkim_eom(h.dkim, nullptr)) != DKIM_STAT_OK)
        return failed(status);
    // Passing the name's length tells the library how much of the first line is already taken, so
    // its folding counts the name.
    const QByteArray name = DKIM_SIGNHEADER ": ";
    unsigned char *signature = nullptr;
    size_t length = 0;
    if ((status = dkim_getsighdr_d(h.dkim, size_t(name.size()), &signature, &length)) != DKIM_STAT_OK || !signature)
        return failed(status);
    // The library folds with bare line feeds; mail wants CRLF.
    QByteArray line = name + QByteArray(reinterpret_cast<const char *>(signature), qsizetype(length));
    // Turning each CRLF into LF first keeps the second replace from making "\r\r\n": both
    // "a\r\n\tb" and "a\n\tb" come out as "a\r\n\tb".
    line.replace("\r\n", "\n").replace("\n", "\r\n");
    // Put in front, so the signature is the message's first header field.
    return line + "\r\n" + message;
}

bool MakeDkimKey(const QString &folder, const QString &domainText, const QString &selectorText, QString *record, QString *error)
{
    // The inputs are trimmed and lowercased before they are checked, so " Example.COM " is taken
    // as "example.com"; error messages quote the text as given.
    const QString domain = domainText.trimmed().toLower();
    const QString selector = selectorText.trimmed().toLower();
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!IsDkimDomain(domain))
        return fail(QStringLiteral("\"%1\" is not a domain name.").arg(domainText));
    if (!IsDkimSelector(selector))
        return fail(QStringLiteral("\"%1\" is not a selector (letters, digits, '-', '_' and dots).").arg(selectorText));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("The folder %1 cannot be made.").arg(folder));
    // Limits the key folder to its owner (rwx------).
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    EVP_PKEY *pkey = EVP_RSA_gen(2048);
    if (!pkey)
        return fail(QStringLiteral("No RSA key could be made."));
    QByteArray pem, der;
    if (BIO *bio = BIO_new(BIO_s_mem())) {
        // Written with no cipher and no password, so load can hand the PEM to the library as it
        // is.
        if (PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
            char *data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            // Copied out before BIO_free, since data points into the BIO's own buffer.
            pem = QByteArray(data, qsizetype(size));
        }
        BIO_free(bio);
    }
    // The first call, with a null buffer, only gives the size; the second writes the public key
    // (SubjectPublicKeyInfo DER, the form DKIM's p= takes) and moves out along.
    const int derSize = i2d_PUBKEY(pkey, nullptr);
    if (derSize > 0) {
        der.resize(derSize);
        auto *out = reinterpret_cast<unsigned char *>(der.data());
        i2d_PUBKEY(pkey, &out);
    }
    EVP_PKEY_free(pkey);
    if (pem.isEmpty() || der.isEmpty())
        return fail(QStringLiteral("The key could not be written out."));

    const QDir dir(folder);
    // Each QSaveFile replaces its old file only on commit. If anything returns earlier, the
    // uncommitted file is dropped when it goes out of scope, and the old files stay.
    QSaveFile keyFile(dir.filePath(domain + kKeySuffix));
    if (!keyFile.open(QIODevice::WriteOnly))
        return fail(keyFile.errorString());
    // Set while the file is still temporary, so the private key is never readable by others.
    keyFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    keyFile.write(pem);
    QSaveFile selectorFile(dir.filePath(domain + kSelectorSuffix));
    if (!selectorFile.open(QIODevice::WriteOnly))
        return fail(selectorFile.errorString());
    selectorFile.write(selector.toLatin1() + '\n');
    // The key is committed first; if that fails, the selector file is never committed.
    if (!keyFile.commit() || !selectorFile.commit())
        return fail(QStringLiteral("The key files could not be written."));

    // A TXT string holds at most 255 characters, so the value is given in pieces that
    // resolvers join.
    const QString value = QStringLiteral("v=DKIM1; k=rsa; p=") + QString::fromLatin1(der.toBase64());
    QStringList pieces;
    // Pieces of 250 stay under the 255 limit. A 410-character value gives two quoted pieces, of
    // 250 and 160 characters.
    for (qsizetype i = 0; i < value.size(); i += 250)
        pieces.append(QLatin1Char('"') + value.mid(i, 250) + QLatin1Char('"'));
    if (record)
        *record = QStringLiteral("%1._domainkey.%2. IN TXT ( %3 )").arg(selector, domain, pieces.join(QLatin1Char(' ')));
    return true;
}
