/*
 * Opens help pages from one folder as file URLs: a topic's page when its file exists, else the
 * index, else the missing-help message.
 */
#include "app/help.h"

#include "app/strings.h"
#include "app/ui_services.h"

#include <QFileInfo>
#include <QUrl>

HelpLauncher::HelpLauncher(IPrompter& prompter, IUrlOpener& urls, const QString& folder)
    : m_prompter(prompter), m_urls(urls), m_folder(folder)
{
    // A folder such as "help" becomes "help/" so page names join it; an empty folder leaves bare
    // names like "index.html".
    if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

QString HelpLauncher::TopicPath(int topicId) const
{
    return m_folder + QStringLiteral("topic-%1.html").arg(topicId);
}

QString HelpLauncher::IndexPath() const
{
    return m_folder + QStringLiteral("index.html");
}

bool HelpLauncher::Open(const QString& path)
{
    // Opened as a file URL, never through a command line.
    return OpenLinkOrSay(m_urls, m_prompter, QUrl::fromLocalFile(path));
}

bool HelpLauncher::ShowTopic(int topicId)
{
    const QString topic = TopicPath(topicId);
    // Only a regular file counts; a topic without one falls back to the index.
    if (QFileInfo(topic).isFile())
        return Open(topic);
    return ShowIndex();
}

bool HelpLauncher::ShowIndex()
{
    const QString index = IndexPath();
    if (!QFileInfo(index).isFile()) {
        m_prompter.Message(Txt::kHelpMissing);
        return false;
    }
    return Open(index);
}
