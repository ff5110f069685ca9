// A Qt input plugin the window tests load into the real program
// (QT_QPA_GENERIC_PLUGINS=pstrwindowdriver): it answers the source dialog
// with PSTR_DRIVER_SOURCE and says in PSTR_DRIVER_REPORT what the window
// came to. With PSTR_DRIVER_SIGNAL set it raises that signal itself the
// moment the scan starts (its progress dialog is shown), so the signal
// reaches the program inside the scan, whatever the machine's speed.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <csignal>

namespace {

void Report(const QString& line)
{
    QFile file(qEnvironmentVariable("PSTR_DRIVER_REPORT"));
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

class WindowDriver : public QObject {
public:
    WindowDriver()
    {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &WindowDriver::Look);
        timer->start(20);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !m_raised &&
            qstrcmp(watched->metaObject()->className(), "CProgressDlg") == 0) {
            m_raised = true;
            Report(QStringLiteral("scan"));
            std::raise(m_signal);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Look()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog == m_seen)
            return;
        m_seen = dialog;
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            Report(QStringLiteral("message ") + box->text());
        } else if (!m_answered && dialog->windowTitle() == QStringLiteral("Select corrupted source PST file")) {
            m_answered = true;
            // The PST box is the dialog's first box; the temp box keeps its
            // default, the private cache folder.
            const QList<QComboBox*> boxes = dialog->findChildren<QComboBox*>();
            if (!boxes.isEmpty())
                boxes.first()->setEditText(qEnvironmentVariable("PSTR_DRIVER_SOURCE"));
            m_signal = qEnvironmentVariableIntValue("PSTR_DRIVER_SIGNAL");
            if (m_signal != 0)
                qApp->installEventFilter(this);
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                // Later, from a timer of its own: what the click opens
                // must not hold up this one.
                if (button->text() == QStringLiteral("&Ok"))
                    QTimer::singleShot(0, button, &QPushButton::click);
            }
        } else {
            Report(QStringLiteral("dialog ") + dialog->windowTitle());
        }
    }

    // A guarded pointer: a later dialog may take a closed one's address.
    QPointer<QDialog> m_seen;
    bool m_answered = false;
    bool m_raised = false;
    int m_signal = 0;
};

}  // namespace

class WindowDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_driver.json")
public:
    QObject* create(const QString&, const QString&) override { return new WindowDriver; }
};

#include "window_driver.moc"
