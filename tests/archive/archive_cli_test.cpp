// kr370-cli archive FILE [--csv] on files written by hand.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archive_test_util.h"
#include "cli/commands.h"
#include "cli/link_options.h"

namespace {

// Exit status and everything one CLI run wrote to standard output and standard error.
struct Output {
    int status;
    std::string out, err;
};

// Runs the archive subcommand through cli::RunCli with both streams captured by gtest. Capture
// must begin before the call, and each GetCaptured call ends it, so one Output holds only this
// run's text.
Output RunArchive(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"archive"};
    all.insert(all.end(), args.begin(), args.end());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = cli::RunCli(all);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {status, out, err};
}

TEST(ArchiveCli, PrintsHeaderColumnsAndRecordsOrCsv) {
    archive_test::TempDir dir;
    const std::string path = dir.Folder() + "2024-03-07.acv";
    // Three records: times 1000 to 1002 s (00:16:40 to 00:16:42), column 0 holding the index,
    // column 1 a quarter of it and column 7 set on the odd one, as the expected rows show.
    archive_test::WriteFile(path, archive_test::MakeFileBytes(3));

    const Output text = RunArchive({path});
    EXPECT_EQ(text.status, cli::kExitOk) << text.err;
    EXPECT_NE(text.out.find("format code      27\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("date             2024-03-07\n"), std::string::npos);
    EXPECT_NE(text.out.find("records          3\n"), std::string::npos);
    EXPECT_NE(text.out.find("00:16:42 2 0.5 0 0 0 0 0 0 0 0\n"), std::string::npos) << text.out;

    const Output csv = RunArchive({path, "--csv"});
    EXPECT_EQ(csv.status, cli::kExitOk) << csv.err;
    // rfind at position 0 checks that the CSV begins with this header: a time column, then each
    // column's name with its unit in parentheses when it has one.
    EXPECT_EQ(csv.out.rfind("time,Колонка 0,Колонка 1 (В),Колонка 2,", 0), 0u) << csv.out;
    // The leading newline anchors the match to the start of a row.
    EXPECT_NE(csv.out.find("\n00:16:41,1,0.25,0,0,0,0,0,1,0,0\n"), std::string::npos) << csv.out;
}

// An outage in the records' times is said in the text, not in the CSV.
TEST(ArchiveCli, GapsAreListedInTheTextOnly) {
    archive_test::TempDir dir;
    const std::string path = dir.Folder() + "2024-03-07.acv";
    auto bytes = archive_test::MakeFileBytes(3);
    // Moves the third record's time from 1002 to 1014 s. After 1001, the seconds 1002 to 1013 are
    // missing, which gives the gap 00:16:42 .. 00:16:53, 12 s.
    archive_test::Put32(bytes, archive::kDataOffset + 2 * archive::kRecordSize, 1014);
    archive_test::WriteFile(path, bytes);

    const Output text = RunArchive({path});
    EXPECT_EQ(text.status, cli::kExitOk) << text.err;
    EXPECT_NE(text.out.find("00:16:41 1 0.25 0 0 0 0 0 1 0 0\ngap 00:16:42 .. 00:16:53, 12 s\n"
                            "00:16:54 2 0.5 0 0 0 0 0 0 0 0\n"),
              std::string::npos)
        << text.out;
    const Output csv = RunArchive({path, "--csv"});
    EXPECT_EQ(csv.status, cli::kExitOk) << csv.err;
    EXPECT_EQ(csv.out.find("gap"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("\n00:16:54,2,0.5,"), std::string::npos) << csv.out;
}

TEST(ArchiveCli, DamagedFileFailsWithItsReason) {
    archive_test::TempDir dir;
    struct Case {
        const char* what;
        size_t length;  // kept bytes of a file with two records
        size_t offset;  // a byte set to 0xFF (beyond the length: none)
        const char* reason;
    };
    // Each case does one kind of damage, either a cut or one byte set to 0xFF inside the named
    // field, and SIZE_MAX turns off the other. A cut at 500 bytes, inside the column descriptors,
    // reports the same reason as a cut at 40.
    const Case cases[] = {
        {"cut inside the header", 40, SIZE_MAX, "shorter than its header"},
        {"cut inside the descriptors", 500, SIZE_MAX, "shorter than its header"},
        {"wrong magic", SIZE_MAX, 0, "wrong magic"},
        {"format code", SIZE_MAX, 6, "format code"},
        {"column count", SIZE_MAX, 18, "column count"},
        {"data offset beyond the end", SIZE_MAX, 31, "beyond the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = archive_test::MakeFileBytes(2);
        if (c.offset < bytes.size()) bytes[c.offset] = 0xFF;
        if (c.length < bytes.size()) bytes.resize(c.length);
        const std::string path = dir.Folder() + "bad.acv";
        archive_test::WriteFile(path, bytes);
        const Output r = RunArchive({path});
        EXPECT_EQ(r.status, cli::kExitFailure);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // A file that fails its checks must not get its header summary printed.
        EXPECT_EQ(r.out.find("records"), std::string::npos) << r.out;
    }
    const Output missing = RunArchive({dir.Folder() + "none.acv"});
    EXPECT_EQ(missing.status, cli::kExitFailure);
    EXPECT_NE(missing.err.find("cannot be opened"), std::string::npos) << missing.err;
    // No file, or two files, is a usage error rather than a failure.
    EXPECT_EQ(RunArchive({}).status, cli::kExitUsage);
    EXPECT_EQ(RunArchive({"a.acv", "b.acv"}).status, cli::kExitUsage);
}

// Damaged records: the rest of the file is still written, the damaged ones
// marked in the text and left out of the CSV, and the tool fails naming the
// count and the first of them.
TEST(ArchiveCli, DamagedRecordsAreShownAndFail) {
    archive_test::TempDir dir;
    const std::string path = dir.Folder() + "2024-03-07.acv";
    auto bytes = archive_test::MakeFileBytes(4);
    // Records start at 1204 + 84 × index. Index 2 (the third record) gets time 90000 s, shown as
    // 25:00:00. Index 3 gets 5 at the start of its column-7 slot, which comes after the 4-byte
    // time and seven 8-byte slots.
    archive_test::Put32(bytes, 1204 + 84 * 2, 90000);  // record 3: 25:00:00
    bytes[1204 + 84 * 3 + 4 + 7 * 8] = 5;              // record 4: relay byte 5
    archive_test::WriteFile(path, bytes);
    // Records are numbered from 1 in this message, so index 2 is reported as record 3.
    const std::string reason =
        path + ": 2 damaged records, the first is record 3: time of day is 24:00:00 or later\n";

    const Output text = RunArchive({path});
    EXPECT_EQ(text.status, cli::kExitFailure);
    EXPECT_NE(text.out.find("records          4\n"
                            "00:16:40 0 0 0 0 0 0 0 0 0 0\n"
                            "00:16:41 1 0.25 0 0 0 0 0 1 0 0\n"
                            "25:00:00 2 0.5 0 0 0 0 0 0 0 0  damaged: time of day is 24:00:00 or "
                            "later\n"
                            "00:16:43 3 0.75 0 0 0 0 0 5 0 0  damaged: a flag byte is neither 0 "
                            "nor 1\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.err.find(reason), std::string::npos) << text.err;

    const Output csv = RunArchive({path, "--csv"});
    EXPECT_EQ(csv.status, cli::kExitFailure);
    // Everything after the header row: only the two sound records, with the damaged ones left out.
    EXPECT_EQ(csv.out.substr(csv.out.find('\n') + 1),
              "00:16:40,0,0,0,0,0,0,0,0,0,0\n"
              "00:16:41,1,0.25,0,0,0,0,0,1,0,0\n");
    EXPECT_NE(csv.err.find(reason), std::string::npos) << csv.err;
}

// Anything but a regular file is refused at once; a pipe under the name does
// not wait for a writer.
TEST(ArchiveCli, NotARegularFileFailsAtOnce) {
    archive_test::TempDir dir;
    const std::string pipe = dir.Folder() + "2024-03-07.acv";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A FIFO and a directory. A plain open of the FIFO for reading would block with no writer, so
    // this run returning at all shows the tool does not wait.
    for (const std::string& path : {pipe, dir.Folder()}) {
        const Output r = RunArchive({path});
        EXPECT_EQ(r.status, cli::kExitFailure) << path;
        EXPECT_NE(r.err.find("cannot be opened"), std::string::npos) << r.err;
    }
}

}  // namespace
