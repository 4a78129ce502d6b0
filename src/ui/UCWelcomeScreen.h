#pragma once

#include <QWidget>

class QAction;
class QVBoxLayout;

// The home page: a greeting and the first steps, each a link to one of the window's
// commands (its caption, enabled state and status text follow the command).
class UCWelcomeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit UCWelcomeScreen(QWidget *parent = nullptr);
    // Adds a link under the heading for the command.
    void AddLink(QAction *command, const QString &caption, const QString &explanation);

private:
    QVBoxLayout *m_links;
};

// A flat button that looks and behaves like a link to a command.
class QToolButton;
QToolButton *MakeCommandLink(QAction *command, const QString &caption, QWidget *parent);
