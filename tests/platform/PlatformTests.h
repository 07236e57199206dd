// What the tests of the Windows layer share: they drive it directly under Wine, where the
// programs' own runs cannot reach a path, and a seam (WindowsCalls) stands in for what Wine never
// does.
#pragma once

#include "FileHash.h"
#include "UniqueHandle.h"
#include "Win32Platform.h"
#include "WinKit.h"

#include "RowName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvanex::platform_tests {

using e2e::AwaitRecord;
using e2e::CopyProgram;
using e2e::ReadRecord;
using e2e::StandInRecord;
using e2e::TempDir;
using e2e::WriteText;

// The SHA-256 of a file; an empty optional when it cannot be had.
inline std::optional<Sha256> HashOf(const std::wstring& path) {
    const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    return file ? Sha256OfFile(file.get()) : std::nullopt;
}

// A program of the build copied into the test's folder under `relative`; its full path.
inline std::wstring Placed(const TempDir& dir, const std::wstring& relative,
                           const std::wstring& program) {
    const std::wstring path = dir.Make(relative);
    CopyProgram(program, path);
    return path;
}

} // namespace tolvanex::platform_tests
