// The report folder and its files, and the checksums that tie a filed report to its data.
#include "report/report_writers.h"

#include "report/new_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QString>
#include <QSysInfo>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace {

// Plan name and serial number are each cut to this many characters: with the time and a suffix the folder
// name stays well inside the 255 bytes (Linux) or UTF-16 units (Windows) that a file name may have, even
// when every character takes four bytes.
constexpr qsizetype kNamePartMaxChars = 40;
// Suffixes tried after the plain name before giving up.
constexpr int kMaxFolderSuffix = 999;

// The part of a folder name that a plan name or serial number gives: letters and digits of any script, '-'
// and '_' as they are; every run of anything else (separators, dots, blanks, controls, bytes that are not
// UTF-8) as one '_'; no '_' at either end.
std::string NamePart(std::string_view text) {
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString part;
    qsizetype chars = 0;
    for (const char32_t code : decoded.toUcs4()) {
        if (chars == kNamePartMaxChars)
            break;
        const bool kept = code == '-' || code == '_' || (code != 0xfffd && QChar::isLetterOrNumber(code));
        if (!kept) {
            if (part.isEmpty() || part.endsWith(u'_'))
                continue;
            part += u'_';
        } else {
            part += QString::fromUcs4(&code, 1);
        }
        ++chars;
    }
    while (part.endsWith(u'_'))
        part.chop(1);
    while (part.startsWith(u'_'))
        part.remove(0, 1);
    return part.toStdString();
}

// "20261216T163829Z".
std::string CompactUtc(std::int64_t utcMs) {
    using namespace std::chrono;
    if (utcMs < 0)
        utcMs = 0;
    const sys_seconds time = floor<seconds>(sys_time<milliseconds>(milliseconds(utcMs)));
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::filesystem::path Utf8Path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string Utf8Text(const std::filesystem::path& path) {
    return PathText(path);
}

} // namespace

std::string ReportHostName() {
    return (QSysInfo::machineHostName() + QStringLiteral(" (") + QSysInfo::prettyProductName() +
            QStringLiteral(")"))
        .toStdString();
}

std::string Sha256Hex(std::string_view bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::optional<std::string> Sha256HexOfFile(const std::filesystem::path& file) {
    // Opened by the path as the system gives it: Qt would take a Linux file name that is not UTF-8 for
    // another.
    std::ifstream input(file, std::ios::binary);
    if (!input)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::array<char, 64 * 1024> buffer{};
    while (input.read(buffer.data(), buffer.size()) || input.gcount() > 0)
        hash.addData(QByteArrayView(buffer.data(), input.gcount()));
    if (input.bad())
        return std::nullopt;
    return hash.result().toHex().toStdString();
}

std::string ReportFolderName(std::string_view planName, std::string_view serialNumber,
                             std::int64_t startUtcMs) {
    std::string name = NamePart(planName);
    if (name.empty())
        name = "plan";
    const std::string serial = NamePart(serialNumber);
    if (!serial.empty())
        name += "_" + serial;
    return name + "_" + CompactUtc(startUtcMs);
}

std::optional<std::filesystem::path> CreateReportFolder(const std::filesystem::path& parent,
                                                        std::string_view planName,
                                                        std::string_view serialNumber,
                                                        std::int64_t startUtcMs, std::string* error) {
    // A plan in the current folder has an empty parent path.
    const std::filesystem::path base = parent.empty() ? std::filesystem::path(".") : parent;
    std::error_code failure;
    std::filesystem::create_directories(base, failure);
    if (failure) {
        *error = "cannot make the report folder " + Utf8Text(base) + ": " + failure.message();
        return std::nullopt;
    }
    const std::string name = ReportFolderName(planName, serialNumber, startUtcMs);
    for (int suffix = 1; suffix <= kMaxFolderSuffix; ++suffix) {
        const std::filesystem::path folder =
            base / Utf8Path(suffix == 1 ? name : name + "-" + std::to_string(suffix));
        // Making the folder is the test that it is new: a name that exists in any form (folder, file, link)
        // is passed over, and two runs started in the same second get different folders.
        if (std::filesystem::create_directory(folder, failure))
            return folder;
        std::error_code lookup;
        const bool taken = !failure || std::filesystem::symlink_status(folder, lookup).type() !=
                                           std::filesystem::file_type::not_found;
        if (!taken) {
            *error = "cannot make the report folder " + Utf8Text(folder) + ": " + failure.message();
            return std::nullopt;
        }
    }
    *error = "cannot make the report folder: " + Utf8Text(base / Utf8Path(name)) + " and " +
             std::to_string(kMaxFolderSuffix - 1) + " others like it exist";
    return std::nullopt;
}

bool WriteNewReportFile(const std::filesystem::path& file, std::string_view bytes, std::string* error) {
    return WriteNewReportFile(file, [bytes](const ReportOutput& out) { out(bytes); }, error);
}

bool WriteNewReportFile(const std::filesystem::path& file, const std::function<void(const ReportOutput&)>& write,
                        std::string* error) {
    const auto fail = [&](const std::string& why) {
        *error = "cannot write " + Utf8Text(file) + ": " + why;
        return false;
    };
    std::error_code lookup;
    if (std::filesystem::symlink_status(file, lookup).type() != std::filesystem::file_type::not_found)
        return fail("it exists already");
    std::filesystem::path part = file;
    part += ".part";
    CNewFile output;
    if (!output.Create(part))
        return fail(output.Error());
    bool whole = true;
    write([&](std::string_view piece) { return whole = whole && output.Write(piece); });
    output.Close();
    std::string why = output.Error();
    if (whole && RenameWithoutReplacing(part, file, &why))
        return true;
    // Half a file is no report: nothing is left behind.
    std::filesystem::remove(part, lookup);
    return fail(why);
}
