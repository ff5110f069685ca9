// The engine object: construction, the working folder, opening the source
// file and reading its header.
#include <cstring>
#include <vector>

#include "byte_reader.h"
#include "platform/dir_helpers.h"
#include "platform/temp_root.h"
#include "pst_engine.h"

namespace {
constexpr size_t kHeaderReadBytes = 0x10000;
constexpr size_t kHeaderBytesUsed = 514;
}  // namespace

QString CTempFolder::GetPath() const
{
    if (m_strPath.isEmpty())
        return FallbackWorkFolder();
    CreateDirectoryPath(m_strPath);
    return m_strPath;
}

CPstEngine::CPstEngine(const QString& workFolder)
{
    m_tempFolder.m_strPath = workFolder;
    if (!m_tempFolder.m_strPath.isEmpty() && !m_tempFolder.m_strPath.endsWith(QLatin1Char('/')))
        m_tempFolder.m_strPath += QLatin1Char('/');
}

CPstEngine::~CPstEngine()
{
    m_file.Close();
    if (!m_tempFolder.m_strPath.isEmpty())
        DeleteDirectoryTree(m_tempFolder.m_strPath);
}

bool CPstEngine::OpenSourceFile(const QString& path)
{
    m_strSourcePath = path;
    m_file.Close();
    if (!m_file.m_file.Open(path)) {
        m_strLastError = QStringLiteral("Unable to open sorce file");
        return false;
    }
    m_scanner.m_pFile = &m_file.m_file;

    // A file shorter than the header reads as zeros past its end: no B-tree
    // roots, and the advance scan still reads every page there is.
    std::vector<uint8_t> header(kHeaderReadBytes, 0);
    m_file.m_file.ReadAt(0, header.data(), header.size());
    const ByteReader h(header.data(), kHeaderBytesUsed);

    const uint16_t wVer = h.U16(10);
    m_bAnsi = (wVer == 21 || wVer == 23) ? 0 : 1;
    m_scanner.m_bAnsi = m_bAnsi;
    if (m_bAnsi) {
        m_nCryptMethod = h.U8(461);
        m_ibNbtRoot = h.U32(188);
        m_ibBbtRoot = h.U32(196);
    } else {
        m_nCryptMethod = h.U8(513);
        m_ibNbtRoot = h.U64(224);
        m_ibBbtRoot = h.U64(240);
    }
    if (m_file.m_file.Size() < kHeaderBytesUsed) {
        m_ibNbtRoot = 0;
        m_ibBbtRoot = 0;
    }
    return true;
}
