// Paths as text: the forms Windows takes them in, the names the system gives files, the folders
// on a file's way. Kept apart from the Windows calls so that it is tested on any host.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanex {

// The directory part of a program's full path, with no trailing backslash except at a drive
// root ("C:\"). Empty when the path holds no backslash.
std::wstring DirectoryOf(std::wstring_view programPath);

// The longest full path, terminator included, that Windows' file functions take as it is
// (MAX_PATH).
constexpr std::size_t LegacyPathLimit = 260;

// A full path that reaches LegacyPathLimit, written so that the file functions take it on every
// Windows, long-path settings or not: "\\?\C:\..." or "\\?\UNC\server\share\...". Shorter
// paths, relative ones and those already in that form are returned as they are.
std::wstring ExtendedLengthPath(std::wstring_view path);

// The plain form of a path in the long one: "C:\..." for "\\?\C:\...", "\\server\..." for
// "\\?\UNC\server\..."; any other path as it is.
std::wstring PlainPath(std::wstring_view path);

// A file on a network share in the UNC form ("\\server\share\..."), from the name the system
// gives it: "\Device\Mup\server\share\...", or through a drive letter mapped to the share
// "\Device\Mup\;LanmanRedirector\;Z:0000000000012345\server\share\..." (the redirector's
// own components begin with ';'). Empty for a file of a local device.
std::wstring ShareFormOf(std::wstring_view nativePath);

// The folders a file lies in, from its own folder up to the one below the root ("C:\" or
// "\\server\share", which is never renamed): what must stay where it is for the path to keep
// naming the same file. The path in the plain form.
std::vector<std::wstring> FoldersAbove(std::wstring_view path);

// A file of a local volume by the drive letter that stands for its device, from the name the
// system gives it ("\Device\HarddiskVolume3\kit\Setup.exe" with C: standing for
// "\Device\HarddiskVolume3": "C:\kit\Setup.exe"). `devices` gives, for each drive letter
// this process sees, what it stands for (QueryDosDeviceW). Empty when no letter stands for the
// device.
std::wstring DriveFormOf(std::wstring_view nativePath,
                         const std::map<wchar_t, std::wstring>& devices);

// Whether a folder can be a started program's current one: "setting a current directory longer
// than MAX_PATH causes CreateProcessW to fail"; with its trailing backslash the folder must fit
// in MAX_PATH - 1 characters.
bool FitsAsCurrentDirectory(std::wstring_view folder);

// A folder's short form (GetShortPathNameW); empty when it has none.
using ShortFormOf = std::function<std::wstring(const std::wstring& folder)>;

// Where to start a program whose current folder would be `current`, when that does not fit:
// its short form, or else the nearest folder above it that fits, by either name; `current`
// itself when none does. Empty optional when `current` fits as it is.
std::optional<std::wstring> FolderToStartIn(std::wstring_view current,
                                            const ShortFormOf& shortForm);

} // namespace tolvanex
