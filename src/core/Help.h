#pragma once

#include <QString>

// Address of the maker's web site, "Main"/"WebSite" (default https://www.orbelle.com).
QString WebSiteAddress();

// Opens a page of the web site in the user's browser, e.g. "/Orbelle7/faq.htm".
void OpenWebSitePage(const QString &pagePath);

// Opens the manual page of a topic ("introduction", "automatedtasks", ...).
void ShowHelpTopic(const QString &topic);
void ShowKnowledgeBase();
void SubmitTicket();
