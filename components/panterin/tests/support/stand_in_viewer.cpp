// The stand-in trace viewer: owns the viewer's name on the session bus
// (DBUS_SESSION_BUS_ADDRESS), appends one line per event to the file that
// PANTERIN_VIEWER_RECORD names: "args" and its arguments, "raise",
// "message KIND VALUE", "copy KIND DATA" (the data without its final NUL and
// "nul" when it had one). It ends after 20 s, or at "Quit".
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QTimer>

#include "base/trace_record.h"

namespace {

void Record(const QString& line) {
    const char* path = std::getenv("PANTERIN_VIEWER_RECORD");
    if (path == nullptr)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.toUtf8().constData());
        std::fclose(file);
    }
}

class Viewer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.moltrane.Maltrow")

public slots:
    void Raise() { Record(QStringLiteral("raise")); }
    uint TraceMessage(uint kind, uint value) {
        Record(QStringLiteral("message %1 %2").arg(kind).arg(value));
        return 0;
    }
    bool CopyData(uint kind, const QByteArray& data) {
        const bool nul = !data.isEmpty() && data.back() == '\0';
        const QByteArray text = nul ? data.left(data.size() - 1) : data;
        Record(QStringLiteral("copy %1 %2%3")
                   .arg(kind)
                   .arg(QString::fromUtf8(text))
                   .arg(nul ? QStringLiteral(" nul") : QString()));
        return true;
    }
    void Quit() { QCoreApplication::quit(); }
};

} // namespace

int main(int argc, char** argv) {
    QString arguments = QStringLiteral("args");
    for (int i = 1; i < argc; ++i)
        arguments += QStringLiteral(" [") + QString::fromLocal8Bit(argv[i]) + QStringLiteral("]");
    // Recorded before Qt reads its own options from the command line.
    Record(arguments);
    QCoreApplication application(argc, argv);
    Viewer viewer;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject(QString::fromLatin1(trace::kViewerObjectPath), &viewer,
                       QDBusConnection::ExportAllSlots);
    if (!bus.registerService(QString::fromLatin1(trace::kViewerBusName))) {
        Record(QStringLiteral("no name"));
        return 1;
    }
    QTimer::singleShot(20000, &application, &QCoreApplication::quit);
    return application.exec();
}

#include "stand_in_viewer.moc"
