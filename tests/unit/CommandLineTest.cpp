/*
 * Checks CommandLineTailOf against a table of command lines, one parameterized test per row. Each
 * TailRow pairs a whole command line with the text expected after the program name, and RowName is
 * passed as the generator of the test names.
 */
#include "CommandLine.h"

#include "RowName.h"

#include <gtest/gtest.h>

namespace tolvanex {
namespace {

struct TailRow {
    const char* name;
    std::wstring commandLine;
    std::wstring tail;
};

class CommandLineTailTest : public ::testing::TestWithParam<TailRow> {};

TEST_P(CommandLineTailTest, SkipsTheProgramName) {
    EXPECT_EQ(CommandLineTailOf(GetParam().commandLine), GetParam().tail);
}

// The rows pin down these cases: the tail keeps the blank or tab that follows the name, a quoted
// name ends at its closing quote even with no blank after it, an unclosed quote or an empty line
// gives an empty tail, and quotes inside the arguments are kept as they are.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTailTest,
    ::testing::Values(TailRow{"Unquoted", L"Tolvakey.exe 3 1", L" 3 1"},
                      TailRow{"UnquotedTab", L"Tolvakey.exe\t3", L"\t3"},
                      TailRow{"QuotedWithBlanks",
                              L"\"C:\\Program Files\\Tolvanex\\Tolvakey.exe\" 3 1", L" 3 1"},
                      TailRow{"QuotedNoBlankAfter", L"\"C:\\A B\\Tolvakey.exe\"3", L"3"},
                      TailRow{"NameOnly", L"Tolvakey.exe", L""},
                      TailRow{"QuotedNameOnly", L"\"C:\\A B\\Tolvakey.exe\"", L""},
                      TailRow{"UnclosedQuote", L"\"C:\\A B\\Tolvakey.exe 3", L""},
                      TailRow{"Empty", L"", L""},
                      TailRow{"QuotesInArgumentsKept", L"t.exe \"a b\" c", L" \"a b\" c"}),
    tolvanex::testing::RowName());

} // namespace
} // namespace tolvanex
