/*
 * Computes a SHA-256 of whatever is left to read through an open file handle, using bcrypt
 * functions found by name at run time. Bcrypt() looks the functions up once and caches them for
 * the process. Sha256OfFile opens the algorithm, creates a hash, feeds it the file block by block
 * and finishes it into the digest. The algorithm and hash handles are owned by UniqueHandle
 * wrappers built with CloseAlgorithm and DestroyHash, so every early return releases them.
 */
#include "FileHash.h"

#include "DllFunction.h"
#include "DllSearch.h"
#include "UniqueHandle.h"

#include <bcrypt.h>

#include <vector>

namespace tolvanex {

namespace {

// bcrypt is loaded from System32 only when a file is to be hashed: it is not one of Windows'
// known DLLs, so imported it would be looked for in Setup's own folder first.
struct BcryptFunctions {
    decltype(&::BCryptOpenAlgorithmProvider) openAlgorithm = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) closeAlgorithm = nullptr;
    decltype(&::BCryptCreateHash) createHash = nullptr;
    decltype(&::BCryptHashData) hashData = nullptr;
    decltype(&::BCryptFinishHash) finishHash = nullptr;
    decltype(&::BCryptDestroyHash) destroyHash = nullptr;

    bool Complete() const {
        return openAlgorithm && closeAlgorithm && createHash && hashData && finishHash &&
               destroyHash;
    }
};

// The lambda runs only on the first call, and C++ makes that first initialization thread-safe. If
// bcrypt.dll cannot be loaded, FunctionInDll returns null for every name, so Complete() is false
// and hashing fails instead of crashing.
const BcryptFunctions& Bcrypt() {
    static const BcryptFunctions functions = [] {
        const HMODULE bcrypt = LoadSystemLibrary(L"bcrypt.dll");
        BcryptFunctions found;
        found.openAlgorithm =
            FunctionInDll<decltype(found.openAlgorithm)>(bcrypt, "BCryptOpenAlgorithmProvider");
        found.closeAlgorithm =
            FunctionInDll<decltype(found.closeAlgorithm)>(bcrypt, "BCryptCloseAlgorithmProvider");
        found.createHash = FunctionInDll<decltype(found.createHash)>(bcrypt, "BCryptCreateHash");
        found.hashData = FunctionInDll<decltype(found.hashData)>(bcrypt, "BCryptHashData");
        found.finishHash = FunctionInDll<decltype(found.finishHash)>(bcrypt, "BCryptFinishHash");
        found.destroyHash = FunctionInDll<decltype(found.destroyHash)>(bcrypt, "BCryptDestroyHash");
        return found;
    }();
    return functions;
}

void CloseAlgorithm(BCRYPT_ALG_HANDLE algorithm) {
    Bcrypt().closeAlgorithm(algorithm, 0);
}
void DestroyHash(BCRYPT_HASH_HANDLE hash) {
    Bcrypt().destroyHash(hash);
}
using UniqueAlgorithm = UniqueHandle<struct AlgorithmHandle, BCRYPT_ALG_HANDLE, CloseAlgorithm, 0>;
using UniqueHash = UniqueHandle<struct HashHandle, BCRYPT_HASH_HANDLE, DestroyHash, 0>;

// An NTSTATUS with its high bit set (a warning or an error) is negative as a signed value; success
// and informational codes are zero or more.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

} // namespace

std::optional<Sha256> Sha256OfFile(HANDLE file) {
    const BcryptFunctions& bcrypt = Bcrypt();
    if (!bcrypt.Complete()) {
        return std::nullopt;
    }
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(bcrypt.openAlgorithm(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return std::nullopt;
    }
    // The handle is valid only after the call succeeded, so ownership is taken only now.
    const UniqueAlgorithm ownedAlgorithm(algorithm);
    // No object buffer of our own: from Windows 7 on, bcrypt keeps the hash object itself.
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!Succeeded(bcrypt.createHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
        return std::nullopt;
    }
    // ownedHash is declared after ownedAlgorithm, so it is destroyed first: the hash goes before
    // the provider it was made from.
    const UniqueHash ownedHash(hash);
    std::vector<UCHAR> block(HashBlockBytes);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) {
            return std::nullopt;
        }
        // ReadFile succeeding with zero bytes marks the end of the file. A 2.5 MiB file, for
        // example, is read as 1 MiB, 1 MiB, 0.5 MiB and then 0, which ends the loop. An empty file
        // ends on the first read and yields the digest of no data.
        if (read == 0) {
            break;
        }
        if (!Succeeded(bcrypt.hashData(hash, block.data(), read, 0))) {
            return std::nullopt;
        }
    }
    Sha256 digest{};
    if (!Succeeded(bcrypt.finishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        return std::nullopt;
    }
    return digest;
}

} // namespace tolvanex
