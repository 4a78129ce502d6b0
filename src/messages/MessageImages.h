#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Finding the pictures an HTML body refers to, for turning local ones into inline parts.

// The picture patterns are written for a script engine in which "\v" is the vertical
// tab alone; in PCRE2 it is any vertical white space, line feeds included, which would
// stop a tag spread over several lines from matching. Translates that difference.
QString TranslateScriptPattern(const QString &pattern);

// Every picture reference of the body, each once, in the order found.
QStringList CollectPictureReferences(const QString &html);

// A reference to a picture on this computer: the text to rewrite in the body and the
// picture's path; nothing for a remote picture or a reference without a picture type.
struct LocalPicture {
    QString searchText;
    QString path;
};
std::optional<LocalPicture> LocalPictureOf(const QString &reference);
