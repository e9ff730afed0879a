// The log files' layout, byte for byte.
#include "ipcamlink/LogFile.h"
#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps every "\r\n" as written, which the byte-for-byte patterns rely on. A file that
// cannot be opened reads as an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string todayText() {
    static const char* const kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto d = boost::posix_time::microsec_clock::local_time().date();
    char buf[32];
    // month() counts from 1 and the table from 0, so March (3) reads kMonth[2]; 5 March 2024 gives
    // "2024-Mar-05". The date is the local one, not UTC.
    std::snprintf(buf, sizeof buf, "%04d-%s-%02d", int(d.year()), kMonth[d.month() - 1], int(d.day()));
    return buf;
}

} // namespace

// The header that opens a log, as a regular expression over the file's bytes.
std::string headerPattern() {
    // The pipes and plus signs are escaped because the result is used as a regular expression,
    // where bare ones would be operators.
    return "\r\nDate: " + todayText() +
           "\r\n\r\nTIME            \\|TYPE \\|DESCRIPTION\r\n"
           "----------------\\+-----\\+--------------------------------------------------------\r\n";
}

TEST(LogFile, HeaderAndRowsByteForByte) {
    zel::os::ScopedMachineRoot root;
    // The test makes neither "a" nor "b", so the first Write has to succeed without help from its
    // caller.
    const fs::path path = root.path() / "a" / "b" / "Main.log";
    CLogFile log(path.string(), true, true);
    ASSERT_TRUE(log.Write(LOG_OK, "first"));
    ASSERT_TRUE(log.Write(LOG_INFO, "second\nline"));
    ASSERT_TRUE(log.Write(LOG_ERR, "third"));
    const std::string text = readAll(path);
    const std::string time = "\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})? *";
    // regex_match must cover the whole file, so one stray byte fails it. Types are right-aligned
    // in four characters, and the bare "\n" inside the second text comes out as "\r\n", its second
    // half on a line with no time column.
    const std::regex re(headerPattern() + time + " \\|  OK \\|first\r\n" + time + " \\|INFO \\|second\r\nline\r\n" +
                        time + " \\| ERR \\|third\r\n");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
    // Every time column is 15 characters wide, the fraction only when it is not zero.
    const std::regex row("(\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?) *( \\|)");
    // Group 3 starts at the last blank before the pipe, so its distance from group 1 is the padded
    // width: 8 characters of time plus 7 blanks, or 15 with a fraction.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(it->position(3) - it->position(1), 15);
        EXPECT_TRUE((*it)[1].length() == 15 || (*it)[1].length() == 8);
    }
    // A second object on the same path starts the file afresh: the pattern leaves no room for the
    // three earlier rows.
    CLogFile again(path.string(), true, true);
    ASSERT_TRUE(again.Write(LOG_CALL, "new"));
    EXPECT_TRUE(std::regex_match(readAll(path), std::regex(headerPattern() + time + " \\|CALL \\|new\r\n")));
}

TEST(LogFile, OffWritesNothingAndAtMostEveryIsPaced) {
    zel::os::ScopedMachineRoot root;
    const fs::path path = root.path() / "logs" / "x.log";
    CLogFile off(path.string(), true, true);
    off.ApplyLogSetting(false);
    // While logging is off a write still reports success, and not even the directory is made.
    EXPECT_TRUE(off.Write(LOG_OK, "x"));
    EXPECT_TRUE(off.WriteBytes("ab", 2));
    EXPECT_FALSE(fs::exists(root.path() / "logs"));

    CLogFile on(path.string(), true, true);
    on.ApplyLogSetting(true);
    ASSERT_TRUE(on.Write(LOG_OK, "start"));
    bool written = false;
    ASSERT_TRUE(on.WriteAtMostEvery("rate", 10, &written));
    EXPECT_TRUE(written); // right after a header the last row time is unset
    // The result only says that nothing failed; whether the row went out or was held back by the
    // pacing is told through the flag.
    ASSERT_TRUE(on.WriteAtMostEvery("rate", 10, &written));
    EXPECT_FALSE(written);
    // Write would turn this "\n" into "\r\n", and the file's last two bytes would then differ.
    ASSERT_TRUE(on.WriteBytes("\x01\n", 2));
    const std::string text = readAll(path);
    EXPECT_EQ(text.substr(text.size() - 2), std::string("\x01\n", 2)); // raw bytes stay as they are
    EXPECT_FALSE(CLogFile("", true, true).Write(LOG_OK, "x"));
}

// With logging on for a long time nothing grows without bound, and nobody but the owner reads it.
TEST(LogFile, LogsRotateDumpsAreCappedAndBothAreOwnerOnly) {
    zel::os::ScopedMachineRoot root;
    const fs::path dir = root.path() / "IPCam_Logs";
    CLogFile log((dir / "IPCam_0.log").string(), true, true);
    log.SetMaxBytes(4096);
    // A row takes about 59 bytes, so 400 of them come to over 23000, several times the cap, and
    // force more than one rotation.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(log.Write(LOG_ERR, "in CRtpParserH264 - bad packet " + std::to_string(i)));
    EXPECT_LT(fs::file_size(dir / "IPCam_0.log"), 4096u + 200);
    EXPECT_LT(fs::file_size(dir / "IPCam_0.log.1"), 4096u + 200);
    // The newest row must be in the live file, and the next check wants a header there too, so
    // rotation opens each new file with one.
    EXPECT_NE(readAll(dir / "IPCam_0.log").find("bad packet 399"), std::string::npos);
    EXPECT_TRUE(std::regex_search(readAll(dir / "IPCam_0.log"), std::regex(headerPattern())));
    // sizeof counts the closing zero of the literal as well, so each dump gets 6 bytes.
    const char sample[] = "\x00\x00\x00\x01\x65";
    for (uint32_t n = 1; n <= 3 * CLogFile::kKeptDumps; ++n)
        ASSERT_TRUE(log.WriteDump(sample, sizeof sample, n));
    int dumps = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        // rfind from position 0 is a prefix test, and its bool adds 0 or 1. The permission check
        // below covers the logs and the dumps alike.
        dumps += e.path().filename().string().rfind("Dump", 0) == 0;
        EXPECT_EQ(fs::status(e.path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none)
            << e.path();
    }
    EXPECT_EQ(dumps, static_cast<int>(CLogFile::kKeptDumps));
    // With the count capped, finding the highest number shows that older dumps are the ones
    // removed.
    EXPECT_TRUE(fs::exists(dir / log.DumpName(3 * CLogFile::kKeptDumps)));
}
