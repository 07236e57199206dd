#include "PathText.h"

#include "CommandLine.h"

namespace tolvanex {

namespace {

// The folder above, or empty at a root: "C:\" or "\\server\share".
std::wstring ParentFolder(std::wstring_view folder) {
    // A bare drive, "C:" or "C:\", has no parent.
    if (folder.size() >= 2 && folder[1] == L':' && folder.size() <= 3) {
        return {};
    }
    // For UNC, "\\srv\share" and "\\srv\share\" have no backslash after the share before the last
    // character, so both count as roots; "\\srv\share\a" goes on.
    if (folder.substr(0, 2) == L"\\\\") {
        const std::size_t share = folder.find(L'\\', 2);
        if (share == std::wstring_view::npos ||
            folder.find(L'\\', share + 1) >= folder.size() - 1) {
            return {};
        }
    }
    // The trailing backslash is cut first so DirectoryOf gives the folder's own parent: "C:\a\b\"
    // gives "C:\a", and "C:\a" gives "C:\".
    return DirectoryOf(folder.back() == L'\\' ? folder.substr(0, folder.size() - 1) : folder);
}

} // namespace

std::wstring DirectoryOf(std::wstring_view programPath) {
    const std::size_t slash = programPath.rfind(L'\\');
    if (slash == std::wstring_view::npos) {
        return {};
    }
    // "C:\Setup.exe" lies in the root "C:\", which keeps its backslash.
    const bool atDriveRoot = slash == 2 && programPath.size() > 1 && programPath[1] == L':';
    return std::wstring(programPath.substr(0, atDriveRoot ? slash + 1 : slash));
}

std::wstring ExtendedLengthPath(std::wstring_view path) {
    const auto startsWith = [path](std::wstring_view lead) {
        return path.substr(0, lead.size()) == lead;
    };
    // A path under 260 characters fits with its terminator: 259 characters pass as they are, 260
    // get the prefix.
    if (path.size() < LegacyPathLimit || startsWith(L"\\\\?\\") || startsWith(L"\\\\.\\")) {
        return std::wstring(path);
    }
    const bool drivePath = path.size() > 2 && path[1] == L':' && path[2] == L'\\';
    if (drivePath) {
        return L"\\\\?\\" + std::wstring(path);
    }
    if (startsWith(L"\\\\")) {
        // The two leading backslashes are dropped: "\\srv\share\x" becomes "\\?\UNC\srv\share\x".
        return L"\\\\?\\UNC\\" + std::wstring(path.substr(2));
    }
    return std::wstring(path);
}

std::wstring PlainPath(std::wstring_view path) {
    // The UNC prefix is matched in any case, the drive form below only exactly; substr(8) drops
    // all of "\\?\UNC\".
    if (StartsWithIgnoringAsciiCase(path, L"\\\\?\\UNC\\")) {
        return L"\\\\" + std::wstring(path.substr(8));
    }
    const bool drivePath =
        path.size() > 6 && path.substr(0, 4) == L"\\\\?\\" && path[5] == L':' && path[6] == L'\\';
    return std::wstring(drivePath ? path.substr(4) : path);
}

std::wstring ShareFormOf(std::wstring_view nativePath) {
    std::wstring_view rest;
    for (const std::wstring_view device : {L"\\Device\\Mup\\", L"\\Device\\LanmanRedirector\\"}) {
        if (StartsWithIgnoringAsciiCase(nativePath, device)) {
            rest = nativePath.substr(device.size());
        }
    }
    // Redirector components are skipped one by one: ";LanmanRedirector\;Z:0\srv\share\f" leaves
    // "srv\share\f".
    while (!rest.empty() && rest.front() == L';') {
        const std::size_t next = rest.find(L'\\');
        rest = next == std::wstring_view::npos ? std::wstring_view() : rest.substr(next + 1);
    }
    // At least a server and a share.
    const std::size_t share = rest.find(L'\\');
    // A local device leaves rest empty and fails here too, as do "srv" and "srv\".
    if (share == 0 || share == std::wstring_view::npos || share + 1 == rest.size()) {
        return {};
    }
    return L"\\\\" + std::wstring(rest);
}

std::vector<std::wstring> FoldersAbove(std::wstring_view path) {
    std::vector<std::wstring> folders;
    // The root is never listed: "C:\a\b\f.exe" yields "C:\a\b", then "C:\a", and stops when the
    // parent of "C:\" comes back empty.
    for (std::wstring folder = ParentFolder(path); !folder.empty() && !ParentFolder(folder).empty();
         folder = ParentFolder(folder)) {
        folders.push_back(folder);
    }
    return folders;
}

std::wstring DriveFormOf(std::wstring_view nativePath,
                         const std::map<wchar_t, std::wstring>& devices) {
    // The map runs in letter order, so the lowest matching letter wins.
    for (const auto& [letter, device] : devices) {
        // A device is named whole: \Device\HarddiskVolume1 does not stand for
        // \Device\HarddiskVolume10. A SUBST drive stands for a path ("\??\C:\real"), which
        // no name the system gives a file begins with.
        const bool named = !device.empty() && nativePath.size() > device.size() &&
                           nativePath[device.size()] == L'\\' &&
                           StartsWithIgnoringAsciiCase(nativePath, device);
        if (named) {
            return std::wstring{letter, L':'} + std::wstring(nativePath.substr(device.size()));
        }
    }
    return {};
}

bool FitsAsCurrentDirectory(std::wstring_view folder) {
    // One is added for the backslash only when it is missing; a 258-character folder without one
    // fits, a 259-character one does not.
    const std::size_t withBackslash = folder.size() + (folder.empty() || folder.back() != L'\\');
    return withBackslash <= LegacyPathLimit - 1;
}

std::optional<std::wstring> FolderToStartIn(std::wstring_view current,
                                            const ShortFormOf& shortForm) {
    if (FitsAsCurrentDirectory(current)) {
        return std::nullopt;
    }
    // Climbs from current itself; at each level the folder as it stands is tried before its short
    // form.
    for (std::wstring folder(current); !folder.empty(); folder = ParentFolder(folder)) {
        if (FitsAsCurrentDirectory(folder)) {
            return folder;
        }
        const std::wstring shortened = shortForm(folder);
        if (!shortened.empty() && FitsAsCurrentDirectory(shortened)) {
            return shortened;
        }
    }
    return std::wstring(current);
}

} // namespace tolvanex
