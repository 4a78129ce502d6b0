/*
 * Builds the home page and the command links it shares with the campaign panel. MakeCommandLink
 * turns an action into a flat link-styled button that follows the action's state but keeps its own
 * caption. The UCWelcomeScreen constructor lays out a blue banner with the program icon and
 * greeting above an introduction and an empty column, and each AddLink call appends a link with an
 * explanation below it, in call order.
 */
#include "ui/UCWelcomeScreen.h"

#include "core/Settings.h"
#include "ui/ProgramIcon.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

QToolButton *MakeCommandLink(QAction *command, const QString &caption, QWidget *parent)
{
    auto *link = new QToolButton(parent);
    // The name is derived from the command's object name, so a link can be found by its command.
    link->setObjectName(QStringLiteral("link:") + command->objectName());
    // The default action gives the button the command's enabled state, tooltip and trigger; the
    // button also copies the action's text on every action change, which the connection below
    // replaces with the caption.
    link->setDefaultAction(command);
    link->setAutoRaise(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The action's caption carries menu accelerators; the link reads as plain words.
    QObject::connect(command, &QAction::changed, link, [link, caption] { link->setText(caption); });
    // Set once here, because the connection above fires only when the action changes later.
    link->setText(caption);
    link->setStyleSheet(QStringLiteral(
        "QToolButton { color: #1a5fb4; font-size: 11pt; border: none; padding: 2px 0; text-align: left; }"
        "QToolButton:hover { text-decoration: underline; }"
        "QToolButton:disabled { color: #8a8f98; }"));
    return link;
}

UCWelcomeScreen::UCWelcomeScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UCWelcomeScreen"));
    setAutoFillBackground(true);
    QPalette page = palette();
    // Auto-fill with a white window colour paints the whole page white behind the body.
    page.setColor(QPalette::Window, Qt::white);
    setPalette(page);

    auto *layout = new QVBoxLayout(this);
    // No outer margins or spacing, so the banner reaches the page edges.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *banner = new QWidget(this);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setStyleSheet(QStringLiteral("#banner { background: #1a5fb4; }"));
    auto *bannerLayout = new QHBoxLayout(banner);
    bannerLayout->setContentsMargins(24, 18, 24, 18);
    auto *icon = new QLabel(banner);
    icon->setPixmap(ProgramIcon().pixmap(48, 48));
    bannerLayout->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Welcome to ") + kProductName, banner);
    title->setObjectName(QStringLiteral("heading"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 20pt; font-weight: 600;"));
    // Stretch 1 lets the heading take the banner's spare width, keeping the icon at its natural
    // size on the left.
    bannerLayout->addWidget(title, 1);
    layout->addWidget(banner);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(28, 20, 28, 20);
    auto *intro = new QLabel(QStringLiteral(
        "Each campaign joins an address list with the messages you send to it: one-off mailings "
        "and a sequence of follow-up messages that goes out by itself."), body);
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("color: #3d3d3d; font-size: 10pt;"));
    bodyLayout->addWidget(intro);
    bodyLayout->addSpacing(12);
    // Filled only by AddLink; the stretch added after it keeps the links at the top.
    m_links = new QVBoxLayout;
    m_links->setSpacing(10);
    bodyLayout->addLayout(m_links);
    bodyLayout->addStretch(1);
    layout->addWidget(body, 1);
}

void UCWelcomeScreen::AddLink(QAction *command, const QString &caption, const QString &explanation)
{
    // Zero spacing keeps each explanation close under its link, while the list's spacing of 10
    // separates one row from the next.
    auto *row = new QVBoxLayout;
    row->setSpacing(0);
    row->addWidget(MakeCommandLink(command, caption, this), 0, Qt::AlignLeft);
    auto *text = new QLabel(explanation, this);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: #5e5c64; margin-left: 2px;"));
    row->addWidget(text);
    m_links->addLayout(row);
}
