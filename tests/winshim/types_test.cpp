// The base declarations every facility shares: integer widths as Windows gives them (a
// DWORD is 32 bits, never `unsigned long`) and the system error codes.
#include <gtest/gtest.h>

#include "testsupport/PinnedValues.h"
#include "winshim/types.h"

TEST(BaseTypes, WidthsAreThePlatforms) {
    // Each row sets the compiled size beside a literal width. On 64-bit Linux an unsigned long has
    // 8 bytes, so a DWORD declared as one would fail its row with 8 against 4.
    const struct {
        const char* type;
        std::size_t size;
        std::size_t documented;
    } widths[] = {
        {"BYTE", sizeof(BYTE), 1}, {"WORD", sizeof(WORD), 2},       {"DWORD", sizeof(DWORD), 4},
        {"LONG", sizeof(LONG), 4}, {"ULONG", sizeof(ULONG), 4},     {"USHORT", sizeof(USHORT), 2},
        {"UINT", sizeof(UINT), 4}, {"UINT64", sizeof(UINT64), 8},   {"HRESULT", sizeof(HRESULT), 4},
        {"BOOL", sizeof(BOOL), 4}, {"BOOLEAN", sizeof(BOOLEAN), 1}, {"GUID", sizeof(GUID), 16},
    };
    for (const auto& w : widths) EXPECT_EQ(w.size, w.documented) << w.type;
    // Size cannot tell signed from unsigned, so -1 is converted: it stays below zero as a LONG and
    // becomes 4294967295 as a DWORD.
    EXPECT_LT(LONG(-1), 0) << "LONG is signed";
    EXPECT_GT(DWORD(-1), 0u) << "DWORD is unsigned";
}

TEST(BaseTypes, SystemErrorCodesAreThePlatforms) {
    // The numbers are written out because a test that compares a result with the constant's name
    // would still pass if the constant had the wrong value.
    tkxtest::expectPinned({
        TKX_PIN(ERROR_SUCCESS, 0),
        TKX_PIN(ERROR_FILE_NOT_FOUND, 2),
        TKX_PIN(ERROR_PATH_NOT_FOUND, 3),
        TKX_PIN(ERROR_ACCESS_DENIED, 5),
        TKX_PIN(ERROR_INVALID_HANDLE, 6),
        TKX_PIN(ERROR_NOT_ENOUGH_MEMORY, 8),
        TKX_PIN(ERROR_GEN_FAILURE, 31),
        TKX_PIN(ERROR_NOT_SUPPORTED, 50),
        TKX_PIN(ERROR_FILE_EXISTS, 80),
        TKX_PIN(ERROR_INVALID_PARAMETER, 87),
        TKX_PIN(ERROR_BROKEN_PIPE, 109),
        TKX_PIN(ERROR_BUFFER_OVERFLOW, 111),
        TKX_PIN(ERROR_SEM_TIMEOUT, 121),
        TKX_PIN(ERROR_INSUFFICIENT_BUFFER, 122),
        TKX_PIN(ERROR_INVALID_NAME, 123),
        TKX_PIN(ERROR_ALREADY_EXISTS, 183),
        TKX_PIN(ERROR_PIPE_BUSY, 231),
        TKX_PIN(ERROR_NO_DATA, 232),
        TKX_PIN(ERROR_MORE_DATA, 234),
        TKX_PIN(ERROR_NO_MORE_ITEMS, 259),
        TKX_PIN(ERROR_REGISTRY_IO_FAILED, 1016),
        TKX_PIN(ERROR_SERVICE_ALREADY_RUNNING, 1056),
        TKX_PIN(ERROR_SERVICE_DOES_NOT_EXIST, 1060),
        TKX_PIN(ERROR_SERVICE_NOT_ACTIVE, 1062),
        TKX_PIN(ERROR_CANCELLED, 1223),
        TKX_PIN(S_OK, 0),
    });
    // The constant is a pointer, so it is compared as an integer. It is -1 and not null, so a null
    // check does not catch it.
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), -1);
}
