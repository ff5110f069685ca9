// Every test runs offscreen with its own config and cache folders, so nothing
// of the user's is read or written.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/artwork.h"
#include "app/main_frame.h"
#include "app/safe_html_view.h"
#include "app_test_support.h"
#include "tests/support/private_samples.h"

std::unique_ptr<CMainFrame> ShownFrame(TestEnv& env)
{
    // The pump throttle is set to zero, and events are processed once before returning, so the
    // frame is laid out and shown when the test starts.
    auto frame = std::make_unique<CMainFrame>(*env.profile, env.services);
    frame->SetPumpThrottle(0);
    frame->resize(1000, 700);
    frame->show();
    QApplication::processEvents();
    return frame;
}

QString WriteFile(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first. If the file cannot be opened, nothing is written, but the
    // path is still returned.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

QString SampleFile(const QString& name)
{
    const QString path = QDir::cleanPath(PrivateTestData() + QStringLiteral("/pst/") + name);
    // An empty string means the private sample is absent, and callers can test for that.
    return QFileInfo(path).isFile() ? path : QString();
}

QByteArray PngBytes(int size, const QColor& color)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int main(int argc, char** argv)
{
    // The offscreen platform is used unless the caller already chose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // home lives until main returns, so every test's config and cache folders are removed at the
    // end.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    PrepareHtmlViewer();
    QApplication app(argc, argv);
    // Windows that tests close must not end the application.
    app.setQuitOnLastWindowClosed(false);
    InitAppResources();
    ApplyVisualStyle(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
