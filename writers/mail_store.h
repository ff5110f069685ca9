#pragma once
// The local mail store that saving "in Outlook Express" writes to: a Maildir++
// store, the layout Dovecot, Courier, mutt, KMail and notmuch read. Its root
// is a maildir (cur/, new/, tmp/) that is the Inbox; every other folder is a
// maildir ".Name" in the root, nested folders ".Parent.Child". A folder's key
// is its Maildir++ name ("INBOX" for the root, "Parent.Child" for
// ".Parent.Child"), so keys stay valid across openings of the store.
//
// Nothing here follows a symbolic link: every folder is opened relative to
// the root with O_NOFOLLOW, and entries that are links are skipped.
#include <QString>
#include <memory>
#include <vector>

class AppProfile;

// One message being added: a file in the folder's tmp/ that Commit moves
// into new/ (so the message arrives unread) and Release removes.
class CStoreStream {
public:
    ~CStoreStream();  // releases an uncommitted stream
    CStoreStream(const CStoreStream&) = delete;
    CStoreStream& operator=(const CStoreStream&) = delete;

    bool Write(const char* data, qint64 size);
    // Syncs the file and moves it into new/ under its unique name; false (and
    // the file removed) when that fails.
    bool Commit();
    void Release();
    QString MessageName() const { return m_name; }

private:
    friend class CStoreFolder;
    CStoreStream(int tmpDir, int newDir, int fd, QString name);
    int m_tmpDir = -1;
    int m_newDir = -1;
    int m_fd = -1;
    QString m_name;
    bool m_done = false;
};

class CStoreFolder {
public:
    ~CStoreFolder();
    CStoreFolder(const CStoreFolder&) = delete;
    CStoreFolder& operator=(const CStoreFolder&) = delete;

    QString Key() const { return m_key; }
    // A new message file in tmp/ with a unique Maildir name; null on failure.
    std::unique_ptr<CStoreStream> CreateStream();
    // Adds the file as one unread message; false when it cannot be read or
    // stored (the folder is then unchanged).
    // error, when given, receives the system error of a failure (0 when
    // none is known).
    bool AddMessageFile(const QString& path, int* error = nullptr);

private:
    friend class COutlookExpressStore;
    CStoreFolder(QString key, int tmpDir, int newDir);
    QString m_key;
    int m_tmpDir = -1;
    int m_newDir = -1;
};

class COutlookExpressStore {
public:
    struct Folder {
        QString key;    // Maildir++ name
        QString name;   // what a person sees: the last part of the name
        int depth = 0;  // 0 for top-level folders
    };

    // The store at root; an empty root means the profile's, else ~/Maildir.
    explicit COutlookExpressStore(const QString& root = QString());
    virtual ~COutlookExpressStore();

    // The root the profile names, or ~/Maildir.
    static QString RootFromProfile(const AppProfile& profile);
    static QString DefaultRoot();

    // Opens the store, creating the root and its Inbox (cur/, new/, tmp/)
    // when missing. False, with m_strLastError set, when the root cannot be
    // used (a symlink, not a folder, not ours to write).
    bool Initialize();
    // The folders depth first: the Inbox first, then the others by name,
    // each followed by its subfolders. Bounded in depth and count.
    std::vector<Folder> ListFolders() const;
    // The folder of that key, or null (m_strLastError set) when there is none.
    std::unique_ptr<CStoreFolder> OpenFolder(const QString& key);
    // The folder of that key, made where missing together with every folder
    // above it ("A" and "A.B" for "A.B.C"), each a maildir of its own, so
    // that every reader shows the whole path; null (m_strLastError set) when
    // the key is no Maildir++ name, its folder name would be too long for
    // the file system, or a folder cannot be made.
    std::unique_ptr<CStoreFolder> MakeFolder(const QString& key);
    void SetLastError(const QString& text) { m_strLastError = text; }
    QString Root() const { return m_root; }
    // The folder on disk that holds the messages of that key.
    QString FolderPath(const QString& key) const;

    QString m_strLastError;

    static constexpr char kInboxKey[] = "INBOX";
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxFolders = 10000;

private:
    QString m_root;
    int m_rootFd = -1;
};
