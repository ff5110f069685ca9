#pragma once
// Help pages shipped beside the program as HTML (one per topic id, and an
// index), opened with the desktop's browser through the URL opener.
#include <QString>

class IPrompter;
class IUrlOpener;

class HelpLauncher {
public:
    HelpLauncher(IPrompter& prompter, IUrlOpener& urls, const QString& folder);
    // The page of a topic (falling back to the index); the missing-help
    // message when neither exists. True when a page was opened.
    bool ShowTopic(int topicId);
    bool ShowIndex();
    QString TopicPath(int topicId) const;
    QString IndexPath() const;

private:
    bool Open(const QString& path);

    IPrompter& m_prompter;
    IUrlOpener& m_urls;
    QString m_folder;
};
