// Printing hands lp a private temporary file (mkstemp) and removes it when
// lp has ended: a print job object watches the child from the event loop and
// outlives the dialog, so closing the dialog early still removes the file.
#include "components/panterin/sys_info_dlg.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/date_format.h"
#include "base/trace.h"
#include "components/panterin/panterin.h"
#include "components/panterin/pictures.h"
#include "components/panterin/texts.h"
#include "platform/child_process.h"
#include "platform/ole_date.h"
#include "platform/unique_fd.h"

namespace panterin {
namespace {

// Shows a text in a dialog and sends the same text, under a heading with date, computer and user,
// to a file or a print program. Saving and printing both build their content with SysInfoFileText,
// so the two outputs have the same layout. Printing writes a temporary file, closes it, starts the
// program and then passes the child and the path to a PrintJob. From then on the job, not the
// dialog, is responsible for removing the file.
constexpr unsigned kLongDateAndTime = 231;
constexpr int kPrintCheckMs = 100;

// A started print program and the file it reads; the file goes when the
// program has ended (or with the application).
class PrintJob : public QObject {
public:
    // The application object is the parent, so a job still waiting at exit is destroyed with it.
    PrintJob(platform::ChildProcess child, std::string path)
        : QObject(QCoreApplication::instance()), m_child(std::move(child)),
          m_path(std::move(path)) {
        // The timer calls code in this library, so the count keeps the library loaded until the
        // job is gone.
        ++ModuleReferences();
        m_check.setInterval(kPrintCheckMs);
        connect(&m_check, &QTimer::timeout, this, &PrintJob::Check);
        m_check.start();
    }
    // This removal serves the case where the application ends before the child; after a normal end
    // Check has already removed the file.
    ~PrintJob() override {
        ::unlink(m_path.c_str());
        --ModuleReferences();
    }

private:
    void Check() {
        if (!m_child.Poll())
            return;
        // The object lives on until the event loop deletes it, so the timer is stopped first to
        // prevent another check.
        m_check.stop();
        ::unlink(m_path.c_str());
        // Deletion is deferred because this runs inside a signal of the job's own timer member.
        deleteLater();
    }

    platform::ChildProcess m_child;
    std::string m_path;
    QTimer m_check;
};

// TMPDIR counts only as an absolute path; unset, empty or relative values fall back to "/tmp".
std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] == '/' ? folder : "/tmp";
}

} // namespace

std::string ComputerName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back in the zeroed buffer, so the name is terminated even when it fills the
    // rest.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string UserName() {
    // The name belonging to the real user id comes first; the USER variable, which the caller's
    // environment can set freely, is only the fallback.
    const std::string name = GetUserNameOf(::getuid());
    if (!name.empty())
        return name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

std::string SysInfoFileText(const std::string& text, bool fixedDatePattern) {
    std::string file = "\r\n\r\n";
    const COleDateTime now = COleDateTime::GetCurrentTime();
    if (fixedDatePattern) {
        char date[64];
        // 5 March 2024 at 9:07:02 gives "05.03.2024  09:07:02", with two spaces between date and
        // time.
        std::snprintf(date, sizeof date, "%02d.%02d.%04d  %02d:%02d:%02d", now.GetDay(),
                      now.GetMonth(), now.GetYear(), now.GetHour(), now.GetMinute(),
                      now.GetSecond());
        file += date;
    } else {
        file += FormatLocaleDateTime(now, kLongDateAndTime);
    }
    file += "\r\n\r\n";
    file += ComputerName() + "\\" + UserName();
    file += "\r\n\r\n";
    file += text;
    return file;
}

bool WriteSysInfoFile(const std::string& path, const std::string& text, bool fixedDatePattern) {
    // Binary mode keeps the CR LF pairs as they are, and an existing file is emptied on opening.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    const std::string content = SysInfoFileText(text, fixedDatePattern);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing before the result is taken lets a write error that shows up only when the buffer is
    // emptied, such as a full disk, count as failure.
    return static_cast<bool>(file.flush());
}

} // namespace panterin

CSysInfoDlg::CSysInfoDlg(const std::string& text, DesktopShell printer, QWidget* parent,
                         bool fixedDatePattern)
    : QDialog(parent), m_text(text), m_printer(std::move(printer)),
      m_fixedDatePattern(fixedDatePattern) {
    setObjectName(QStringLiteral("d205"));
    setWindowTitle(QString::fromUtf8(panterin::kSysInfoCaption));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel(this);
    header->setObjectName(QStringLiteral("c207"));
    header->setPixmap(QPixmap::fromImage(panterin::OwnPicture(panterin::kSysInfoHeader)));
    header->setScaledContents(true);
    header->setFixedHeight(48);
    layout->addWidget(header);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("c216"));
    m_edit->setReadOnly(true);
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QString shown = QString::fromStdString(text);
    // Only the displayed copy loses its CR characters; m_text keeps them for the files.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_edit->setPlainText(shown);
    // One tab stop at 180 dialog units: a dialog unit is a quarter of the
    // average character width.
    m_edit->setTabStopDistance(QFontMetrics(m_edit->font()).averageCharWidth() * 180.0 / 4.0);
    layout->addWidget(m_edit, 1);
    auto* buttons = new QHBoxLayout();
    auto* print = new QPushButton(QString::fromUtf8(panterin::kPrintButton), this);
    print->setObjectName(QStringLiteral("c1000"));
    auto* save = new QPushButton(QString::fromUtf8(panterin::kSaveButton), this);
    save->setObjectName(QStringLiteral("c1001"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("c1"));
    // As the default button, OK closes the dialog when Enter is pressed.
    ok->setDefault(true);
    connect(print, &QPushButton::clicked, this, [this] { Print(); });
    connect(save, &QPushButton::clicked, this, &CSysInfoDlg::OnSave);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(print);
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    resize(620, 440);
}

CSysInfoDlg::~CSysInfoDlg() = default;

bool CSysInfoDlg::Print() {
    std::string path = panterin::TemporaryFolder() + "/SysInfoXXXXXX.txt";
    // mkstemps replaces the six X in place, so path then holds the real name; the 4 is the length
    // of ".txt", which stays at the end. The file is created readable and writable for its owner
    // only.
    platform::UniqueFd fd(::mkstemps(path.data(), 4));
    if (!fd.IsValid()) {
        TracePrintf("CSysInfoDlg::Print: no temporary file (errno %d)\n", errno);
        return false;
    }
    const std::string content = panterin::SysInfoFileText(m_text, m_fixedDatePattern);
    std::size_t written = 0;
    // One write may take only part of the data, so the loop goes on from the count reached. An
    // interrupted call is repeated; another error or a zero result removes the file and gives up.
    while (written < content.size()) {
        const ssize_t got = ::write(fd.Get(), content.data() + written, content.size() - written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::unlink(path.c_str());
            return false;
        }
        written += static_cast<std::size_t>(got);
    }
    // The file is complete and closed before the print program can open it.
    fd.Reset();
    platform::ChildProcess child;
    if (m_printer.StartExecuteFile(path, 1, &child) != kShellSuccess) {
        ::unlink(path.c_str());
        return false;
    }
    // The job takes over the child and the file. No pointer is kept, as the job deletes itself or
    // goes with the application.
    new panterin::PrintJob(std::move(child), path);
    return true;
}

bool CSysInfoDlg::SaveTo(const std::string& path) const {
    return panterin::WriteSysInfoFile(path, m_text, m_fixedDatePattern);
}

void CSysInfoDlg::OnSave() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromUtf8(panterin::kSaveFilter));
    dialog.selectFile(QStringLiteral("SysInfo.txt"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Cancelling ends here, before a file is touched.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SaveTo(dialog.selectedFiles().front().toStdString());
}
