// A BMP's header is checked against the file before Qt decodes it, so a
// file that lies about its size or dimensions gives no picture rather than
// a large allocation or a read past the data.
#include "components/panterin/pictures.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <fstream>

#include <QByteArray>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>

#include "base/files.h"
#include "base/profile.h"

namespace panterin {
namespace {

// Checks and decodes BMP files, paints the built-in pictures with QPainter, and searches folders
// for an image file and a company file. A file picture passes a size test, a bounded read and the
// header check before Qt sees its bytes. Failures come back as null images, empty paths or empty
// texts instead of exceptions or messages. The functions keep no shared state, so they can be
// called in any order.
std::uint32_t Read32(const QByteArray& bytes, int at) {
    std::uint32_t value = 0;
    // Copying avoids an unaligned access, as the size field starts at byte 2. The bytes are taken
    // in host order, which matches BMP on little-endian machines. The caller must already know
    // that four bytes exist at this position.
    std::memcpy(&value, bytes.constData() + at, 4);
    return value;
}

std::int32_t ReadSigned32(const QByteArray& bytes, int at) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.constData() + at, 4);
    return value;
}

std::uint16_t Read16(const QByteArray& bytes, int at) {
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.constData() + at, 2);
    return value;
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "/opt/m/app" gives "/opt/m", "/app" gives "/", and a bare "app" gives ".", the current folder.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A picture drawn in the maker's colours, with an optional caption.
QImage DrawnPicture(int width, int height, QColor top, QColor bottom, const QString& caption) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    // A new QImage has undefined pixels; this fill covers all of them.
    painter.fillRect(image.rect(), gradient);
    if (!caption.isEmpty()) {
        QFont font = painter.font();
        // A quarter of the height, held between 10 and 40 pixels: a height of 400 gives 100 and so
        // 40, a height of 48 gives 12.
        font.setPixelSize(height / 4 > 40 ? 40 : (height / 4 < 10 ? 10 : height / 4));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, 200));
        painter.drawText(image.rect().adjusted(0, 0, -12, -8), Qt::AlignRight | Qt::AlignBottom,
                         caption);
    }
    return image;
}

QImage FlagStrip() {
    // Each flag: three bands in the language's colours, with its short name.
    struct Flag {
        std::array<QColor, 3> bands;
        bool vertical;
        const char* name;
    };
    const std::array<Flag, 10> flags = {{
        {{QColor(0, 0, 0), QColor(221, 0, 0), QColor(255, 206, 0)}, false, "D"},
        {{QColor(1, 33, 105), QColor(200, 16, 46), QColor(1, 33, 105)}, false, "GB"},
        {{QColor(0, 85, 164), QColor(250, 250, 250), QColor(239, 65, 53)}, true, "F"},
        {{QColor(0, 146, 70), QColor(250, 250, 250), QColor(206, 43, 55)}, true, "I"},
        {{QColor(170, 21, 27), QColor(241, 191, 0), QColor(170, 21, 27)}, false, "E"},
        {{QColor(174, 28, 40), QColor(250, 250, 250), QColor(33, 70, 139)}, false, "NL"},
        {{QColor(227, 10, 23), QColor(227, 10, 23), QColor(227, 10, 23)}, false, "TR"},
        {{QColor(250, 250, 250), QColor(250, 250, 250), QColor(250, 250, 250)}, false, "J"},
        {{QColor(250, 250, 250), QColor(0, 57, 166), QColor(213, 43, 30)}, false, "RUS"},
        {{QColor(254, 0, 0), QColor(254, 0, 0), QColor(0, 0, 149)}, false, "RC"},
    }};
    QImage strip(kFlagSize * 10, kFlagSize, QImage::Format_RGB32);
    strip.fill(Qt::white);
    QPainter painter(&strip);
    QFont font = painter.font();
    font.setPixelSize(9);
    font.setBold(true);
    painter.setFont(font);
    for (int n = 0; n < 10; ++n) {
        // Each flag has a 32-pixel square; its cell is 30 by 20 pixels and leaves room below for
        // the short name.
        const QRect cell(n * kFlagSize + 1, 6, kFlagSize - 2, kFlagSize - 12);
        for (int band = 0; band < 3; ++band) {
            QRect part = cell;
            if (flags[n].vertical) {
                part.setLeft(cell.left() + band * cell.width() / 3);
                part.setWidth(cell.width() / 3 + 1);
            } else {
                // Moving the top keeps the bottom edge, so the height must be set afterwards. In a
                // 20-pixel cell the bands start at 0, 6 and 13 and are 7 high, so the integer
                // division leaves no gap.
                part.setTop(cell.top() + band * cell.height() / 3);
                part.setHeight(cell.height() / 3 + 1);
            }
            painter.fillRect(part, flags[n].bands[band]);
        }
        painter.setPen(QColor(128, 128, 128));
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
        painter.setPen(n == 7 ? QColor(188, 0, 45) : QColor(40, 40, 40));
        // Index 7 is the plain white flag, which gets its red disc here; the index is tied to the
        // order of the table.
        if (n == 7) {
            painter.setBrush(QColor(188, 0, 45));
            painter.drawEllipse(cell.center(), 4, 4);
        }
        // Without this reset the red brush would fill the next flag when its outline is drawn.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(Qt::black);
        painter.drawText(QRect(n * kFlagSize, kFlagSize - 7, kFlagSize, 7), Qt::AlignCenter,
                         flags[n].name);
    }
    return strip;
}

// The limit counts bytes, not characters.
std::string Bounded(std::string value) {
    if (value.size() > kMaxCompanyValue)
        value.resize(kMaxCompanyValue);
    return value;
}

} // namespace

bool IsConsistentBitmap(const QByteArray& bytes) {
    constexpr int kFileHeader = 14;
    // 26 bytes hold the file header and the smallest info header, so every fixed read down to the
    // bit depth at byte 24 of that form stays inside the data.
    if (bytes.size() < kFileHeader + 12 || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    const std::uint32_t declaredSize = Read32(bytes, 2);
    const std::uint32_t offset = Read32(bytes, 10);
    const std::uint32_t infoSize = Read32(bytes, 14);
    const auto size = static_cast<std::uint64_t>(bytes.size());
    // The order matters: the 64-bit sum is tested first, so the 32-bit sum in the last test cannot
    // wrap. A declared size below the real one is accepted, which allows trailing bytes.
    if (declaredSize > size || offset >= size || infoSize < 12 ||
        kFileHeader + static_cast<std::uint64_t>(infoSize) > size ||
        offset < kFileHeader + infoSize)
        return false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bits = 0;
    std::uint32_t compression = 0;
    // The 12-byte header stores its dimensions as unsigned 16-bit values; the longer form has
    // signed 32-bit ones and needs at least 40 bytes, so lengths from 13 to 39 are refused.
    if (infoSize == 12) {
        width = Read16(bytes, 18);
        height = Read16(bytes, 20);
        bits = Read16(bytes, 24);
    } else {
        if (infoSize < 40)
            return false;
        width = ReadSigned32(bytes, 18);
        height = ReadSigned32(bytes, 22);
        bits = Read16(bytes, 28);
        compression = Read32(bytes, 30);
    }
    // A negative height marks rows stored from the top down. In 64 bits even the lowest 32-bit
    // value can be negated.
    if (height < 0)
        height = -height;
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    // Uncompressed rows must all lie in the file; run-length data is bounded
    // by the file's own size and the checked dimensions.
    if (compression == 0 || compression == 3) {
        // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, which round up to 3
        // words or 12 bytes, so a height of 2 needs 24 bytes after the offset.
        const std::uint64_t row = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
        if (row * static_cast<std::uint64_t>(height) > size - offset)
            return false;
    }
    return true;
}

QImage LoadBitmapFile(const std::string& path) {
    struct stat info {};
    // Testing for a regular file before opening keeps folders, pipes and devices out.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxPictureFileBytes)
        return {};
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file may grow after the size test; asking for one byte more than the limit reveals that
    // without reading it all.
    const QByteArray bytes = file.read(kMaxPictureFileBytes + 1);
    if (bytes.size() > kMaxPictureFileBytes || !IsConsistentBitmap(bytes))
        return {};
    return QImage::fromData(bytes, "BMP");
}

QImage LoadResourcePicture(int number) {
    QImage image(QStringLiteral(":/bitmaps/%1").arg(number));
    return image;
}

QImage OwnPicture(int number) {
    switch (number) {
    case kOwnSplashPicture:
        return DrawnPicture(500, 400, QColor(16, 52, 110), QColor(120, 170, 220),
                            QStringLiteral("Moltrane"));
    case kOwnAboutPicture:
        return DrawnPicture(420, 300, QColor(236, 242, 250), QColor(176, 200, 232), QString());
    case kSysInfoHeader:
    case kLanguageHeader:
        return DrawnPicture(400, 48, QColor(16, 52, 110), QColor(80, 130, 200),
                            number == kSysInfoHeader ? QStringLiteral("System")
                                                     : QStringLiteral("Sprache"));
    case kFlagStrip:
        return FlagStrip();
    default:
        return {};
    }
}

std::string FindImageFile(const std::string& fileName, const std::string& altImagePath,
                          const std::string& appPath, const std::string& libraryFolder) {
    // The alternative path is used as given, so a relative one is resolved against the current
    // folder.
    if (IsFile(altImagePath))
        return altImagePath;
    // An empty program path must be skipped, because its folder would come out as "." and the
    // search would reach the current folder. The library folder below is guarded for the same
    // reason.
    if (!appPath.empty()) {
        const std::string beside = Joined(FolderOf(appPath), fileName);
        if (IsFile(beside))
            return beside;
    }
    if (!libraryFolder.empty()) {
        const std::string own = Joined(libraryFolder, fileName);
        if (IsFile(own))
            return own;
    }
    return {};
}

CompanyInfo ReadCompanyInfo(const std::string& folder) {
    CompanyInfo info;
    const std::string path = Joined(folder, "company.inf");
    struct stat status {};
    // The type and size are tested before the profile class is given the path.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMaxCompanyFileBytes)
        return info;
    const CProfile profile(path);
    // Each number adds its CR LF even when its value is empty, so a file that was read gives nine
    // line ends, while a refused file leaves the text empty.
    for (int n = 1; n <= 9; ++n) {
        const std::string key = "Company" + std::to_string(n);
        info.company += Bounded(profile.GetString("Info", key.c_str(), ""));
        info.company += "\r\n";
    }
    info.copyright = Bounded(profile.GetString("Info", "Copyright", ""));
    info.comment = Bounded(profile.GetString("Info", "Comment", ""));
    info.mail = Bounded(profile.GetString("Info", "EMail", ""));
    info.web = Bounded(profile.GetString("Info", "WWW", ""));
    return info;
}

} // namespace panterin
