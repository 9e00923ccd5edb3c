/*
 * Feeds findings into an errors registry and compares the whole text it reports. A finding is
 * filed under kind, type and code: a call without a text raises the count, a call with one offers
 * a sample line, and for a valid type both set the error or warning flag. ReportText groups the
 * lines by kind, whatever the order of the calls, and may add closing lines. Message tables are
 * set for the whole program and not for one registry, so the fixture puts one in for DPX and takes
 * it out again.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

// Expected at the end once a parser kind has a counted unsupported entry; undecodable entries
// alone do not bring it.
const std::string Contact = "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such content.\n";

// Stands in for a reader's tables (kind 0) while a test runs.
const char* const TestUndecodable[] = {"u0", "u1"};
// The position in the list is the code, so "bit depth" is code 9.
const char* const TestUnsupported[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "bit depth"};
// The lists go by type, undecodable first and unsupported second; the other two types are left
// without texts.
constexpr error_messages TestMessages = {{MessageTable(TestUndecodable), MessageTable(TestUnsupported), {}, {}}};

class ErrorsTest : public ::testing::Test
{
protected:
    // If this failed, the DPX lines expected below would show code numbers instead of texts.
    void SetUp() override { ASSERT_TRUE(errors::SetMessages(error_kind::dpx, &TestMessages)); }
    // The table would otherwise stay in force for tests that run later.
    void TearDown() override { errors::SetMessages(error_kind::dpx, nullptr); }
    errors E;
};

TEST_F(ErrorsTest, NothingRecordedGivesEmptySummary)
{
    EXPECT_EQ(E.ReportText(), "");
    EXPECT_FALSE(E.HasErrors());
    EXPECT_FALSE(E.HasWarnings());
}

TEST_F(ErrorsTest, CountedEntryWithSamplesAndClosingLine)
{
    // Three calls without a text give (x3), and the two samples after them do not add to it. A
    // count of 1 is shown without a number, as for u1.
    for (int i = 0; i < 3; i++)
        E.Error(error_kind::dpx, error_type::unsupported, 9);
    E.Error(error_kind::dpx, error_type::unsupported, 9, "a/0001.dpx");
    E.Error(error_kind::dpx, error_type::unsupported, 9, "a/0002.dpx");
    E.Error(error_kind::dpx, error_type::undecodable, 1);
    EXPECT_EQ(E.ReportText(), "\n"
                              "Error: undecodable DPX u1.\n"
                              "Error: unsupported DPX bit depth (x3).\n"
                              "       a/0001.dpx\n"
                              "       a/0002.dpx\n" +
                                  Contact);
    EXPECT_TRUE(E.HasErrors());
    EXPECT_FALSE(E.HasWarnings());
}

TEST_F(ErrorsTest, SamplesWithoutCountUnderParserKindAreNotListed)
{
    // Parser kinds are listed by their count, so a sample alone leaves the report with its opening
    // line break and nothing more.
    E.Error(error_kind::dpx, error_type::unsupported, 2, "lonely.dpx");
    EXPECT_EQ(E.ReportText(), "\n");
    EXPECT_TRUE(E.HasErrors()) << "a sample text sets the flag of its type";
}

TEST_F(ErrorsTest, AtMostTenSamplesAndConsecutiveDuplicatesDropped)
{
    E.Error(error_kind::tiff, error_type::undecodable, 0);
    E.Error(error_kind::tiff, error_type::undecodable, 0, "same");
    E.Error(error_kind::tiff, error_type::undecodable, 0, "same");
    // Only a repeat of the sample just before is dropped, so "same" is taken again after "other":
    // three samples are kept up to here.
    E.Error(error_kind::tiff, error_type::undecodable, 0, "other");
    E.Error(error_kind::tiff, error_type::undecodable, 0, "same");
    for (int i = 0; i < 12; i++)
        E.Error(error_kind::tiff, error_type::undecodable, 0, "f" + std::to_string(i));
    std::string expected = "\nError: undecodable TIFF 0.\n       same\n       other\n       same\n";
    // 3 + 7 = 10 samples fill the list; f7 to f11 show only as the "..." line.
    for (int i = 0; i < 7; i++)
        expected += "       f" + std::to_string(i) + "\n";
    expected += "       ...\n";
    EXPECT_EQ(E.ReportText(), expected) << "the count stays 1: samples never count";
    // The samples themselves, without the "..." that says more came.
    std::vector<std::string> texts = {"same", "other", "same"};
    for (int i = 0; i < 7; i++)
        texts.push_back("f" + std::to_string(i));
    EXPECT_EQ(E.Texts(error_kind::tiff, error_type::undecodable, 0), texts);
    // A code, type or kind without samples gives an empty list, and so does the out of range kind
    // count.
    EXPECT_TRUE(E.Texts(error_kind::tiff, error_type::undecodable, 1).empty());
    EXPECT_TRUE(E.Texts(error_kind::tiff, error_type::unsupported, 0).empty());
    EXPECT_TRUE(E.Texts(error_kind::output_check, error_type::undecodable, 0).empty());
    EXPECT_TRUE(E.Texts(error_kind::count, error_type::undecodable, 0).empty());

    // Ten files with two findings each: the repeat of the tenth name is no
    // eleventh name.
    errors Twice;
    // The second f9 arrives when the list already holds ten. It has to be recognised as a repeat
    // before an overflow is noted, or "..." would announce a name that does not exist.
    for (int i = 0; i < 10; i++)
        for (int finding = 0; finding < 2; finding++)
        {
            Twice.Error(error_kind::dpx, error_type::undecodable, 3);
            Twice.Error(error_kind::dpx, error_type::undecodable, 3, "f" + std::to_string(i));
        }
    EXPECT_EQ(Twice.ReportText().find("..."), std::string::npos) << Twice.ReportText();
    Twice.Error(error_kind::dpx, error_type::undecodable, 3);
    Twice.Error(error_kind::dpx, error_type::undecodable, 3, "f10");
    // f10 is the eleventh name, so the mark now follows f9.
    EXPECT_NE(Twice.ReportText().find("       f9\n       ...\n"), std::string::npos) << Twice.ReportText();
}

TEST_F(ErrorsTest, OutputKindsAreListedFromTheirTextsWithoutClosingLine)
{
    // For these kinds a text is enough to be listed, without a counting call. Undecodable reads as
    // Error, incoherent and invalid as Warning, and the warnings do not bring the closing lines
    // they bring for a parser kind.
    E.Error(error_kind::input_coherency, error_type::incoherent, 0, "seq_0010.dpx");
    E.Error(error_kind::hash_lists, error_type::invalid, 2, "missing.wav");
    E.Error(error_kind::file_output, error_type::undecodable, 5);  // counted, no text: not listed
    E.Error(error_kind::output_check, error_type::undecodable, 0, "x.dpx");
    EXPECT_EQ(E.ReportText(), "\n"
                              "Error: undecodable files are not same.\n"
                              "       x.dpx\n"
                              "Warning: incoherent file names (gap in file names).\n"
                              "       seq_0010.dpx\n"
                              "Warning: non-conforming file names listed in hash file but not present.\n"
                              "       missing.wav\n");
    EXPECT_TRUE(E.HasErrors());
    EXPECT_TRUE(E.HasWarnings());
}

TEST_F(ErrorsTest, MissingMessagesShowTheDecimalCode)
{
    // No table is set for this kind, so the code stands in place of a message. In the file_writer
    // line even the parser name is absent and the number follows the type directly.
    E.Error(error_kind::hashsum, error_type::undecodable, 3);
    E.Error(error_kind::dpx, error_type::unsupported, 200);                       // beyond the table
    E.Error(error_kind::file_writer, error_type::undecodable, 255, "too far");  // beyond the table
    EXPECT_EQ(E.ReportText(), "\n"
                              "Error: unsupported DPX 200.\n"
                              "Error: undecodable HashSum 3.\n"
                              "Error: undecodable 255.\n"
                              "       too far\n" +
                                  Contact);
}

TEST_F(ErrorsTest, ClosingLinesFollowTypeOrderOnce)
{
    // WAV is reported first yet listed after EXR, as the entries go by kind. The closing lines go
    // by type instead: unsupported, incoherent, invalid. The two unsupported kinds share one
    // contact line, and undecodable adds none.
    E.Error(error_kind::wav, error_type::invalid, 1);
    E.Error(error_kind::exr, error_type::incoherent, 0);
    E.Error(error_kind::aiff, error_type::unsupported, 0);
    E.Error(error_kind::avi, error_type::unsupported, 1);
    E.Error(error_kind::matroska, error_type::undecodable, 4);
    std::string r = E.ReportText();
    EXPECT_EQ(r, "\n"
                 "Warning: incoherent EXR 0.\n"
                 "Warning: non-conforming WAV 1.\n"
                 "Error: unsupported AIFF 0.\n"
                 "Error: unsupported AVI 1.\n"
                 "Error: undecodable Matroska INKwashed reversibility data (path separator other than / is not supported).\n" +
                     Contact +
                     "Incoherency in characteristics of files is detected.\n"
                     "At least 1 file is not conform to specifications.\n");
}

TEST_F(ErrorsTest, ResetAndClearErrorsForgetEverything)
{
    E.Error(error_kind::dpx, error_type::undecodable, 0);
    E.Error(error_kind::dpx, error_type::invalid, 0, "x");
    ASSERT_TRUE(E.HasErrors());
    ASSERT_TRUE(E.HasWarnings());
    E.Reset();
    EXPECT_FALSE(E.HasErrors());
    EXPECT_FALSE(E.HasWarnings());
    EXPECT_EQ(E.ReportText(), "");
    // Invalid sets just the warning flag, so an error flag that had survived Reset would show in
    // the next check.
    E.Error(error_kind::dpx, error_type::invalid, 0);
    EXPECT_FALSE(E.HasErrors());
    EXPECT_TRUE(E.HasWarnings());
    // Held to the same result as Reset: neither flag nor text remains.
    E.ClearErrors();
    EXPECT_FALSE(E.HasWarnings());
    EXPECT_EQ(E.ReportText(), "");
}

TEST_F(ErrorsTest, OutOfRangeKindOrTypeIsNeverStored)
{
    // Kinds below the range, just past it and far past it. Nothing can be filed under them, but
    // their types are valid and still set the flags: undecodable for errors, invalid for warnings.
    E.Error(-1, error_type::undecodable, 0);
    E.Error(error_kind::count, error_type::undecodable, 0, "beyond");
    E.Error(0x7fffffff, error_type::invalid, 0);
    EXPECT_EQ(E.ReportText(), "");
    // Still a failed run: a report is never lost from the flags.
    EXPECT_TRUE(E.HasErrors());
    EXPECT_TRUE(E.HasWarnings());

    E.Reset();
    // Valid types run from 0 to 3. A type outside them says neither error nor warning, so here no
    // flag is set either.
    E.Error(error_kind::dpx, 4, 0);
    E.Error(error_kind::dpx, 255, 0, "bad type");
    EXPECT_EQ(E.ReportText(), "");
    EXPECT_FALSE(E.HasErrors());
    EXPECT_FALSE(E.HasWarnings());
    // Values out of range give null for a message but an empty string for a parser name, so a
    // message has to be tested before it is printed.
    EXPECT_EQ(ErrorMessage(error_kind::matroska, 4, 0), nullptr);
    EXPECT_EQ(ErrorMessage(-5, 0, 0), nullptr);
    EXPECT_EQ(ErrorMessage(error_kind::count, 0, 0), nullptr);
    EXPECT_STREQ(ParserName(-1), "");
    EXPECT_STREQ(ParserName(100), "");
}

TEST(ErrorMessages, TablesAndParserNames)
{
    EXPECT_STREQ(ErrorMessage(error_kind::file_output, error_type::undecodable, 5), "file is becoming too big");
    EXPECT_STREQ(ErrorMessage(error_kind::reversibility_data, error_type::undecodable, 1),
                 "More video frames in source content than saved frame headers");
    EXPECT_STREQ(ErrorMessage(error_kind::input_coherency, error_type::unsupported, 3),
                 "file names (gap in file names, rejected due to --no-accept-gaps)");
    EXPECT_STREQ(ErrorMessage(error_kind::output_check, error_type::undecodable, 11),
                 "audio size not same as in the file header (missing or extra audio in compressed file)");
    // The table ends with code 11, and the first code past it gives null.
    EXPECT_EQ(ErrorMessage(error_kind::output_check, error_type::undecodable, 12), nullptr);
    EXPECT_EQ(ErrorMessage(error_kind::hash_lists, error_type::unsupported, 0), nullptr);
    // Null is the case in which the report falls back to the decimal code.
    EXPECT_EQ(ErrorMessage(error_kind::hashsum, error_type::undecodable, 0), nullptr);
    EXPECT_STREQ(ParserName(error_kind::reversibility_data), "Reversibility data");
    EXPECT_STREQ(ParserName(error_kind::unknown), "Unknown");
    EXPECT_STREQ(ParserName(error_kind::psd), "PSD");
    EXPECT_FALSE(errors::SetMessages(error_kind::matroska, &TestMessages)) << "built-in tables are not replaced";
    EXPECT_FALSE(errors::SetMessages(-1, &TestMessages));
}

TEST_F(ErrorsTest, ManyThreadsReportIntoOneRegistry)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([this, t] {
            // Each thread counts u0 and u1 500 times, so four threads give 2000 of each; an update
            // lost between threads would show as a lower number.
            for (int i = 0; i < 1000; i++)
            {
                E.Error(error_kind::dpx, error_type::undecodable, uint8_t(i % 2));
                E.Error(error_kind::output_check, error_type::undecodable, 0, "t" + std::to_string(t));
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Read after all threads are joined. Only the counts are compared, because which samples get
    // into the list depends on how the threads take turns.
    std::string r = E.ReportText();
    EXPECT_NE(r.find("\nError: undecodable DPX u0 (x2000).\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Error: undecodable DPX u1 (x2000).\n"), std::string::npos) << r;
}

} // namespace
