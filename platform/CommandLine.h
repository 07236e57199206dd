// The program's own command line as text, kept apart from the Windows calls so that it is tested
// on any host.
#pragma once

#include <string>
#include <string_view>

namespace tolvanex {

// Whether the text begins with the lead, the ASCII letters of either case compared equal.
bool StartsWithIgnoringAsciiCase(std::wstring_view text, std::wstring_view lead);

// What follows the program's own name in a full command line, as Windows' C runtime reads that
// name: up to the closing quote when it is quoted, otherwise up to the first blank or tab.
std::wstring CommandLineTailOf(std::wstring_view commandLine);

} // namespace tolvanex
