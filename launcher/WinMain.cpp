/*
 * Restricts the DLL search before building the Windows platform, then returns Main's exit status.
 */
#include "DllSearch.h"
#include "Launcher.h"
#include "Win32Platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    tolvanex::RestrictDllSearchToSystem32();
    tolvanex::Win32Platform platform;
    return tolvanex::launcher::Main(platform);
}
