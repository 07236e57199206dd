// The DLL search restriction, at run time.
#include "PlatformTests.h"

#include <string>

namespace tolvanex::platform_tests {
namespace {

// --- the DLL search restriction, at run time ---

struct DllRow {
    const char* name;
    std::wstring arguments;
    DWORD loadedFrom; // DllProbe's exit status
};

class DllSearch : public ::testing::TestWithParam<DllRow> {};

// A copy of a DLL of the build in the system folder, removed when it goes.
class SystemCopy {
  public:
    explicit SystemCopy(const wchar_t* dll) {
        wchar_t system[MAX_PATH] = {};
        ::GetSystemDirectoryW(system, MAX_PATH);
        path_ = std::wstring(system) + L"\\" + dll;
        CopyProgram(dll, path_);
    }
    ~SystemCopy() { ::DeleteFileW(path_.c_str()); }
    SystemCopy(const SystemCopy&) = delete;
    SystemCopy& operator=(const SystemCopy&) = delete;

  private:
    std::wstring path_;
};

TEST_P(DllSearch, TheSystemsCopyIsLoadedOnlyAfterTheRestriction) {
    // Setup's folder is typically Downloads, where anyone can leave a DLL.
    TempDir dir(L"Downloads");
    const std::wstring probe = dir.Make(L"DllProbe.exe");
    CopyProgram(L"DllProbe.exe", probe);
    CopyProgram(L"PlantProbe.dll", dir.Make(L"PlantProbe.dll"));
    const SystemCopy probeDll(L"PlantProbe.dll");
    const SystemCopy hostDll(L"PlantHost.dll");
    const auto run = e2e::RunProgram(probe, GetParam().arguments, dir.Path());
    EXPECT_EQ(run.exitCode, GetParam().loadedFrom)
        << "0: system folder, 1: beside the program, 2: elsewhere, 3: not loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Loads, DllSearch,
    ::testing::Values(
        DllRow{"Restricted", L"", 0},
        // Without the restriction the planted copy wins: the case above means something.
        DllRow{"UnrestrictedTakesThePlant", L"unrestricted", 1},
        // What a DLL of the system loads in turn, as shell32 and ole32 do, comes from the system
        // folder too, on the loader of Windows 7 without its update as well: there
        // LOAD_WITH_ALTERED_SEARCH_PATH makes the loaded DLL's own folder the first place
        // searched ("LoadLibraryExW function", "Dynamic-Link Library Search Order", Microsoft
        // Learn), where the standard search begins beside the program.
        DllRow{"SystemDllBringsItsOwn", L"through-system-dll", 0},
        DllRow{"SystemDllBringsItsOwnOnALegacyLoader", L"through-system-dll legacy", 0},
        // Loaded with no flag there, the system's DLL takes the plant: the case above means
        // something.
        DllRow{"LegacyLoadWithoutTheFlagTakesThePlant", L"through-system-dll legacy without-flag",
               1}),
    testing::RowName());

} // namespace
} // namespace tolvanex::platform_tests
