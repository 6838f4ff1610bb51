// kr370-cli archive FILE [--csv] on files written by hand.

#include <gtest/gtest.h>

#include "archive_test_util.h"
#include "cli/commands.h"
#include "cli/link_options.h"

namespace {

struct Output {
    int status;
    std::string out, err;
};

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
    archive_test::WriteFile(path, archive_test::MakeFileBytes(3));

    const Output text = RunArchive({path});
    EXPECT_EQ(text.status, cli::kExitOk) << text.err;
    EXPECT_NE(text.out.find("format code      27\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("date             2024-03-07\n"), std::string::npos);
    EXPECT_NE(text.out.find("records          3\n"), std::string::npos);
    EXPECT_NE(text.out.find("00:16:42 2 0.5 0 0 0 0 0 0 0 0\n"), std::string::npos) << text.out;

    const Output csv = RunArchive({path, "--csv"});
    EXPECT_EQ(csv.status, cli::kExitOk) << csv.err;
    EXPECT_EQ(csv.out.rfind("time,Колонка 0 (),Колонка 1 (В),Колонка 2 (),", 0), 0u) << csv.out;
    EXPECT_NE(csv.out.find("\n00:16:41,1,0.25,0,0,0,0,0,1,0,0\n"), std::string::npos) << csv.out;
}

TEST(ArchiveCli, DamagedFileFailsWithItsReason) {
    archive_test::TempDir dir;
    struct Case {
        const char* what;
        size_t length;  // kept bytes of a file with two records
        size_t offset;  // a byte set to 0xFF (beyond the length: none)
        const char* reason;
    };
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
        EXPECT_EQ(r.out.find("records"), std::string::npos) << r.out;
    }
    const Output missing = RunArchive({dir.Folder() + "none.acv"});
    EXPECT_EQ(missing.status, cli::kExitFailure);
    EXPECT_NE(missing.err.find("cannot be opened"), std::string::npos) << missing.err;
    EXPECT_EQ(RunArchive({}).status, cli::kExitUsage);
    EXPECT_EQ(RunArchive({"a.acv", "b.acv"}).status, cli::kExitUsage);
}

}  // namespace
