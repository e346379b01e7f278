// What the program's end may leave at the daemon behind it, for the desktop's last word: the kill
// switch's block (nothing, one that may stay, or one the daemon said it kept) and DNS-leak
// protection with no tunnel left to protect.
#pragma once

enum class BlockLeft {
    Nothing,  // released and confirmed, and no engage of ours may still land
    May,      // the last release was not confirmed, or an engage whose call failed may still land
    Kept,     // the daemon refused the last release
};

struct EndLeft {
    BlockLeft block = BlockLeft::Nothing;
    // DNS-leak protection was let go with no tunnel left to the next start, and its release was
    // not confirmed (or a raise whose call failed may still land).
    bool leak = false;

    bool nothing() const { return block == BlockLeft::Nothing && !leak; }
    bool operator==(const EndLeft& o) const { return block == o.block && leak == o.leak; }
};
