/*
 * Reads the integrity level from a process's access token and compares two such levels to tell
 * whether input can get through. Failures come back as an empty optional, which `input_reaches`
 * takes as no objection.
 */
#include "platform/windows/integrity.hpp"

#include "platform/windows/handle.hpp"

#include <memory>
#include <vector>

#include <windows.h>

namespace platform::windows {

std::optional<std::uint32_t> process_integrity(std::uint32_t pid) {
    // Limited information is enough for the token's integrity, even of an elevated process.
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE raw = nullptr;
    if (!process || OpenProcessToken(process.get(), TOKEN_QUERY, &raw) == FALSE) {
        return std::nullopt;
    }
    Handle token(raw);
    DWORD size = 0;
    // This call is expected to fail: with no buffer it only reports the size needed.
    GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 ||
        GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size) == FALSE) {
        return std::nullopt;
    }
    // The SID lies inside `buffer`, which has to outlive its use.
    PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    const UCHAR parts = *GetSidSubAuthorityCount(sid);
    if (parts == 0) {
        return std::nullopt;
    }
    // Parts count from 0: S-1-16-8192 has one, so index 0 gives 0x2000.
    return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, parts - 1u));
}

bool input_reaches(std::uint32_t pid) {
    const auto ours = process_integrity(GetCurrentProcessId());
    const auto theirs = process_integrity(pid);
    return !ours || !theirs || *theirs <= *ours;
}

} // namespace platform::windows
