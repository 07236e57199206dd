/*
 * Text helpers for the command line, free of Windows calls: a prefix test that folds only ASCII
 * letters, and the cut that drops the program's own name, quoted or not, leaving the tail with its
 * leading blank.
 */
#include "CommandLine.h"

#include <algorithm>

namespace tolvanex {

bool StartsWithIgnoringAsciiCase(std::wstring_view text, std::wstring_view lead) {
    const auto lower = [](wchar_t ch) {
        // Only A to Z fold; any other letter, accented ones included, must match exactly.
        return (ch >= L'A' && ch <= L'Z') ? static_cast<wchar_t>(ch - L'A' + L'a') : ch;
    };
    return text.size() >= lead.size() &&
           std::equal(lead.begin(), lead.end(), text.begin(),
                      [&](wchar_t a, wchar_t b) { return lower(a) == lower(b); });
}

std::wstring CommandLineTailOf(std::wstring_view commandLine) {
    std::size_t end = 0;
    if (!commandLine.empty() && commandLine.front() == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
        // An unclosed quote takes the whole line, leaving an empty tail; "\"C:\a b.exe\" /x" gives
        // " /x".
        end = close == std::wstring_view::npos ? commandLine.size() : close + 1;
    } else {
        end = commandLine.find_first_of(L" \t");
        if (end == std::wstring_view::npos) {
            end = commandLine.size();
        }
    }
    return std::wstring(commandLine.substr(end));
}

} // namespace tolvanex
