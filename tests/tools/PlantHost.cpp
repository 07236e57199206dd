// Stands for a DLL of the system (shell32, say) that brings in a DLL of its own as it is loaded:
// the DLL-search test puts it in the system folder beside PlantProbe.dll, plants another
// PlantProbe.dll beside the program, and asks which of the two the load of this one brought in.
#include <windows.h>

extern "C" __declspec(dllimport) DWORD LoadedFrom(wchar_t* path, DWORD size);

// The full path of the PlantProbe.dll this DLL was linked to at its load, into the buffer.
extern "C" __declspec(dllexport) DWORD DependencyLoadedFrom(wchar_t* path, DWORD size) {
    return LoadedFrom(path, size);
}
