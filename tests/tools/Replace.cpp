// Tries, as another program would, to change a file that may be held by another: "write FILE"
// opens it to write, "delete FILE" deletes it, "replace FROM FILE" moves FROM over it. Its exit
// status is 0 when that worked, or the error Windows gave.
#include "UniqueHandle.h"

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    const std::wstring action = argc > 1 ? argv[1] : L"";
    bool done = false;
    if (action == L"write" && argc == 3) {
        const HANDLE file = ::CreateFileW(argv[2], GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        done = file != INVALID_HANDLE_VALUE;
        if (!done) {
            return static_cast<int>(::GetLastError());
        }
        const tolvanex::UniqueFile owned(file);
    } else if (action == L"delete" && argc == 3) {
        done = ::DeleteFileW(argv[2]) != FALSE;
    } else if (action == L"replace" && argc == 4) {
        done = ::MoveFileExW(argv[2], argv[3], MOVEFILE_REPLACE_EXISTING) != FALSE;
    } else {
        return ERROR_BAD_ARGUMENTS;
    }
    return done ? 0 : static_cast<int>(::GetLastError());
}
