// Which free channel of the HTTP client's pool a transfer takes when none went to its place: one
// that keeps no connection, or a new one, never one keeping a connection to another place (two
// places on many threads would take each other's connections in turn, and none would be kept).
// Its own program (one test per file): the pool starts empty.
#include <gtest/gtest.h>

#include <string>

#include "kept_connections.h"

namespace {

using requests::detail::Channel;
using requests::detail::returnChannel;
using requests::detail::takeChannel;

TEST(KeptChannels, ATransferToAnotherPlaceLeavesAConnectionKeptElsewhereWhereItIs) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string first = "https://127.0.0.1:1001", second = "https://127.0.0.1:1002";
    // Returned first, so the least recently used: a channel keeping a connection to the first
    // place (the socket is only a mark here: nothing reads it while the channel rests).
    auto keeping = takeChannel(first, "");
    keeping->place = first;
    keeping->socket = 1000;
    const Channel* kept = keeping.get();
    auto spare = takeChannel(first, "");
    const Channel* empty = spare.get();
    returnChannel(std::move(keeping), true);
    returnChannel(std::move(spare), true);

    auto toSecond = takeChannel(second, "");
    EXPECT_EQ(toSecond.get(), empty) << "the free channel that keeps no connection";
    auto another = takeChannel(second, "");
    EXPECT_NE(another.get(), kept) << "a new channel: the first place's connection stays";
    auto toFirst = takeChannel(first, "");
    EXPECT_EQ(toFirst.get(), kept) << "the first place's connection is still there for it";
    toFirst->socket = CURL_SOCKET_BAD;
}

}  // namespace
