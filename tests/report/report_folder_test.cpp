/*
 * Tests what the report code puts on disk, in a temporary folder where one is needed.
 * CreateReportFolder makes a folder named after plan, serial number and start time, and must
 * neither leave the parent nor take a name already in use. WriteNewReportFile and CExchangeLogFile
 * then fill it, and must not write over a file, follow a link or leave half of a write behind.
 * CFileSizeLimit stands in for a full disk, and the SHA-256 helpers are checked against known
 * digests.
 */
#include "report/exchange_log_file.h"
#include "report/report_writers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// 2026-12-16 16:58:29.123 UTC.
constexpr std::int64_t kStart = 1797440309123;

fs::path TempPath(const QTemporaryDir& dir) {
    return fs::path(dir.path().toStdString());
}

// A file that cannot be opened gives an empty text, not an error.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Utf8Name(const fs::path& path) {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

// A full disk, as the process's file size limit: a write past it fails with EFBIG. For the life of the
// object.
class CFileSizeLimit {
public:
    // Going past the limit raises SIGXFSZ, which ends the process by default. It is ignored before
    // the limit is set, so that the write returns an error instead.
    explicit CFileSizeLimit(rlim_t bytes) : m_oldHandler(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Only the soft limit is lowered: without privilege, a lowered hard limit could not be
        // raised again in the destructor.
        limit.rlim_cur = bytes;
        m_bSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CFileSizeLimit() {
        // The reverse order of the constructor: the limit goes first, so that no write meets it
        // with the old handler back in place.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // Tests assert this first: without the limit the writes would succeed and prove nothing.
    bool IsSet() const { return m_bSet; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
    bool m_bSet = false;
};

} // namespace

TEST(ReportFolder, NamesKeepLettersAndDigitsOfAnyScriptAndNothingElse) {
    using namespace std::string_literals;
    // A run of other characters becomes one underscore and none is left at the ends, so "../.."
    // leaves nothing and its part is dropped; if both parts go, the name starts with plan. Hyphens
    // stay, dots do not: 1.2 gives 1_2. Each part is cut to 40 characters. The time is kStart in
    // UTC without its milliseconds.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
        {{"Acceptance KT-200", "SN 0042"}, "Acceptance_KT-200_SN_0042_20261216T165829Z"},
        {{"../../x", "../.."}, "x_20261216T165829Z"},
        {{"a/b\\c:d*e?f\"g<h>i|j", "1.2"}, "a_b_c_d_e_f_g_h_i_j_1_2_20261216T165829Z"},
        {{"CON", "NUL"}, "CON_NUL_20261216T165829Z"},
        {{"..", "."}, "plan_20261216T165829Z"},
        {{"", ""}, "plan_20261216T165829Z"},
        {{"nul\0byte"s, "\x01\x1b[31m"}, "nul_byte_31m_20261216T165829Z"},
        {{"温控器验收", "Ünit-7"}, "温控器验收_Ünit-7_20261216T165829Z"},
        // Bytes that are not UTF-8, a right-to-left override and a fullwidth solidus are no letters.
        {{"a\xff\xfe"s + "b", "x\u202ey\uff0fz"}, "a_b_x_y_z_20261216T165829Z"},
        {{std::string(300, 'p'), std::string(300, 's')},
         std::string(40, 'p') + "_" + std::string(40, 's') + "_20261216T165829Z"},
    };
    for (const auto& [input, name] : cases)
        EXPECT_EQ(ReportFolderName(input.first, input.second, kStart), name)
            << input.first << " / " << input.second;
}

TEST(ReportFolder, HostileNamesStayInsideTheParentFolder) {
    using namespace std::string_literals;
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Not made beforehand: the first call has to create the parent as well.
    const fs::path parent = TempPath(scratch) / "reports";
    const std::vector<std::string> hostile = {
        "../../x",
        "/etc/passwd",
        "..\\..\\x",
        "C:\\Windows\\x",
        "CON",
        "a/b",
        "nul\0x"s,
        std::string(5000, 'n'),
        std::string(200, '\xe6'),
        "温控器/../验收",
        "\xc0\xae\xc0\xae/x",
        " . ",
    };
    // Some of these come down to one name: "../../x" and "..\..\x" both give x_x with the time, so
    // the later one gets a number added.
    for (const std::string& text : hostile) {
        std::string error;
        const std::optional<fs::path> folder = CreateReportFolder(parent, text, text, kStart, &error);
        ASSERT_TRUE(folder) << error;
        // canonical() resolves links and "..", so this compares where the folders really are, not
        // how the paths are spelt.
        EXPECT_EQ(fs::canonical(*folder).parent_path(), fs::canonical(parent)) << text;
        EXPECT_TRUE(fs::is_directory(*folder));
        EXPECT_TRUE(fs::is_empty(*folder));
        EXPECT_LE(folder->filename().native().size(), 255u);
    }
    // Nothing was made beside the parent folder.
    std::vector<fs::path> beside;
    for (const fs::directory_entry& entry : fs::directory_iterator(TempPath(scratch)))
        beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<fs::path>{"reports"});
}

TEST(ReportFolder, AnExistingNameIsNeverReused) {
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path parent = TempPath(scratch);
    std::string error;
    const std::optional<fs::path> first = CreateReportFolder(parent, "plan", "SN1", kStart, &error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(WriteNewReportFile(*first / "report.html", "first run", &error)) << error;

    // The same plan and unit in the same second; then a file, and a link to a folder elsewhere, in the way of
    // the next names.
    const std::optional<fs::path> second = CreateReportFolder(parent, "plan", "SN1", kStart, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(Utf8Name(*second), "plan_SN1_20261216T165829Z-2");
    std::ofstream(parent / "plan_SN1_20261216T165829Z-3") << "a file";
    const fs::path elsewhere = parent / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, parent / "plan_SN1_20261216T165829Z-4");
    // The plain name and -2 are taken by folders, -3 by a file and -4 by a link, so the search
    // gets to -5. Following the link would have led into elsewhere.
    const std::optional<fs::path> fifth = CreateReportFolder(parent, "plan", "SN1", kStart, &error);
    ASSERT_TRUE(fifth) << error;
    EXPECT_EQ(Utf8Name(*fifth), "plan_SN1_20261216T165829Z-5");
    EXPECT_TRUE(fs::is_empty(elsewhere));

    EXPECT_EQ(ReadFile(*first / "report.html"), "first run");
    EXPECT_TRUE(fs::is_empty(*second));
}

TEST(ReportFolder, AnEmptyParentIsTheCurrentFolder) {
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path before = fs::current_path();
    fs::current_path(TempPath(scratch));
    std::string error;
    const std::optional<fs::path> folder = CreateReportFolder({}, "plan", "SN1", kStart, &error);
    // Put back before the first assertion on the result: a failed ASSERT leaves the test at once,
    // and the current folder belongs to the whole process.
    fs::current_path(before);
    ASSERT_TRUE(folder) << error;
    EXPECT_TRUE(fs::is_directory(TempPath(scratch) / "plan_SN1_20261216T165829Z"));
}

TEST(ReportFolder, AFileIsWrittenOnlyWhereNoneIs) {
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path file = TempPath(scratch) / "junit.xml";
    std::string error;
    ASSERT_TRUE(WriteNewReportFile(file, "<testsuites/>\n", &error)) << error;
    EXPECT_EQ(ReadFile(file), "<testsuites/>\n");

    EXPECT_FALSE(WriteNewReportFile(file, "later", &error));
    EXPECT_NE(error.find("junit.xml"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(file), "<testsuites/>\n");
}

// A report file that the disk cannot take whole is not left behind at all, under either name.
TEST(ReportFolder, AFileThatDoesNotFitIsRemoved) {
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path file = TempPath(scratch) / "report.html";
    std::string error;
    bool written = true;
    {
        // The block ends the limit before the result is checked, since it holds for the whole
        // process. Only 4096 of the 10000 bytes fit, so the write fails with part of the text
        // already on disk.
        const CFileSizeLimit limit(4096);
        ASSERT_TRUE(limit.IsSet());
        written = WriteNewReportFile(file, std::string(10000, 'x'), &error);
    }
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("report.html: File too large"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(TempPath(scratch)));
}

// exchanges.jsonl is made new like the report's other files: never over a file, never through a link.
TEST(ExchangeLog, IsMadeNewAndNeverThroughALink) {
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path existing = TempPath(scratch) / "exchanges.jsonl";
    std::ofstream(existing) << "kept\n";
    const fs::path link = TempPath(scratch) / "link.jsonl";
    const fs::path target = TempPath(scratch) / "elsewhere.jsonl";
    // The link's target does not exist. A plain create would follow the link and make
    // elsewhere.jsonl; an exclusive one fails with "File exists".
    fs::create_symlink(target, link);
    for (const fs::path& path : {existing, link}) {
        CExchangeLogFile log;
        std::string error;
        EXPECT_FALSE(log.Create(path, &error)) << path;
        EXPECT_NE(error.find("File exists"), std::string::npos) << error;
    }
    EXPECT_EQ(ReadFile(existing), "kept\n");
    EXPECT_FALSE(fs::exists(target));
}

// A line that the disk cannot take whole is taken back: the log ends with its last whole line.
TEST(ExchangeLog, KeepsOnlyWholeLinesWhenTheDiskIsFull) {
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path file = TempPath(scratch) / "exchanges.jsonl";
    CExchangeLogFile log;
    std::string error;
    ASSERT_TRUE(log.Create(file, &error)) << error;
    const std::string line = "{\"dir\":\"note\",\"text\":\"" + std::string(80, 'x') + "\"}";
    int written = 0;
    {
        const CFileSizeLimit limit(1000);
        ASSERT_TRUE(limit.IsSet());
        // A line has 104 characters and a line feed, so nine fit (945 bytes) and the tenth would
        // end at 1050, past the limit of 1000. The bound of 100 ends the loop should the limit not
        // take hold.
        while (written < 100 && log.Append(line, &error))
            ++written;
    }
    log.Close();
    EXPECT_EQ(written, 1000 / static_cast<int>(line.size() + 1));
    EXPECT_NE(error.find("exchanges.jsonl: File too large"), std::string::npos) << error;
    std::string whole;
    for (int i = 0; i < written; ++i)
        whole += line + "\n";
    EXPECT_EQ(ReadFile(file), whole);
}

// Linux file names are bytes: a folder whose name is not UTF-8 is the folder written into and read from.
TEST(ReportFolder, AParentWhoseNameIsNotUtf8IsUsedAsItIs) {
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The byte FC is not valid in UTF-8. The literal is split because the f that follows would be
    // read as part of the hex escape.
    const fs::path parent = TempPath(scratch) / std::string("Pr\xfc" "fung");
    std::string error;
    const std::optional<fs::path> folder = CreateReportFolder(parent, "plan", "", kStart, &error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(folder->parent_path(), parent);
    ASSERT_TRUE(WriteNewReportFile(*folder / "junit.xml", "abc", &error)) << error;
    EXPECT_EQ(ReadFile(*folder / "junit.xml"), "abc");
    EXPECT_EQ(Sha256HexOfFile(*folder / "junit.xml"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    CExchangeLogFile log;
    EXPECT_TRUE(log.Create(*folder / "exchanges.jsonl", &error)) << error;
    // Nothing was made under another name.
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(TempPath(scratch)))
        made.push_back(entry.path());
    EXPECT_EQ(made, std::vector<fs::path>{parent});
    // Qt, which removes the scratch folder, cannot name it.
    fs::remove_all(parent);
}

TEST(ReportFolder, AFolderThatCannotBeMadeIsReported) {
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // A file cannot hold a folder, so making blocker/reports fails for any user; missing
    // permissions would not stop root.
    const fs::path blocker = TempPath(scratch) / "blocker";
    std::ofstream(blocker) << "a file where the parent folder should be";
    std::string error;
    EXPECT_FALSE(CreateReportFolder(blocker / "reports", "plan", "", kStart, &error));
    EXPECT_NE(error.find("blocker"), std::string::npos) << error;
    // Said once: "cannot make the report folder ...: ...".
    EXPECT_EQ(error.find("cannot make the report folder"), 0u) << error;
}

TEST(ReportChecksum, Sha256OfBytesAndOfFiles) {
    using namespace std::string_literals;
    // The last text starts with a NUL, so a function that stopped there would hash nothing; the s
    // suffix keeps both bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"\0\xff"s, "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
    };
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    for (const auto& [bytes, digest] : cases) {
        EXPECT_EQ(Sha256Hex(bytes), digest);
        const fs::path file = TempPath(scratch) / std::string("f").append(digest, 0, 8);
        std::ofstream(file, std::ios::binary) << bytes;
        EXPECT_EQ(Sha256HexOfFile(file), digest);
    }
    // A missing file gives no digest at all, unlike an empty file, which has the digest of the
    // first case above.
    EXPECT_FALSE(Sha256HexOfFile(TempPath(scratch) / "missing"));
}
