/*
 * Windows entry point of Setup: calls RestrictDllSearchToSystem32 first, then returns Main's exit
 * status for a Win32Platform and BuiltKit.
 */
#include "DllSearch.h"
#include "KitPins.h"
#include "Setup.h"
#include "Win32Platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    tolvanex::RestrictDllSearchToSystem32();
    tolvanex::Win32Platform platform;
    return tolvanex::setup::Main(platform, tolvanex::setup::BuiltKit);
}
