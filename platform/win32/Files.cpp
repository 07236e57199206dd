// Files and folders: the installers' file test, the current drive and folder, and the folder of
// the program's own file.
#include "Win32Platform.h"

#include "FileNames.h"
#include "PathText.h"

#include <map>

namespace tolvanex {

std::optional<bool> Win32Platform::FileExists(std::wstring_view path) {
    // A kit unpacked a few folders deep has paths past MAX_PATH, which the plain form of the
    // path would make look missing.
    DWORD error = 0;
    const DWORD attributes = calls_.QueryAttributes(ExtendedLengthPath(path).c_str(), error);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return false;
        }
        return std::nullopt;
    }
    return (attributes &
            (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

bool Win32Platform::ChangeDrive(wchar_t driveLetter) {
    // "X:" names the current directory of drive X, so this makes X the current drive; anything
    // but a letter (the backslash of a network path) fails, as it should.
    const bool isLetter = (driveLetter >= L'A' && driveLetter <= L'Z') ||
                          (driveLetter >= L'a' && driveLetter <= L'z');
    const wchar_t drive[] = {driveLetter, L':', L'\0'};
    return isLetter && ::SetCurrentDirectoryW(drive) != FALSE;
}

bool Win32Platform::ChangeDirectory(std::wstring_view path) {
    return ::SetCurrentDirectoryW(std::wstring(path).c_str()) != FALSE;
}

std::optional<std::wstring> Win32Platform::ProgramDirectory() {
    const auto path = calls_.ModuleFileName();
    const auto own = path ? OwnFile(*path) : std::nullopt;
    if (!own) {
        return std::nullopt;
    }
    return DirectoryOf(*own);
}

bool Win32Platform::Reachable(const std::wstring& path) {
    DWORD error = 0;
    return calls_.QueryAttributes(ExtendedLengthPath(path).c_str(), error) !=
           INVALID_FILE_ATTRIBUTES;
}

bool Win32Platform::IsFileNamed(const std::wstring& path, const std::wstring& nativeName) {
    const auto name = calls_.NativeNameOf(ExtendedLengthPath(path).c_str());
    if (!name) {
        return false;
    }
    // A file on a share is named by the redirector's device through a mapped drive, by MUP's
    // otherwise: the share itself is what tells.
    const std::wstring share = ShareFormOf(*name), nativeShare = ShareFormOf(nativeName);
    return SameFileName(share.empty() ? *name : share,
                        nativeShare.empty() ? nativeName : nativeShare);
}

std::optional<std::wstring> Win32Platform::OwnFile(const std::wstring& programFile) {
    const auto native = calls_.NativeImageName();
    if (!native) {
        return programFile; // nothing to tell it by
    }
    const bool reached = Reachable(programFile);
    if (reached && IsFileNamed(programFile, *native)) {
        return programFile;
    }
    // Setup runs elevated, and an elevated process does not see the drive letters of the user's
    // own logon session, mapped ones (KB 937624) and SUBST ones alike: started as
    // Z:\kit\Setup.exe it finds nothing under Z:, or, where the letter means something in the
    // global namespace ("Defining an MS-DOS Device Name"), another volume's file. The share or
    // the volume the system knows the file by can be reached from any session.
    std::map<wchar_t, std::wstring> devices;
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        if (const auto device = calls_.DeviceOfDrive(letter)) {
            devices.emplace(letter, *device);
        }
    }
    for (const std::wstring& form : {ShareFormOf(*native), DriveFormOf(*native, devices)}) {
        if (!form.empty() && IsFileNamed(form, *native)) {
            return form;
        }
    }
    // Nothing reaches it: as it was started, so that the messages name the folder the user
    // knows. But a file that is not Setup's own is no folder of Setup's.
    if (reached) {
        return std::nullopt;
    }
    return programFile;
}

} // namespace tolvanex
